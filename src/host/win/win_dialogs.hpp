#pragma once

// Native dialogs on Windows: the task dialog for messages, the common item
// dialogs for open and save, and the dialog shown when the WebView2 runtime
// is missing.
//
// Every dialog of the backend runs on a thread of its own, created for it, so
// the main loop keeps running; only the owner window is disabled while the
// dialog is open. The answer comes back to the main thread through
// `post_to_main`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dialogs.hpp"

// The system's own type (commctrl.h); only the backend and its tests need
// its members.
struct _TASKDIALOGCONFIG;

namespace varnel::host::win {

struct WinDialogEnvironment {
    // Queues work to the main thread and returns false when the main loop no
    // longer takes any (shutting down). Called from dialog threads.
    std::function<bool(std::function<void()>)> post_to_main;
    // The HWND of the window with this label, or nullptr. Called on the main
    // thread only, when a dialog is started.
    std::function<void*(std::string_view window_label)> owner_window;
};

// The methods must be called on the main thread (DialogBackend's contract).
// A dialog still open when the backend is destroyed stays open, but its
// answer is dropped; so is an answer whose post to the main thread fails
// (the main loop is gone). Destroying the backend waits for a post in
// flight, so `post_to_main` is never called once the destructor returns.
[[nodiscard]] std::unique_ptr<DialogBackend> make_win_dialog_backend(WinDialogEnvironment env);

// Shown when no WebView2 runtime is installed for this user: an error task
// dialog without owner, with a link to the runtime's download page that opens
// in the default browser. Blocks the calling thread until it is closed.
void show_missing_runtime_dialog();

// Microsoft's download page for the WebView2 runtime, the link target of the
// missing-runtime dialog. Kept here so that a move of the page is a one-line
// change.
inline constexpr std::string_view webview2_download_url =
    "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// A task dialog's configuration together with the texts and buttons it
// points into; moving it keeps those pointers valid.
class TaskDialogSetup {
public:
    TaskDialogSetup();
    TaskDialogSetup(TaskDialogSetup&&) noexcept;
    TaskDialogSetup& operator=(TaskDialogSetup&&) noexcept;
    ~TaskDialogSetup();

    [[nodiscard]] const _TASKDIALOGCONFIG& config() const;
    [[nodiscard]] _TASKDIALOGCONFIG& config();

    // The texts and buttons; defined in the backend.
    struct Storage;
    [[nodiscard]] Storage& storage();

private:
    std::unique_ptr<Storage> m_storage;
};

// Custom button ids; the system's own buttons answer IDOK, IDCANCEL, IDYES
// and IDNO.
enum CustomButtonId : int { custom_ok_id = 1000, custom_cancel_id = 1001, custom_yes_id = 1004, custom_no_id = 1008 };

// The message dialog's configuration, owned by `owner` (an HWND or nullptr).
[[nodiscard]] TaskDialogSetup message_dialog_setup(const MessageDialogRequest& request, void* owner);

// The answer for the button id the task dialog returned; 0 stands for a
// failed dialog call. Everything unknown reads as Cancel.
[[nodiscard]] MessageAnswer message_answer(int button_id, const MessageButtons& buttons);

[[nodiscard]] TaskDialogSetup missing_runtime_dialog_setup();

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

// A path the system returned, without its "\\?\" prefix when the plain form
// names the same file.
[[nodiscard]] std::wstring plain_path(std::wstring path);

}  // namespace varnel::host::win
