#pragma once

// Task dialogs: the page's message dialog and the dialog shown when the
// WebView2 runtime is missing. Their configurations are built apart from
// showing them, so that tests can read them.

#include <memory>
#include <string_view>

#include "host/dialogs.hpp"

// The system's own type (commctrl.h); only the dialogs and their tests need
// its members.
struct _TASKDIALOGCONFIG;

namespace varnel::host::win {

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

    // The texts and buttons the configuration points into.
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

// Shows the dialog on the calling thread and blocks until it is closed.
// Returns the pressed button, or 0 when the dialog could not be shown.
[[nodiscard]] int run_task_dialog(const TaskDialogSetup& setup);

}  // namespace varnel::host::win
