/*
 * Builds the configurations of two Win32 task dialogs and shows them through a function looked up
 * at run time. message_dialog_setup turns a request into a TaskDialogSetup, run_task_dialog shows
 * it and returns a button id, and message_answer turns that id back into an answer. Both ends of
 * that path go through plan_buttons, so the ids given to the dialog and the ids recognised
 * afterwards agree. The answer must therefore be read with the same button set the dialog was
 * built from.
 */
#include "host/win/task_dialogs.hpp"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "os/win/find_function.hpp"
#include "os/win/wide.hpp"

namespace varnel::host::win {

using os::win::to_wide;

// TASKDIALOGCONFIG holds bare pointers into the other members. The struct lives on the heap behind
// m_storage, so moving a setup hands over that one pointer and no string changes its address.
struct TaskDialogSetup::Storage {
    TASKDIALOGCONFIG config{};
    std::wstring title;
    std::wstring content;
    // Parallel to buttons: buttons[i] points at the text of labels[i].
    std::vector<std::wstring> labels;
    std::vector<TASKDIALOG_BUTTON> buttons;
};

TaskDialogSetup::TaskDialogSetup() : m_storage(std::make_unique<Storage>()) {
    // The system checks this size and refuses a configuration where it is wrong; the other fields
    // start at zero.
    m_storage->config.cbSize = sizeof(TASKDIALOGCONFIG);
}
// Defaulted here because unique_ptr can only delete a complete Storage. A moved-from setup has no
// storage left, so config() and storage() must not be called on it.
TaskDialogSetup::TaskDialogSetup(TaskDialogSetup&&) noexcept = default;
TaskDialogSetup& TaskDialogSetup::operator=(TaskDialogSetup&&) noexcept = default;
TaskDialogSetup::~TaskDialogSetup() = default;

const TASKDIALOGCONFIG& TaskDialogSetup::config() const { return m_storage->config; }
TASKDIALOGCONFIG& TaskDialogSetup::config() { return m_storage->config; }
TaskDialogSetup::Storage& TaskDialogSetup::storage() { return *m_storage; }

namespace {

using TaskDialogIndirectFn = HRESULT WINAPI(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Looked up at run time rather than imported: only version 6 of the common
// controls has the task dialog, and a program without the manifest that asks
// for it (a test program) would otherwise not even load. The manifest's
// side-by-side redirection applies to this load as well.
TaskDialogIndirectFn* task_dialog_indirect() {
    // The static runs the lookup once, and a null result is kept as well. The library is never
    // freed, which keeps the pointer valid.
    static TaskDialogIndirectFn* const fn = os::win::find_function<TaskDialogIndirectFn>(
        ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "TaskDialogIndirect");
    return fn;
}

PCWSTR icon_for(MessageKind kind) {
    switch (kind) {
    case MessageKind::warning: return TD_WARNING_ICON;
    case MessageKind::error: return TD_ERROR_ICON;
    case MessageKind::info: break;
    }
    return TD_INFORMATION_ICON;
}

// Common buttons, the custom buttons (id and label) and the first button's id.
struct ButtonPlan {
    TASKDIALOG_COMMON_BUTTON_FLAGS common = 0;
    std::vector<std::pair<int, std::string>> custom;
    int first = IDOK;
};

// Each alternative of the variant needs its own overload in Visitor, so a set added without one
// does not compile.
ButtonPlan plan_buttons(const MessageButtons& buttons) {
    struct Visitor {
        ButtonPlan operator()(const MessageButtons::Ok&) const { return {TDCBF_OK_BUTTON, {}, IDOK}; }
        ButtonPlan operator()(const MessageButtons::OkCancel&) const {
            return {TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON, {}, IDOK};
        }
        ButtonPlan operator()(const MessageButtons::YesNo&) const {
            return {TDCBF_YES_BUTTON | TDCBF_NO_BUTTON, {}, IDYES};
        }
        ButtonPlan operator()(const MessageButtons::YesNoCancel&) const {
            return {TDCBF_YES_BUTTON | TDCBF_NO_BUTTON | TDCBF_CANCEL_BUTTON, {}, IDYES};
        }
        // With no common flags the dialog shows just the labelled buttons: a label "Save" gives
        // the pair 1000 and "Save", with 1000 as the default button.
        ButtonPlan operator()(const MessageButtons::OkCustom& b) const {
            return {0, {{custom_ok_id, b.ok}}, custom_ok_id};
        }
        ButtonPlan operator()(const MessageButtons::OkCancelCustom& b) const {
            return {0, {{custom_ok_id, b.ok}, {custom_cancel_id, b.cancel}}, custom_ok_id};
        }
        ButtonPlan operator()(const MessageButtons::YesNoCancelCustom& b) const {
            return {0, {{custom_yes_id, b.yes}, {custom_no_id, b.no}, {custom_cancel_id, b.cancel}}, custom_yes_id};
        }
    };
    return std::visit(Visitor{}, buttons.value);
}

// For a link click lparam points to the HREF text. S_OK also matters for button clicks, where
// S_FALSE would keep the dialog open.
HRESULT CALLBACK open_clicked_link(HWND window, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
    if (notification == TDN_HYPERLINK_CLICKED && lparam != 0) {
        // The browser reports its own failures; the dialog stays open either way.
        (void)::ShellExecuteW(window, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
    }
    return S_OK;
}

}  // namespace

TaskDialogSetup message_dialog_setup(const MessageDialogRequest& request, void* owner) {
    TaskDialogSetup setup;
    auto& s = setup.storage();
    s.title = to_wide(request.title);
    s.content = to_wide(request.message);
    const ButtonPlan plan = plan_buttons(request.buttons);
    for (const auto& [id, label] : plan.custom) s.labels.push_back(to_wide(label));
    // Runs only after all labels are stored: a growing vector moves its strings, and a short
    // string keeps its characters inside the object, so an earlier c_str() would dangle.
    for (std::size_t i = 0; i < plan.custom.size(); ++i) {
        s.buttons.push_back(TASKDIALOG_BUTTON{plan.custom[i].first, s.labels[i].c_str()});
    }

    TASKDIALOGCONFIG& c = s.config;
    c.hwndParent = static_cast<HWND>(owner);
    // Cancellation lets Esc and the close box work even for a set without a Cancel button.
    // Hyperlinks stay off, so link markup in the message shows as plain text.
    c.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
    c.dwCommonButtons = plan.common;
    c.pszWindowTitle = s.title.c_str();
    c.pszMainIcon = icon_for(request.kind);
    c.pszContent = s.content.c_str();
    c.cButtons = static_cast<UINT>(s.buttons.size());
    c.pButtons = s.buttons.empty() ? nullptr : s.buttons.data();
    c.nDefaultButton = plan.first;
    return setup;
}

// For example, 1004 with YesNoCancelCustom gives kind custom and the yes label, while 1004 with
// OkCustom matches nothing and stays cancel.
MessageAnswer message_answer(int button_id, const MessageButtons& buttons) {
    MessageAnswer answer;
    answer.kind = MessageAnswer::Kind::cancel;
    switch (button_id) {
    case IDOK: answer.kind = MessageAnswer::Kind::ok; return answer;
    case IDYES: answer.kind = MessageAnswer::Kind::yes; return answer;
    case IDNO: answer.kind = MessageAnswer::Kind::no; return answer;
    default: break;
    }
    // A custom id counts only when the set has that button; Cancel, Esc, the
    // close box and a failed call all end here as Cancel.
    for (const auto& [id, label] : plan_buttons(buttons).custom) {
        if (id == button_id) {
            answer.kind = MessageAnswer::Kind::custom;
            answer.label = label;
        }
    }
    return answer;
}

TaskDialogSetup missing_runtime_dialog_setup() {
    TaskDialogSetup setup;
    auto& s = setup.storage();
    const std::wstring url = to_wide(webview2_download_url);
    s.title = L"Error";
    s.content = L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <A HREF=\"" +
                url + L"\">" + url +
                L"</A>\n\nYou may have it installed on another user account, but it is not available for this one.";
    TASKDIALOGCONFIG& c = s.config;
    c.hwndParent = nullptr;
    // Without the hyperlink flag the A element in the content would appear as literal text.
    c.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_ENABLE_HYPERLINKS;
    c.dwCommonButtons = TDCBF_OK_BUTTON;
    c.pszWindowTitle = s.title.c_str();
    c.pszMainIcon = TD_ERROR_ICON;
    c.pszContent = s.content.c_str();
    // The task dialog only reports a click on a link; opening it is left to this callback.
    c.pfCallback = &open_clicked_link;
    return setup;
}

void show_missing_runtime_dialog() {
    const TaskDialogSetup setup = missing_runtime_dialog_setup();
    // Nothing follows but the end of the process; how the dialog was closed
    // does not matter.
    (void)run_task_dialog(setup);
}

// No button id used here is 0, so 0 can stand for both a missing function and a failed call;
// message_answer reads it as cancel.
int run_task_dialog(const TaskDialogSetup& setup) {
    TaskDialogIndirectFn* const fn = task_dialog_indirect();
    if (fn == nullptr) return 0;
    int pressed = 0;
    if (FAILED(fn(&setup.config(), &pressed, nullptr, nullptr))) return 0;
    return pressed;
}

}  // namespace varnel::host::win
