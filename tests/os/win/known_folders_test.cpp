/*
 * Checks the folders Windows reports through known_folder() and temp_directory() against the real
 * file system. Each known folder must be absolute, exist and differ from the others, and the two
 * application data folders must lie below the profile. Nothing is created or changed, so the
 * results depend on the account that runs the tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "os/known_folders.hpp"
#include "os/os.hpp"

namespace varnel::os {
namespace {

TEST(WinKnownFolders, EachResolvesToAnExistingAbsoluteFolderOfItsOwn) {
    struct Case {
        const char* name;
        KnownFolder folder;
    };
    const Case cases[] = {
        {"music", KnownFolder::music},
        {"local_app_data", KnownFolder::local_app_data},
        {"roaming_app_data", KnownFolder::roaming_app_data},
        {"documents", KnownFolder::documents},
        {"downloads", KnownFolder::downloads},
        {"pictures", KnownFolder::pictures},
        {"public_share", KnownFolder::public_share},
        {"videos", KnownFolder::videos},
        {"desktop", KnownFolder::desktop},
        {"profile", KnownFolder::profile},
        {"templates", KnownFolder::templates},
    };
    std::set<std::filesystem::path> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = known_folder(c.folder);
        // An ASSERT, because the lines below dereference the optional; a folder that cannot be
        // resolved ends the whole test, not just its case.
        ASSERT_TRUE(path.has_value());
        EXPECT_TRUE(path->is_absolute()) << path->string();
        EXPECT_TRUE(std::filesystem::is_directory(*path)) << path->string();
        // Two names on one folder would mean a wrong folder id.
        EXPECT_TRUE(seen.insert(*path).second) << path->string();
    }
}

TEST(WinKnownFolders, AppDataFoldersLieInsideTheProfile) {
    const auto profile = known_folder(KnownFolder::profile);
    ASSERT_TRUE(profile.has_value());
    for (auto folder : {KnownFolder::local_app_data, KnownFolder::roaming_app_data}) {
        const auto path = known_folder(folder);
        ASSERT_TRUE(path.has_value());
        const auto relative = path->lexically_relative(*profile);
        EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << path->string();
    }
}

TEST(WinTempFolder, IsAnExistingAbsoluteFolder) {
    const auto temp = os::temp_directory();
    ASSERT_TRUE(temp.has_value()) << temp.error().message();
    EXPECT_TRUE(temp->is_absolute()) << temp->string();
    EXPECT_TRUE(std::filesystem::is_directory(*temp)) << temp->string();
}

}  // namespace
}  // namespace varnel::os
