/*
 * Turns a FileDialogJob into a shell open or save dialog and hands back the chosen paths in UTF-8.
 * file_dialog_answer calls run_file_dialog, which enters a COM apartment, creates the dialog, lets
 * configure apply the job, shows it and reads the result through item_path. configure takes its
 * decisions from file_type_list, default_location and open_dialog_options, none of which touches
 * the dialog, though default_location does query the file system. Errors travel upwards as Result
 * values until file_dialog_answer turns them into an empty list.
 */
#include "host/win/file_dialogs.hpp"

#include <shobjidl.h>
#include <wrl/client.h>

#include <filesystem>

#include "common/error.hpp"
#include "common/windows_path_rules.hpp"
#include "os/win/wide.hpp"

namespace varnel::host::win {

using Microsoft::WRL::ComPtr;
using os::win::to_utf8;
using os::win::to_wide;

namespace {

// The text is "0x", eight digits and a terminator, 11 characters, so 16 are enough; E_FAIL comes
// out as "0x80004005".
[[nodiscard]] std::string hresult_text(const char* call, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(call) + " failed (" + code + ")";
}

// FAILED looks at the sign bit alone, so S_FALSE and other success codes pass.
[[nodiscard]] Result<void> check(HRESULT hr, const char* call) {
    if (FAILED(hr)) return fail(hresult_text(call, hr));
    return {};
}

// Frees what the shell allocates with CoTaskMemAlloc.
struct CoTaskString {
    // Null until a call fills it in. CoTaskMemFree accepts null, so a failed call leaves nothing
    // to clean up.
    PWSTR text = nullptr;
    CoTaskString() = default;
    // A copy would free the same block twice.
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { ::CoTaskMemFree(text); }
};

// Balances CoInitializeEx on a dialog thread.
class ComApartment {
public:
    // The shell's dialogs need a single-threaded apartment. A thread already in a multithreaded
    // one makes this fail with RPC_E_CHANGED_MODE, which status() reports.
    ComApartment() : m_hr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        // S_FALSE, for a thread already initialised the same way, counts as success and must be
        // balanced too; a failed call must not be.
        if (SUCCEEDED(m_hr)) ::CoUninitialize();
    }
    [[nodiscard]] Result<void> status() const { return check(m_hr, "CoInitializeEx"); }

private:
    HRESULT m_hr;
};

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Backslashes only, one between components; a leading pair (UNC and
// "\\?\" paths) stays.
std::wstring with_backslashes(std::wstring_view path) {
    std::wstring out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool separator = is_separator(path[i]);
        if (separator && i > 1 && !out.empty() && out.back() == L'\\') continue;
        out.push_back(separator ? L'\\' : path[i]);
    }
    return out;
}

// The starting folder in its plain form, where that names the same folder.
std::wstring plain_folder(const std::wstring& folder) {
    const auto text = to_utf8(folder);
    // Without a UTF-8 form there is nothing to simplify, so the folder is used as it came.
    if (!text) return folder;
    return to_wide(windows_path::plain_form(*text));
}

}  // namespace

FileTypeList file_type_list(const std::vector<FileFilter>& filters) {
    FileTypeList list;
    if (filters.empty()) {
        // With no filters every file is shown, and no default extension is set.
        list.entries.emplace_back(L"All Files", L"*.*");
        return list;
    }
    for (const auto& filter : filters) {
        std::wstring pattern;
        for (const auto& extension : filter.extensions) {
            if (!pattern.empty()) pattern += L';';
            // Extensions are expected without their dot: "png" and "jpg" give "*.png;*.jpg".
            pattern += L"*." + to_wide(extension);
        }
        list.entries.emplace_back(to_wide(filter.name), std::move(pattern));
    }
    // Only the first filter counts here; if it has no extensions, there is no default even when
    // later filters have some.
    if (!filters.front().extensions.empty()) list.default_extension = to_wide(filters.front().extensions.front());
    return list;
}

std::optional<std::uint32_t> open_dialog_options(bool multiple, bool directory) {
    // Passing 0 to SetOptions would clear the dialog's default options, so nothing is returned
    // instead.
    if (!multiple && !directory) return std::nullopt;
    std::uint32_t options = 0;
    if (multiple) options |= FOS_ALLOWMULTISELECT;
    if (directory) options |= FOS_PICKFOLDERS;
    return options;
}

DefaultLocation default_location(std::string_view default_path, bool pick_folders) {
    DefaultLocation location;
    std::wstring path = with_backslashes(to_wide(default_path));
    if (path.empty()) return location;

    // A trailing separator does not make the last component a folder.
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'\\') trimmed.pop_back();
    const std::filesystem::path fs_path(trimmed);
    std::error_code ec;
    const auto status = std::filesystem::status(fs_path, ec);
    // A status that cannot be read, for instance for lack of access, counts as not existing.
    const bool exists = !ec && std::filesystem::exists(status);
    const bool splits = fs_path.has_filename() && fs_path.relative_path() != std::filesystem::path();
    // A file, or a path that does not exist, is split: a missing "C:/data/new.txt" gives folder
    // "C:\data" and name "new.txt". An existing folder is opened itself. A bare root such as "C:\"
    // has no last component to split off.
    if ((!exists || std::filesystem::is_regular_file(status)) && splits) {
        const std::wstring parent = fs_path.parent_path().wstring();
        // A bare "new.txt" has no parent, so only the file name is set.
        if (!parent.empty()) location.folder = plain_folder(parent);
        if (!pick_folders) location.file_name = fs_path.filename().wstring();
        return location;
    }
    // Uses the untrimmed path on purpose: trimming turns "C:\" into "C:", which means the current
    // folder on that drive, not its root.
    location.folder = plain_folder(path);
    return location;
}

namespace {

// Fails for shell items that have no file system path. The shell's string is copied before
// CoTaskString frees it.
Result<std::wstring> item_path(IShellItem& item) {
    CoTaskString name;
    if (auto ok = check(item.GetDisplayName(SIGDN_FILESYSPATH, &name.text), "IShellItem::GetDisplayName"); !ok) {
        return propagate(ok);
    }
    return std::wstring(name.text);
}

Result<void> configure(IFileDialog& dialog, const FileDialogJob& job) {
    if (!job.directory) {
        const FileTypeList types = file_type_list(job.filters);
        std::vector<COMDLG_FILTERSPEC> specs;
        // The specs point into the strings of `types`, which must outlive SetFileTypes. The loop
        // binds by reference because a copy would die at the end of each pass and leave the
        // pointers dangling.
        for (const auto& [name, pattern] : types.entries) specs.push_back({name.c_str(), pattern.c_str()});
        if (auto ok =
                check(dialog.SetFileTypes(static_cast<UINT>(specs.size()), specs.data()), "IFileDialog::SetFileTypes");
            !ok) {
            return ok;
        }
        // The dialog appends this to a typed name that has no extension.
        if (types.default_extension) {
            if (auto ok = check(dialog.SetDefaultExtension(types.default_extension->c_str()),
                                "IFileDialog::SetDefaultExtension");
                !ok) {
                return ok;
            }
        }
    }
    if (job.default_path) {
        const DefaultLocation location = default_location(*job.default_path, job.directory);
        if (location.folder) {
            // A folder the shell cannot resolve leaves the dialog where it
            // would open anyway.
            ComPtr<IShellItem> folder;
            if (SUCCEEDED(::SHCreateItemFromParsingName(location.folder->c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
                // SetFolder takes precedence over the folder the user last visited.
                if (auto ok = check(dialog.SetFolder(folder.Get()), "IFileDialog::SetFolder"); !ok) return ok;
            }
        }
        if (location.file_name) {
            if (auto ok = check(dialog.SetFileName(location.file_name->c_str()), "IFileDialog::SetFileName"); !ok) {
                return ok;
            }
        }
    }
    if (job.title) {
        if (auto ok = check(dialog.SetTitle(to_wide(*job.title).c_str()), "IFileDialog::SetTitle"); !ok) return ok;
    }
    // Only an open dialog can get these flags; a save dialog keeps its default options.
    if (!job.save) {
        if (const auto options = open_dialog_options(job.multiple, job.directory)) {
            if (auto ok = check(dialog.SetOptions(*options), "IFileDialog::SetOptions"); !ok) return ok;
        }
    }
    return {};
}

// The chosen paths; empty when the user cancelled.
Result<std::vector<std::wstring>> run_file_dialog(const FileDialogJob& job) {
    // Declared before the interface pointers so that it is destroyed after them: they must be
    // released before CoUninitialize runs.
    const ComApartment apartment;
    if (auto ok = apartment.status(); !ok) return propagate(ok);

    // `dialog` is the common base used to configure and show; `open` or `save` is kept beside it
    // because the results are read through the specific interface.
    ComPtr<IFileOpenDialog> open;
    ComPtr<IFileSaveDialog> save;
    ComPtr<IFileDialog> dialog;
    if (job.save) {
        if (auto ok =
                check(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&save)),
                      "CoCreateInstance(FileSaveDialog)");
            !ok) {
            return propagate(ok);
        }
        dialog = save;
    } else {
        if (auto ok =
                check(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&open)),
                      "CoCreateInstance(FileOpenDialog)");
            !ok) {
            return propagate(ok);
        }
        dialog = open;
    }
    // Settings go in before Show, which does not return until the dialog is closed.
    if (auto ok = configure(*dialog.Get(), job); !ok) return propagate(ok);

    const HRESULT shown = dialog->Show(job.owner);
    // Cancelling arrives as a failure code, so it has to be told apart before check() would report
    // it as an error.
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::vector<std::wstring>{};
    if (auto ok = check(shown, "IFileDialog::Show"); !ok) return propagate(ok);

    std::vector<std::wstring> paths;
    if (job.save) {
        ComPtr<IShellItem> item;
        if (auto ok = check(save->GetResult(&item), "IFileSaveDialog::GetResult"); !ok) return propagate(ok);
        auto path = item_path(*item.Get());
        if (!path) return propagate(path);
        paths.push_back(std::move(*path));
        return paths;
    }
    ComPtr<IShellItemArray> items;
    // GetResults serves single and multiple selection alike; one chosen file is an array of one.
    if (auto ok = check(open->GetResults(&items), "IFileOpenDialog::GetResults"); !ok) return propagate(ok);
    DWORD count = 0;
    if (auto ok = check(items->GetCount(&count), "IShellItemArray::GetCount"); !ok) return propagate(ok);
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        if (auto ok = check(items->GetItemAt(i, &item), "IShellItemArray::GetItemAt"); !ok) {
            return propagate(ok);
        }
        auto path = item_path(*item.Get());
        // One item without a path fails the whole selection; no partial list is returned.
        if (!path) return propagate(path);
        paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace

// The one place where a file dialog's failure is dropped: the page is told
// nothing but "cancelled".
std::vector<std::string> file_dialog_answer(const FileDialogJob& job) {
    // Stays empty after a cancel, a failure, or when none of the chosen paths can be converted, so
    // the caller cannot tell these apart.
    std::vector<std::string> out;
    auto paths = run_file_dialog(job);
    if (!paths) return out;
    for (const auto& path : *paths) {
        // A path that is not valid UTF-16 cannot be written in UTF-8 without
        // naming another file; it is left out rather than altered.
        if (auto text = to_utf8(path)) out.push_back(windows_path::plain_form(std::move(*text)));
    }
    return out;
}

}  // namespace varnel::host::win
