/*
 * Checks verify_package_signature against keys and signatures that the minisign tool produces
 * during the test run. The suite makes two key pairs once, and the tests sign one fixed package
 * with them. Failure cases take valid output apart with lines_of, change a line, often through
 * edit_line, and put it back together with joined and an outer base64 layer. Two layers of
 * encoding are therefore in play: the whole file is base64, and some lines inside it are base64
 * again. Tests compare exact error messages, so rewording a message or reordering the verifier's
 * checks shows up here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "update/base64.hpp"
#include "update/minisign.hpp"
#include "test_support.hpp"

namespace varnel::update {
namespace {

using test::base64;
using test::SigningKey;

// The span only borrows the string's memory, so callers pass named strings that outlive the
// verification.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A final newline adds no empty last line: "a\nb\n" gives {"a", "b"}, while "a\n\nb" keeps the
// empty line in the middle.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a newline, end is npos and end - start is still huge, so substr clamps it to the
        // rest of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The terminator follows the last line too, so joined undoes lines_of for text that ends in a
// newline.
std::string joined(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string out;
    for (const auto& line : lines) out += line + end;
    return out;
}

// Re-encodes one base64 line of a minisign file after `edit` changed its bytes.
std::string edit_line(const std::string& line, const std::function<void(std::string&)>& edit) {
    // The result is dereferenced unchecked, so the line must be valid base64 before the edit.
    std::string bytes = *decode_base64(line);
    edit(bytes);
    return base64(bytes);
}

// Making a key pair means running an external program, so the suite shares two pairs. They are
// pointers because they can be built only once the suite starts, and the teardown removes their
// folders.
class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key = new SigningKey();
        other_key = new SigningKey();
    }
    static void TearDownTestSuite() {
        delete key;
        delete other_key;
    }
    static SigningKey* key;
    static SigningKey* other_key;
    // The explicit length keeps the zero byte at index 3 in the string; without it the text would
    // end after "MZ\x90".
    const std::string package = std::string("MZ\x90\x00 installer bytes \xff\x00", 22);
};

SigningKey* MinisignTest::key = nullptr;
SigningKey* MinisignTest::other_key = nullptr;

TEST_F(MinisignTest, SignaturesOfTheMinisignToolVerifyInBothAlgorithms) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed (legacy)" : "ED (prehashed)");
        const std::string sig_file = key->signature_file(package, legacy);
        // The second line of the file starts with the two algorithm letters, so this proves that
        // the tool really signed in the form the loop asks for.
        EXPECT_EQ(decode_base64(lines_of(sig_file).at(1)).value().substr(0, 2), legacy ? "Ed" : "ED");
        EXPECT_TRUE(verify_package_signature(bytes_of(package), base64(sig_file), key->public_key()));

        std::string flipped = package;
        // Index 5 is the "i" of "installer"; flipping its lowest bit turns it into "h" and leaves
        // the length alone.
        flipped[5] = static_cast<char>(flipped[5] ^ 0x01);
        EXPECT_EQ(verify_package_signature(bytes_of(flipped), base64(sig_file), key->public_key()).error().message(),
                  "The signature verification failed");
    }
}

TEST_F(MinisignTest, EmptyPackageVerifies) {
    const std::string empty;
    EXPECT_TRUE(verify_package_signature(bytes_of(empty), key->sign(empty), key->public_key()));
}

TEST_F(MinisignTest, CrLfLineEndsVerifyLikeLf) {
    const auto sig_lines = lines_of(key->signature_file(package));
    const auto key_lines = lines_of(*decode_base64(key->public_key()));
    EXPECT_TRUE(verify_package_signature(bytes_of(package), base64(joined(sig_lines, "\r\n")),
                                         base64(joined(key_lines, "\r\n"))));
}

TEST_F(MinisignTest, AnotherKeyIsReportedAsKeyMismatchEvenForIntactBytes) {
    EXPECT_EQ(
        verify_package_signature(bytes_of(package), other_key->sign(package), key->public_key()).error().message(),
        "The signature was created with a different key than the one provided");
}

TEST_F(MinisignTest, EditedSignatureFilesFailWithTheirMessageInCheckOrder) {
    const auto lines = lines_of(key->signature_file(package));
    ASSERT_GE(lines.size(), 4u);
    // Swaps one line in a fresh copy and encodes the whole file again, so no case sees another's
    // change. The index counts from zero, while the case names count lines from one.
    const auto with = [&](std::size_t index, const std::string& value) {
        auto copy = lines;
        copy[index] = value;
        return base64(joined(copy));
    };
    // Returns an edit for edit_line that replaces the second algorithm letter: 'x' gives the
    // unknown "Ex", and 'd' turns "ED" into "Ed".
    const auto set_algorithm = [](char second) { return [second](std::string& b) { b[1] = second; }; };
    // The key id follows the two algorithm bytes, and XOR with a nonzero value is certain to
    // change it.
    const auto set_key_id = [](std::string& b) { b[2] = static_cast<char>(b[2] ^ 0x55); };

    struct Case {
        const char* name;
        std::string signature;
        std::string expected;
    };
    // Cases with a single fault pin its message; those with two faults pin which check comes
    // first. The relabelled signature has a known algorithm and the right key id, but "Ed" signs
    // the package itself and "ED" its hash, so it fails only in the verification. In the last case
    // "*" is character 42 and sits right behind the encoded text, so its offset equals that text's
    // length.
    const Case cases[] = {
        {"trusted comment altered", with(2, lines[2] + "x"), "The signature verification failed"},
        {"global signature altered", with(3, edit_line(lines[3], [](std::string& b) { b[0] ^= 1; })),
         "The signature verification failed"},
        {"only three lines", base64(joined({lines[0], lines[1], lines[2]})), "Invalid encoding in minisign data"},
        {"line 2 one byte short", with(1, edit_line(lines[1], [](std::string& b) { b.pop_back(); })),
         "Invalid encoding in minisign data"},
        {"line 2 not base64", with(1, lines[1] + "!"), "Invalid encoding in minisign data"},
        {"line 3 without prefix", with(2, "comment: timestamp:1"), "Invalid encoding in minisign data"},
        {"line 3 prefix without its blank", with(2, "trusted comment:"), "Invalid encoding in minisign data"},
        {"line 4 too long", with(3, edit_line(lines[3], [](std::string& b) { b.push_back('x'); })),
         "Invalid encoding in minisign data"},
        {"unknown algorithm", with(1, edit_line(lines[1], set_algorithm('x'))),
         "This signature algorithm is not supported by this implementation"},
        // Layout is checked before the algorithm, the algorithm before the key id.
        {"unknown algorithm and bad line 4",
         base64(joined({lines[0], edit_line(lines[1], set_algorithm('x')), lines[2], "AAAA"})),
         "Invalid encoding in minisign data"},
        {"unknown algorithm and other key id",
         with(1, edit_line(lines[1],
                           [&](std::string& b) {
                               set_algorithm('x')(b);
                               set_key_id(b);
                           })),
         "This signature algorithm is not supported by this implementation"},
        {"other key id", with(1, edit_line(lines[1], set_key_id)),
         "The signature was created with a different key than the one provided"},
        {"ED signature relabelled Ed", with(1, edit_line(lines[1], set_algorithm('d'))),
         "The signature verification failed"},
        {"outer base64 broken", base64(joined(lines)) + "*",
         "Invalid symbol 42, offset " + std::to_string(base64(joined(lines)).size()) + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = verify_package_signature(bytes_of(package), c.signature, key->public_key());
        // A wrong success ends the whole test here, because the next line needs an error to read.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.expected);
    }
}

// The signature is valid in each case, so the expected error can come only from the key.
TEST_F(MinisignTest, BrokenPublicKeysFailBeforeTheSignatureIsRead) {
    const auto key_lines = lines_of(*decode_base64(key->public_key()));
    const std::string signature = key->sign(package);
    struct Case {
        const char* name;
        std::string public_key;
        std::string expected;
    };
    // The last three break the outer base64. "!" is character 33 at offset 3 of "RWQ!". "QUJDR"
    // leaves one character after a group of four, and its 6 bits cannot fill a byte. "QQ" holds
    // one whole byte but lacks the "==" that completes the group.
    const Case cases[] = {
        {"one line only", base64(key_lines[0] + "\n"), "Invalid encoding in minisign data"},
        {"key one byte short",
         base64(joined({key_lines[0], edit_line(key_lines[1], [](std::string& b) { b.pop_back(); })})),
         "Invalid encoding in minisign data"},
        {"unknown key algorithm",
         base64(joined({key_lines[0], edit_line(key_lines[1], [](std::string& b) { b[0] = 'X'; })})),
         "This signature algorithm is not supported by this implementation"},
        {"not base64", "RWQ!", "Invalid symbol 33, offset 3."},
        {"bad length", "QUJDR", "Invalid input length: 5"},
        {"padding", "QQ", "Invalid padding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = verify_package_signature(bytes_of(package), signature, c.public_key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.expected);
    }
}

TEST_F(MinisignTest, TextThatIsNotUtf8QuotesTheBase64) {
    // These bytes cannot occur in UTF-8, yet they encode to the valid base64 "//79", so the outer
    // decoding succeeds and the failure comes from the text check.
    const std::string not_utf8 = base64("\xff\xfe\xfd");
    for (const bool in_key : {true, false}) {
        SCOPED_TRACE(in_key ? "public key" : "signature");
        // Only one argument is bad per pass, so the quoted base64 shows which input was rejected.
        const auto result = in_key ? verify_package_signature(bytes_of(package), key->sign(package), not_utf8)
                                   : verify_package_signature(bytes_of(package), not_utf8, key->public_key());
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message().find("`" + not_utf8 + "`"), std::string::npos) << result.error().message();
    }
}

}  // namespace
}  // namespace varnel::update
