/*
 * Checks how manifest text turns into an update decision: JSON is parsed into a document, read
 * into an UpdateManifest, its version compared with the running one and a single platform entry
 * chosen. Filling placeholders in endpoint addresses and reading and writing dates are covered
 * beside that path. The tests share no state, and most walk a table whose rows carry an input and
 * either the expected value or the full error text, so a reworded message has to be changed here
 * too.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/rfc3339.hpp"
#include "update/update_manifest.hpp"

namespace varnel::update {
namespace {

// A parse failure is replaced by the fixed text "not JSON", so a table row can tell it from the
// errors of the reader. The qualified name is needed, as plain read would mean this function.
Result<UpdateManifest> read(const std::string& text) {
    auto document = JsonDocument::parse(text);
    if (!document) return fail("not JSON");
    return UpdateManifest::read(*document);
}

TEST(UpdateManifest, ReadsBothShapesAndReportsEachFault) {
    struct Case {
        const char* name;
        std::string json;
        std::string error;  // empty: the manifest is read
    };
    // A platforms object takes precedence: once it is present the top-level url is not even
    // checked for its type, while null counts as absent and the flat fields are required again.
    // The key name is an alias of version, so having both is reported as a duplicate, just like
    // version twice. Null is accepted for notes and pub_date, but a date that is present must be
    // complete.
    const Case cases[] = {
        {"flat", R"({"version":"1.2.0","url":"https://x.test/a.exe","signature":"s"})", ""},
        {"platforms",
         R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://x.test/a","signature":"s"}}})", ""},
        {"platforms null, flat fields",
         R"({"version":"1.2.0","platforms":null,"url":"https://x.test/a","signature":"s"})", ""},
        {"name alias", R"({"name":"1.2.0","url":"https://x.test/a","signature":"s"})", ""},
        {"notes and date null",
         R"({"version":"1.2.0","notes":null,"pub_date":null,"url":"https://x.test/a","signature":"s"})", ""},
        {"unknown keys ignored", R"({"version":"1.2.0","url":"https://x.test/a","signature":"s","extra":[1]})", ""},
        {"platforms make top-level url irrelevant",
         R"({"version":"1.2.0","url":5,"platforms":{"p":{"url":"https://x.test/a","signature":"s"}}})", ""},
        {"missing version", R"({"url":"https://x.test/a","signature":"s"})", "missing field `version`"},
        {"version and name", R"({"version":"1.2.0","name":"1.2.0","url":"https://x.test/a","signature":"s"})",
         "duplicate field `version`"},
        {"version twice", R"({"version":"1.2.0","version":"1.3.0","url":"https://x.test/a","signature":"s"})",
         "duplicate field `version`"},
        {"version not a string", R"({"version":12,"url":"https://x.test/a","signature":"s"})",
         "invalid type: integer `12`, expected a string"},
        {"version not semver", R"({"version":"1.2","url":"https://x.test/a","signature":"s"})",
         "unexpected end of input while parsing minor version number"},
        {"flat without url", R"({"version":"1.2.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"flat without signature", R"({"version":"1.2.0","url":"https://x.test/a"})",
         "the `signature` field was not set on the updater response"},
        {"flat url not a URL", R"({"version":"1.2.0","url":"a.exe","signature":"s"})", "relative URL without a base"},
        {"date without time", R"({"version":"1.2.0","pub_date":"2024-05-01","url":"https://x.test/a","signature":"s"})",
         "invalid value for `pub_date`: premature end of input"},
        {"entry without signature", R"({"version":"1.2.0","platforms":{"p":{"url":"https://x.test/a"}}})",
         "missing field `signature`"},
        {"platforms not an object", R"({"version":"1.2.0","platforms":[]})", "invalid type: sequence, expected a map"},
        {"not an object", R"([1,2])", "invalid type: sequence, expected struct RemoteRelease"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manifest = read(c.json);
        if (c.error.empty()) {
            EXPECT_TRUE(manifest) << manifest.error().message();
        } else {
            // ASSERT leaves the test function, so a manifest accepted against expectation ends the
            // table here, before error() is called on a result that has none.
            ASSERT_FALSE(manifest);
            EXPECT_EQ(manifest.error().message(), c.error);
        }
    }
}

// Regression: a manifest nested 100000 levels deep was read, and copying it
// into the page's rawJson and writing that out overflowed the stack.
TEST(UpdateManifest, NestingDeeperThan128LevelsIsNotRead) {
    // The enclosing object is the first level, so depth - 1 arrays are added: nested(128) holds
    // 127 brackets of each kind. The depth must be at least 1, since a negative count would become
    // a huge length.
    const auto nested = [](int depth) {
        return R"({"version":"2.0.0","url":"https://example.com/a","signature":"s","extra":)" +
               std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    struct Case {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        {"128 levels", nested(128), true},
        {"129 levels", nested(129), false},
        {"100000 levels", nested(100000), false},
        {"brackets inside strings do not count", R"({"version":"2.0.0","notes":")" + std::string(500, '[') + R"("})",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = JsonDocument::parse(c.text);
        ASSERT_EQ(document.has_value(), c.read);
        if (document) {
            // Writing a value out descends through its levels, so the round trip shows that an
            // accepted depth can also be dumped and read again without loss.
            EXPECT_EQ(nlohmann::ordered_json::parse(document->value.dump()), document->value);
        }
    }
}

// Both letters of vv are removed, while the pre-release and build parts stay. The date keeps its
// offset of two hours instead of being converted to UTC.
TEST(UpdateManifest, StripsEveryLeadingVAndKeepsNotesAndDate) {
    const auto manifest =
        read(R"({"version":"vv2.0.0-rc.1+b7","notes":"Fixes","pub_date":"2024-05-01T10:00:00.5+02:00",)"
             R"("url":"https://x.test/a","signature":"s"})");
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->version.to_string(), "2.0.0-rc.1+b7");
    EXPECT_EQ(manifest->notes, "Fixes");
    ASSERT_TRUE(manifest->pub_date);
    EXPECT_EQ(manifest->pub_date->format_rfc3339().value(), "2024-05-01T10:00:00.5+02:00");
}

TEST(UpdateManifest, EndpointPlaceholdersAreFilledInPathAndQuery) {
    struct Case {
        const char* name;
        std::string endpoint;
        std::string version;
        BundleType bundle;
        std::string expected;
    };
    // The plus sign of a build part must become %2B, because in a query a bare plus is commonly
    // read as a blank. A placeholder may occur more than once, and each occurrence is filled.
    const Case cases[] = {
        {"path", "https://u.test/update/{{target}}/{{arch}}/{{current_version}}", "1.0.0", BundleType::nsis,
         "https://u.test/update/windows/x86_64/1.0.0"},
        {"query", "https://u.test/latest.json?v={{current_version}}&k={{bundle_type}}", "1.0.0", BundleType::msi,
         "https://u.test/latest.json?v=1.0.0&k=msi"},
        {"build part escaped", "https://u.test/{{current_version}}/{{bundle_type}}", "1.0.0+build.5",
         BundleType::unknown, "https://u.test/1.0.0%2Bbuild.5/unknown"},
        {"repeated", "https://u.test/{{arch}}-{{arch}}", "1.0.0", BundleType::nsis, "https://u.test/x86_64-x86_64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto endpoint = Url::parse(c.endpoint);
        ASSERT_TRUE(endpoint);
        const auto url = expand_endpoint(*endpoint, c.version, "windows", "x86_64", c.bundle);
        ASSERT_TRUE(url) << url.error().message();
        EXPECT_EQ(url->text(), c.expected);
    }
    // The length 11 is seven characters of plain text plus four single bytes. Escaping works byte
    // by byte, so the two UTF-8 bytes of one letter give %C3%A9, while digits, dots and letters
    // stay as they are.
    EXPECT_EQ(escape_version(std::string("1.0.0+a\x01\x7f\xc3\xa9", 11)), "1.0.0%2Ba%01%7F%C3%A9");
}

TEST(UpdateManifest, VersionRulesOrderBuildMetadataToo) {
    struct Case {
        const char* current;
        const char* announced;
        bool newer_only;
        bool any_different;
    };
    // SemVer precedence ignores build metadata; here it decides between otherwise equal versions.
    // Numeric parts compare as numbers, so +9 is below +10 and alpha.2 below alpha.10. Digits rank
    // below letters, a longer list of parts above its own beginning, and +01 above +1, where only
    // the leading zero differs. Under any_different just the identical pair gives false, so a step
    // back from 1.0.1 to 1.0.0 counts as an update there.
    const Case cases[] = {
        {"1.0.0", "1.0.1", true, true},
        {"1.0.0", "1.0.0", false, false},
        {"1.0.1", "1.0.0", false, true},
        {"1.0.1-rc.1", "1.0.1", true, true},
        {"1.0.1", "1.0.1-rc.1", false, true},
        {"1.0.0-alpha.2", "1.0.0-alpha.10", true, true},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", false, true},
        {"1.0.0-alpha", "1.0.0-alpha.1", true, true},
        {"1.0.1+1", "1.0.1+2", true, true},
        {"1.0.1", "1.0.1+1", true, true},
        {"1.0.1+1", "1.0.1", false, true},
        {"1.0.1+1", "1.0.1+01", true, true},
        {"1.0.1+01", "1.0.1+1", false, true},
        {"1.0.1+9", "1.0.1+10", true, true},
        {"1.0.1+1", "1.0.1+a", true, true},
        {"1.0.1+a", "1.0.1+a.b", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + c.announced);
        const auto current = SemVer::parse(c.current);
        const auto announced = SemVer::parse(c.announced);
        ASSERT_TRUE(current && announced);
        EXPECT_EQ(is_update(*current, *announced, VersionRule::newer_only), c.newer_only);
        EXPECT_EQ(is_update(*current, *announced, VersionRule::any_different), c.any_different);
    }
}

// Without an override the key with the bundle type is tried first, then the one without it; an
// override is tried alone. The top-level entry is no further fallback once platforms exists: a
// missing override is an error although "top" is there. A flat manifest answers to any key.
TEST(UpdateManifest, PlatformChoiceFallsBackAndNamesWhatItTried) {
    const auto manifest = read(R"({"version":"1.0.0","url":"https://x.test/top","signature":"top","platforms":{)"
                               R"("windows-x86_64":{"url":"https://x.test/plain","signature":"plain"},)"
                               R"("windows-x86_64-nsis":{"url":"https://x.test/nsis","signature":"nsis"},)"
                               R"("linux-x86_64":{"url":"https://x.test/linux","signature":"linux"}}})");
    const auto only_linux =
        read(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x.test/linux","signature":"linux"}}})");
    const auto flat = read(R"({"version":"1.0.0","platforms":null,"url":"https://x.test/top","signature":"top"})");
    // This has to precede the table, whose rows take the addresses of the values inside these
    // results. The results live to the end of the test, so the pointers stay valid.
    ASSERT_TRUE(manifest && only_linux && flat);

    struct Case {
        const char* name;
        const UpdateManifest* manifest;
        std::optional<std::string> override_key;
        BundleType bundle;
        std::string expected;  // signature of the chosen entry, or the error
        bool ok;
    };
    const Case cases[] = {
        {"bundle key first", &*manifest, std::nullopt, BundleType::nsis, "nsis", true},
        {"msi falls back", &*manifest, std::nullopt, BundleType::msi, "plain", true},
        {"unknown kind skips the bundle key", &*manifest, std::nullopt, BundleType::unknown, "plain", true},
        {"override is exact", &*manifest, "linux-x86_64", BundleType::nsis, "linux", true},
        {"flat serves every key", &*flat, "anything", BundleType::nsis, "top", true},
        {"flat serves the fallback", &*flat, std::nullopt, BundleType::nsis, "top", true},
        {"override missing", &*manifest, "darwin-aarch64", BundleType::nsis,
         "the platform `darwin-aarch64` was not found in the response `platforms` object", false},
        {"fallbacks missing", &*only_linux, std::nullopt, BundleType::nsis,
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object",
         false},
        {"fallback missing without kind", &*only_linux, std::nullopt, BundleType::unknown,
         "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = choose_platform(*c.manifest, c.override_key, "windows", "x86_64", c.bundle);
        ASSERT_EQ(entry.has_value(), c.ok);
        EXPECT_EQ(c.ok ? entry->signature : entry.error().message(), c.expected);
    }
}

TEST(Rfc3339, ParsesStrictlyAndWritesTheShortForm) {
    struct Case {
        const char* input;
        std::string expected;  // formatted value, or the parse error
        bool ok;
    };
    // Input may use a lower-case t or z, but a blank in place of the T is refused, as is an offset
    // without its colon. Output is normalised: trailing zeros of the fraction go, so .500 becomes
    // .5, digits beyond the ninth are dropped, and +00:00 is written as Z. The day is checked
    // against month and year, so 29 February passes in 2024 and fails in 2023.
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", true},
        {"2024-05-01t10:00:00z", "2024-05-01T10:00:00Z", true},
        {"2024-05-01T10:00:00.500+02:00", "2024-05-01T10:00:00.5+02:00", true},
        {"2024-05-01T10:00:00.000000001-05:30", "2024-05-01T10:00:00.000000001-05:30", true},
        {"2024-05-01T10:00:00.1234567891+00:00", "2024-05-01T10:00:00.123456789Z", true},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", true},
        {"2024-05-01", "premature end of input", false},
        {"2023-02-29T00:00:00Z", "the 'day' component is out of range", false},
        {"2024-13-01T00:00:00Z", "the 'month' component is out of range", false},
        {"2024-05-01T24:00:00Z", "the 'hour' component is out of range", false},
        {"2024-05-01 10:00:00Z", "a character literal was not valid", false},
        {"2024-05-01T10:00:00", "premature end of input", false},
        {"2024-05-01T10:00:00.Z", "the 'subsecond' component could not be parsed", false},
        {"2024-05-01T10:00:00+0200", "a character literal was not valid", false},
        {"2024-05-01T10:00:00Zjunk", "unexpected trailing characters; the end of input was expected", false},
        {"24-05-01T10:00:00Z", "the 'year' component could not be parsed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto date = DateTime::parse_rfc3339(c.input);
        ASSERT_EQ(date.has_value(), c.ok) << (date ? "" : date.error().message());
        EXPECT_EQ(c.ok ? date->format_rfc3339().value() : date.error().message(), c.expected);
    }
    DateTime odd_offset;
    // RFC 3339 writes an offset in hours and minutes only, so 30 seconds cannot be expressed and
    // formatting must fail instead of rounding.
    odd_offset.offset_seconds = 30;
    EXPECT_EQ(odd_offset.format_rfc3339().error().message(), "Failed to format date");
}

}  // namespace
}  // namespace varnel::update
