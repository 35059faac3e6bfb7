/*
 * Finds the user's folders from environment variables and, for the media and document folders,
 * from the user-dirs.dirs file in the configuration directory. Each lookup falls back to a fixed
 * name under the home directory, so without a usable HOME only an absolute XDG variable can still
 * give an answer. The file is read again on each such lookup and nothing is cached.
 */
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "os/known_folders.hpp"

namespace varnel::os {

namespace {

// Unset, empty and relative values all give nothing, so callers need a single fallback. For
// example, "/srv/data" is accepted and "data" is not.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    // The XDG base-directory rules say relative values are invalid
    // and must be ignored.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> home() { return absolute_env("HOME"); }

std::optional<std::filesystem::path> config_home() {
    if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
    if (auto h = home()) return *h / ".config";
    return std::nullopt;
}

// One line of user-dirs.dirs: XDG_<NAME>_DIR="$HOME/Music" or an absolute
// path in double quotes. Other forms are skipped, as xdg-user-dir does.
std::optional<std::filesystem::path> user_dir(std::string_view key, std::string_view fallback) {
    // Needed first, both to expand $HOME and for the fallback. Without it the file is not read at
    // all.
    auto h = home();
    if (!h) return std::nullopt;
    if (auto config = config_home()) {
        std::ifstream file(*config / "user-dirs.dirs");
        std::string line;
        // A file that cannot be opened fails the first read, which leads straight to the fallback.
        while (std::getline(file, line)) {
            const auto start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#') continue;
            std::string_view rest(line);
            rest.remove_prefix(start);
            // The key must be followed directly by an equals sign and a quote, so a longer name
            // that merely starts with the key does not match.
            if (!rest.starts_with(key) || rest.substr(key.size(), 2) != "=\"") continue;
            rest.remove_prefix(key.size() + 2);
            const auto end = rest.find('"');
            if (end == std::string_view::npos) continue;
            std::string_view value = rest.substr(0, end);
            if (value.starts_with("$HOME")) {
                value.remove_prefix(5);
                // Accepts "$HOME" alone or followed by a slash; "$HOMEwork" would be another
                // variable and is skipped.
                if (!value.empty() && value.front() != '/') continue;
                // Joined as text because the path operator would discard the home part when given
                // "/Music". With HOME=/home/u, "$HOME/Music" becomes /home/u/Music.
                std::string text = h->string() + std::string(value);
                return std::filesystem::path(text);
            }
            if (value.starts_with('/')) return std::filesystem::path(std::string(value));
        }
    }
    return *h / std::string(fallback);
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::music: return user_dir("XDG_MUSIC_DIR", "Music");
    case KnownFolder::documents: return user_dir("XDG_DOCUMENTS_DIR", "Documents");
    case KnownFolder::downloads: return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
    case KnownFolder::pictures: return user_dir("XDG_PICTURES_DIR", "Pictures");
    case KnownFolder::public_share: return user_dir("XDG_PUBLICSHARE_DIR", "Public");
    case KnownFolder::videos: return user_dir("XDG_VIDEOS_DIR", "Videos");
    case KnownFolder::desktop: return user_dir("XDG_DESKTOP_DIR", "Desktop");
    case KnownFolder::templates: return user_dir("XDG_TEMPLATES_DIR", "Templates");
    case KnownFolder::local_app_data:
        if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
        if (auto h = home()) return *h / ".local" / "share";
        return std::nullopt;
    case KnownFolder::roaming_app_data: return config_home();
    case KnownFolder::profile: return home();
    }
    // Reached only by a value outside the enumeration.
    return std::nullopt;
}

}  // namespace varnel::os
