#pragma once

// The common item dialogs for open and save: the decisions taken from the
// page's request (file types, options, where the dialog starts), and the
// dialog itself, run on the calling thread.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dialogs.hpp"

namespace varnel::host::win {

// The file dialogs' decisions, apart from the dialog itself.
struct FileTypeList {
    // Pairs of display name and pattern ("*.png;*.jpg").
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    std::optional<std::wstring> default_extension;
};
[[nodiscard]] FileTypeList file_type_list(const std::vector<FileFilter>& filters);

// The whole option set (FOS_*) for an open dialog, or nothing when the
// dialog's defaults stay.
[[nodiscard]] std::optional<std::uint32_t> open_dialog_options(bool multiple, bool directory);

struct DefaultLocation {
    std::optional<std::wstring> folder;
    std::optional<std::wstring> file_name;
};
// Where a dialog starts for "defaultPath": the folder it opens in and the file
// name it shows. `pick_folders` never gets a file name.
[[nodiscard]] DefaultLocation default_location(std::string_view default_path, bool pick_folders);

struct FileDialogJob {
    bool save = false;
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> default_path;
    HWND owner = nullptr;
};

// Shows the dialog on the calling thread, which it initialises for COM, and
// blocks until it is closed. The chosen paths in UTF-8, in their plain form
// where that names the same file; empty when the user cancelled or the
// dialog failed.
[[nodiscard]] std::vector<std::string> file_dialog_answer(const FileDialogJob& job);

}  // namespace varnel::host::win
