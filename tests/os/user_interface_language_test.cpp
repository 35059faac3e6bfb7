/*
 * Checks how os::user_interface_language() turns the POSIX locale variables into a locale name
 * such as "de-DE". A table gives the three variables and the expected name for each case, and the
 * loop sets the real process environment before each call. LocaleVariables saves that environment
 * first and restores it when the test ends, so other tests in the process see the old values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "os/os.hpp"

namespace varnel {
namespace {

// Sets the locale variables for one case and puts the old values back.
class LocaleVariables {
public:
    LocaleVariables() {
        // A variable that is not set keeps an empty optional, which the destructor turns back into
        // unsetenv rather than an empty string.
        for (auto& [name, value] : m_saved) {
            if (const char* old = std::getenv(name)) value = old;
        }
    }
    LocaleVariables(const LocaleVariables&) = delete;
    LocaleVariables& operator=(const LocaleVariables&) = delete;
    ~LocaleVariables() {
        for (const auto& [name, value] : m_saved) set(name, value);
    }
    // An empty optional removes the variable, while an empty string sets it to "". The case table
    // uses both.
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    std::pair<const char*, std::optional<std::string>> m_saved[3] = {{"LC_ALL", {}}, {"LC_MESSAGES", {}}, {"LANG", {}}};
};

TEST(UserInterfaceLanguage, ReadsTheMessageLocaleAsALocaleName) {
    struct Case {
        const char* name;
        std::optional<std::string> lc_all, lc_messages, lang;
        std::string expected;
    };
    const Case cases[] = {
        {"territory and codeset", {}, {}, "de_DE.UTF-8", "de-DE"},
        {"language alone", {}, {}, "fr", "fr"},
        {"modifier dropped", {}, {}, "sr_RS@latin", "sr-RS"},
        {"LC_MESSAGES before LANG", {}, "pt_BR.UTF-8", "en_US.UTF-8", "pt-BR"},
        {"LC_ALL before both", "ja_JP.eucJP", "pt_BR", "en_US", "ja-JP"},
        {"an empty variable is unset", "", "", "nl_BE", "nl-BE"},
        {"the C locale names no language", {}, {}, "C.UTF-8", ""},
        {"POSIX names none either", "POSIX", {}, "en_US", ""},
        {"nothing set", {}, {}, {}, ""},
    };
    // Has to be made before the loop changes anything, since its constructor takes the values to
    // restore.
    const LocaleVariables restore;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three are written for every case, so nothing from the previous case or the machine's
        // own locale leaks in.
        LocaleVariables::set("LC_ALL", c.lc_all);
        LocaleVariables::set("LC_MESSAGES", c.lc_messages);
        LocaleVariables::set("LANG", c.lang);
        EXPECT_EQ(os::user_interface_language(), c.expected);
    }
}

}  // namespace
}  // namespace varnel
