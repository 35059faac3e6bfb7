/*
 * Looks up a user's standard folder through the Windows shell. known_folder turns the enum value
 * into a shell folder ID, asks for the path and answers nullopt when the call fails. CoTaskText
 * owns the returned text, so each way out of the function releases it.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "os/known_folders.hpp"

namespace varnel::os {

namespace {

const KNOWNFOLDERID& folder_id(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::music: return FOLDERID_Music;
    case KnownFolder::local_app_data: return FOLDERID_LocalAppData;
    case KnownFolder::roaming_app_data: return FOLDERID_RoamingAppData;
    case KnownFolder::documents: return FOLDERID_Documents;
    case KnownFolder::downloads: return FOLDERID_Downloads;
    case KnownFolder::pictures: return FOLDERID_Pictures;
    case KnownFolder::public_share: return FOLDERID_Public;
    case KnownFolder::videos: return FOLDERID_Videos;
    case KnownFolder::desktop: return FOLDERID_Desktop;
    case KnownFolder::profile: return FOLDERID_Profile;
    case KnownFolder::templates: return FOLDERID_Templates;
    }
    // Reached only by a value that no case handles; it is answered as the profile folder.
    return FOLDERID_Profile;
}

// The shell allocates the text with CoTaskMemAlloc; it must be freed even
// when the call fails.
struct CoTaskText {
    PWSTR text = nullptr;
    CoTaskText() = default;
    // A copy would free the same text twice.
    CoTaskText(const CoTaskText&) = delete;
    CoTaskText& operator=(const CoTaskText&) = delete;
    ~CoTaskText() { CoTaskMemFree(text); }
};

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
    CoTaskText path;
    // KF_FLAG_DONT_VERIFY gives the path without checking that the folder exists, so callers must
    // expect one that is missing.
    const HRESULT hr = SHGetKnownFolderPath(folder_id(folder), KF_FLAG_DONT_VERIFY, nullptr, &path.text);
    if (FAILED(hr) || path.text == nullptr) return std::nullopt;
    return std::filesystem::path(path.text);
}

}  // namespace varnel::os
