/*
 * Checks that parsed versions write back unchanged, that malformed text is refused, and that
 * precedence orders versions as the standard asks. The tests share no state; each parses its own
 * literals and hands the results to to_string or precedence.
 */
#include <gtest/gtest.h>

#include "common/semver.hpp"

namespace varnel {
namespace {

TEST(SemVer, ParsesAndWritesBack) {
    for (std::string_view text : {"0.1.0", "1.2.3-alpha.1", "1.0.0+build.5", "10.20.30-rc.1+sha.abc", "1.0.0-0a"}) {
        SCOPED_TRACE(text);
        auto v = SemVer::parse(text);
        ASSERT_TRUE(v) << v.error().message();
        EXPECT_EQ(v->to_string(), text);
    }
}

TEST(SemVer, RefusesMalformedText) {
    for (std::string_view text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3",
                                  "1.2.3-a..b", "1.2.3 ", "99999999999999999999.0.0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SemVer::parse(text));
    }
}

TEST(SemVer, PrecedenceFollowsTheStandardsExample) {
    // The ordering example of SemVer 2.0.0, section 11.
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "2.0.0",
                             "2.1.0",       "2.1.1"};
    // Only neighbours are compared, each pair in both directions, so the list must stay strictly
    // ascending. With eleven entries the last pair is 9 and 10.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        SCOPED_TRACE(ordered[i]);
        EXPECT_TRUE(precedence(*SemVer::parse(ordered[i]), *SemVer::parse(ordered[i + 1])) < 0);
        EXPECT_TRUE(precedence(*SemVer::parse(ordered[i + 1]), *SemVer::parse(ordered[i])) > 0);
    }
    // Build metadata has no say in precedence: the texts differ, yet neither version ranks above
    // the other.
    EXPECT_TRUE(precedence(*SemVer::parse("1.0.0+a"), *SemVer::parse("1.0.0+b")) == 0);
}

}  // namespace
}  // namespace varnel
