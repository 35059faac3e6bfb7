#pragma once

// The user's well-known folders, as the path facility's base directories
// name them. Any thread.
//
// On Windows these are the shell's known folders (SHGetKnownFolderPath).
// On Linux, which has no such registry, each folder maps to its freedesktop
// counterpart:
//   music, documents, downloads, pictures, public_share, videos, desktop,
//   templates   the XDG user directories (~/.config/user-dirs.dirs, read
//               the way xdg-user-dir does; $HOME/<Name> when unset)
//   local_app_data     $XDG_DATA_HOME, else ~/.local/share
//   roaming_app_data   $XDG_CONFIG_HOME, else ~/.config
//   profile            $HOME
// Relative XDG values are ignored, as the XDG base-directory rules
// require.

#include <filesystem>
#include <optional>

namespace varnel::os {

enum class KnownFolder {
    music,
    local_app_data,
    roaming_app_data,
    documents,
    downloads,
    pictures,
    public_share,
    videos,
    desktop,
    profile,
    templates,
};

// Nothing when the system cannot report the folder.
[[nodiscard]] std::optional<std::filesystem::path> known_folder(KnownFolder folder);

}  // namespace varnel::os
