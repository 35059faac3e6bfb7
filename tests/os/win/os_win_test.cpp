// The Windows layer's protections: who may enter a private folder, and
// where DLLs loaded by name are searched for.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "os/os.hpp"
#include "temp_dir.hpp"

namespace varnel::os {
namespace {

namespace fs = std::filesystem;

std::wstring sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return L"(unreadable)";
    std::wstring out(text);
    ::LocalFree(text);
    return out;
}

std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    alignas(TOKEN_USER) BYTE buffer[512];
    DWORD size = 0;
    const BOOL read = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    ::CloseHandle(token);
    return read ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : std::wstring();
}

struct Access {
    std::set<std::wstring> allowed;  // SIDs of the allowing entries
    bool other_entries = false;      // denying or other kinds
};

Access access_of(const fs::path& path) {
    Access access;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        ADD_FAILURE() << "GetNamedSecurityInfoW " << path.string();
        return access;
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            access.allowed.insert(sid_text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
        } else {
            access.other_entries = true;
        }
    }
    ::LocalFree(descriptor);
    return access;
}

// Regression: the update folder was made with CreateDirectoryW(path,
// nullptr) and so took the temporary folder's permissions, which admit
// other users where TEMP is shared. (What Wine reports of a folder is its
// own list only: neither the protected flag nor what files made inside
// inherit shows there, so those are not asserted.)
TEST(PrivateDirectory, AdmitsOnlyTheUserAndTheSystem) {
    test_support::TempDir scratch;
    const fs::path folder = scratch.path() / "private";
    const auto created = create_private_directory(folder);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_TRUE(*created);
    const auto again = create_private_directory(folder);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_FALSE(*again) << "an existing folder counts as taken";

    const Access access = access_of(folder);
    EXPECT_EQ(access.allowed, (std::set<std::wstring>{current_user_sid(), L"S-1-5-18"}));
    EXPECT_FALSE(access.other_entries);
}

// Sets the current folder and PATH for the life of the object.
class SearchPlaces {
public:
    SearchPlaces(const fs::path& current, const std::wstring& path) {
        wchar_t buffer[MAX_PATH];
        const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, buffer);
        m_current.assign(buffer, n);
        const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
        m_path.resize(size);
        m_path.resize(::GetEnvironmentVariableW(L"PATH", m_path.data(), size));
        ::SetCurrentDirectoryW(current.c_str());
        ::SetEnvironmentVariableW(L"PATH", path.c_str());
    }
    SearchPlaces(const SearchPlaces&) = delete;
    SearchPlaces& operator=(const SearchPlaces&) = delete;
    ~SearchPlaces() {
        ::SetCurrentDirectoryW(m_current.c_str());
        ::SetEnvironmentVariableW(L"PATH", m_path.c_str());
    }

private:
    std::wstring m_current;
    std::wstring m_path;
};

TEST(LibrarySearch, OnceRestrictedSkipsTheCurrentFolderAndPath) {
    test_support::TempDir scratch;
    const fs::path dependency = fs::path(std::string("Z:") + VARNEL_DLL_SEARCH_DEPENDENCY);
    const fs::path planted = scratch.path() / "planted";
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directories(planted);
    fs::create_directories(elsewhere);
    fs::copy_file(dependency, planted / dependency.filename());
    const std::wstring name = dependency.filename().wstring();

    {
        // The default order still takes it from the current folder, so the
        // planted copy is where the search would find it.
        const SearchPlaces places(planted, elsewhere.wstring());
        const HMODULE found = ::LoadLibraryW(name.c_str());
        ASSERT_NE(found, nullptr) << "the test's own premise: the current folder is searched by default";
        ::FreeLibrary(found);
    }
    restrict_library_search();
    struct Case {
        const char* name;
        fs::path current;
        std::wstring path;
    };
    const Case cases[] = {
        {"in the current folder", planted, elsewhere.wstring()},
        {"on PATH", elsewhere, planted.wstring()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchPlaces places(c.current, c.path);
        const HMODULE found = ::LoadLibraryW(name.c_str());
        EXPECT_EQ(found, nullptr);
        if (found != nullptr) ::FreeLibrary(found);
    }
}

// The web view is told this name; one the system does not know (or a
// conversion that lost it) leaves pages in the runtime's default language.
TEST(UserInterfaceLanguage, IsALocaleNameTheSystemKnows) {
    const std::string name = user_interface_language();
    ASSERT_FALSE(name.empty());
    const std::wstring wide(name.begin(), name.end());
    EXPECT_NE(::LocaleNameToLCID(wide.c_str(), LOCALE_ALLOW_NEUTRAL_NAMES), 0u) << name;
}

}  // namespace
}  // namespace varnel::os
