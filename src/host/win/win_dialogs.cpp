#include "host/win/win_dialogs.hpp"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "os/process.hpp"
#include "os/win/find_function.hpp"
#include "os/win/wide.hpp"

namespace varnel::host::win {

using Microsoft::WRL::ComPtr;
using os::win::to_utf8;
using os::win::to_wide;

struct TaskDialogSetup::Storage {
    TASKDIALOGCONFIG config{};
    std::wstring title;
    std::wstring content;
    std::vector<std::wstring> labels;
    std::vector<TASKDIALOG_BUTTON> buttons;
};

TaskDialogSetup::TaskDialogSetup() : m_storage(std::make_unique<Storage>()) {
    m_storage->config.cbSize = sizeof(TASKDIALOGCONFIG);
}
TaskDialogSetup::TaskDialogSetup(TaskDialogSetup&&) noexcept = default;
TaskDialogSetup& TaskDialogSetup::operator=(TaskDialogSetup&&) noexcept = default;
TaskDialogSetup::~TaskDialogSetup() = default;

const TASKDIALOGCONFIG& TaskDialogSetup::config() const { return m_storage->config; }
TASKDIALOGCONFIG& TaskDialogSetup::config() { return m_storage->config; }
TaskDialogSetup::Storage& TaskDialogSetup::storage() { return *m_storage; }

namespace {

[[nodiscard]] std::string hresult_text(const char* call, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(call) + " failed (" + code + ")";
}

[[nodiscard]] Result<void> check(HRESULT hr, const char* call) {
    if (FAILED(hr)) return fail(hresult_text(call, hr));
    return {};
}

// Frees what the shell allocates with CoTaskMemAlloc.
struct CoTaskString {
    PWSTR text = nullptr;
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { ::CoTaskMemFree(text); }
};

// Balances CoInitializeEx on a dialog thread.
class ComApartment {
public:
    ComApartment() : m_hr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(m_hr)) ::CoUninitialize();
    }
    [[nodiscard]] Result<void> status() const { return check(m_hr, "CoInitializeEx"); }

private:
    HRESULT m_hr;
};

using TaskDialogIndirectFn = HRESULT WINAPI(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Looked up at run time rather than imported: only version 6 of the common
// controls has the task dialog, and a program without the manifest that asks
// for it (a test program) would otherwise not even load. The manifest's
// side-by-side redirection applies to this load as well.
TaskDialogIndirectFn* task_dialog_indirect() {
    static TaskDialogIndirectFn* const fn = os::win::find_function<TaskDialogIndirectFn>(
        ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "TaskDialogIndirect");
    return fn;
}

// The pressed button, or 0 when the dialog could not be shown.
int run_task_dialog(const TaskDialogSetup& setup) {
    TaskDialogIndirectFn* const fn = task_dialog_indirect();
    if (fn == nullptr) return 0;
    int pressed = 0;
    if (FAILED(fn(&setup.config(), &pressed, nullptr, nullptr))) return 0;
    return pressed;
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

HRESULT CALLBACK open_clicked_link(HWND window, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
    if (notification == TDN_HYPERLINK_CLICKED && lparam != 0) {
        // The browser reports its own failures; the dialog stays open either way.
        (void)::ShellExecuteW(window, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
    }
    return S_OK;
}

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

std::wstring without_verbatim_prefix(std::wstring path) {
    if (path.starts_with(L"\\\\?\\")) path.erase(0, 4);
    return path;
}

bool is_reserved_name(std::wstring_view component) {
    std::wstring base(component.substr(0, component.find(L'.')));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (auto& c : base) c = static_cast<wchar_t>(::towupper(c));
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") return true;
    if (base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT")) && base[3] >= L'1' &&
        base[3] <= L'9') {
        return true;
    }
    return false;
}

// Whether each component after the root reads the same without the
// verbatim prefix: no empty, "." or ".." parts, no characters the plain form
// treats specially, no reserved device names, no trailing blank or dot.
bool plain_components(std::wstring_view rest) {
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = std::min(rest.find(L'\\', start), rest.size());
        const std::wstring_view part = rest.substr(start, end - start);
        if (part.empty()) {
            // Only a final separator may leave an empty part.
            if (end != rest.size()) return false;
        } else {
            if (part == L"." || part == L"..") return false;
            for (wchar_t c : part) {
                if (c < 0x20 || std::wstring_view(L"<>:\"/|?*").find(c) != std::wstring_view::npos) return false;
            }
            if (part.back() == L' ' || part.back() == L'.') return false;
            if (is_reserved_name(part)) return false;
        }
        if (end == rest.size()) break;
        start = end + 1;
    }
    return true;
}

}  // namespace

TaskDialogSetup message_dialog_setup(const MessageDialogRequest& request, void* owner) {
    TaskDialogSetup setup;
    auto& s = setup.storage();
    s.title = to_wide(request.title);
    s.content = to_wide(request.message);
    const ButtonPlan plan = plan_buttons(request.buttons);
    for (const auto& [id, label] : plan.custom) s.labels.push_back(to_wide(label));
    for (std::size_t i = 0; i < plan.custom.size(); ++i) {
        s.buttons.push_back(TASKDIALOG_BUTTON{plan.custom[i].first, s.labels[i].c_str()});
    }

    TASKDIALOGCONFIG& c = s.config;
    c.hwndParent = static_cast<HWND>(owner);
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
    c.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_ENABLE_HYPERLINKS;
    c.dwCommonButtons = TDCBF_OK_BUTTON;
    c.pszWindowTitle = s.title.c_str();
    c.pszMainIcon = TD_ERROR_ICON;
    c.pszContent = s.content.c_str();
    c.pfCallback = &open_clicked_link;
    return setup;
}

void show_missing_runtime_dialog() {
    const TaskDialogSetup setup = missing_runtime_dialog_setup();
    // Nothing follows but the end of the process; how the dialog was closed
    // does not matter.
    (void)run_task_dialog(setup);
}

FileTypeList file_type_list(const std::vector<FileFilter>& filters) {
    FileTypeList list;
    if (filters.empty()) {
        list.entries.emplace_back(L"All Files", L"*.*");
        return list;
    }
    for (const auto& filter : filters) {
        std::wstring pattern;
        for (const auto& extension : filter.extensions) {
            if (!pattern.empty()) pattern += L';';
            pattern += L"*." + to_wide(extension);
        }
        list.entries.emplace_back(to_wide(filter.name), std::move(pattern));
    }
    if (!filters.front().extensions.empty()) list.default_extension = to_wide(filters.front().extensions.front());
    return list;
}

std::optional<std::uint32_t> open_dialog_options(bool multiple, bool directory) {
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
    const bool exists = !ec && std::filesystem::exists(status);
    const bool splits = fs_path.has_filename() && fs_path.relative_path() != std::filesystem::path();
    if ((!exists || std::filesystem::is_regular_file(status)) && splits) {
        const std::wstring parent = fs_path.parent_path().wstring();
        if (!parent.empty()) location.folder = without_verbatim_prefix(parent);
        if (!pick_folders) location.file_name = fs_path.filename().wstring();
        return location;
    }
    location.folder = without_verbatim_prefix(path);
    return location;
}

std::wstring plain_path(std::wstring path) {
    if (!path.starts_with(L"\\\\?\\")) return path;
    const std::wstring_view rest = std::wstring_view(path).substr(4);
    std::wstring plain;
    std::wstring_view components;
    if (rest.size() >= 4 && (rest.substr(0, 4) == L"UNC\\")) {
        // \\?\UNC\server\share\x is \\server\share\x; server and share must
        // themselves be plain.
        plain = L"\\\\" + std::wstring(rest.substr(4));
        components = rest.substr(4);
    } else if (rest.size() >= 3 && ::iswalpha(rest[0]) && rest[1] == L':' && rest[2] == L'\\') {
        plain = std::wstring(rest);
        components = rest.substr(3);
    } else {
        return path;
    }
    // The plain form is limited to MAX_PATH characters including the
    // terminating zero.
    if (plain.size() >= MAX_PATH || !plain_components(components)) return path;
    return plain;
}

namespace {

struct FileDialogJob {
    bool save = false;
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> default_path;
    HWND owner = nullptr;
};

Result<std::wstring> item_path(IShellItem& item) {
    CoTaskString name;
    if (auto ok = check(item.GetDisplayName(SIGDN_FILESYSPATH, &name.text), "IShellItem::GetDisplayName"); !ok) {
        return propagate(ok);
    }
    return plain_path(name.text);
}

Result<void> configure(IFileDialog& dialog, const FileDialogJob& job) {
    if (!job.directory) {
        const FileTypeList types = file_type_list(job.filters);
        std::vector<COMDLG_FILTERSPEC> specs;
        for (const auto& [name, pattern] : types.entries) specs.push_back({name.c_str(), pattern.c_str()});
        if (auto ok =
                check(dialog.SetFileTypes(static_cast<UINT>(specs.size()), specs.data()), "IFileDialog::SetFileTypes");
            !ok) {
            return ok;
        }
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
    if (!job.save) {
        if (const auto options = open_dialog_options(job.multiple, job.directory)) {
            if (auto ok = check(dialog.SetOptions(*options), "IFileDialog::SetOptions"); !ok) return ok;
        }
    }
    return {};
}

// The chosen paths; empty when the user cancelled.
Result<std::vector<std::wstring>> run_file_dialog(const FileDialogJob& job) {
    const ComApartment apartment;
    if (auto ok = apartment.status(); !ok) return propagate(ok);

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
    if (auto ok = configure(*dialog.Get(), job); !ok) return propagate(ok);

    const HRESULT shown = dialog->Show(job.owner);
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
    if (auto ok = check(open->GetResults(&items), "IFileOpenDialog::GetResults"); !ok) return propagate(ok);
    DWORD count = 0;
    if (auto ok = check(items->GetCount(&count), "IShellItemArray::GetCount"); !ok) return propagate(ok);
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        if (auto ok = check(items->GetItemAt(i, &item), "IShellItemArray::GetItemAt"); !ok) {
            return propagate(ok);
        }
        auto path = item_path(*item.Get());
        if (!path) return propagate(path);
        paths.push_back(std::move(*path));
    }
    return paths;
}

// The one place where a file dialog's failure is dropped: the page is told
// nothing but "cancelled".
std::vector<std::string> file_dialog_answer(const FileDialogJob& job) {
    std::vector<std::string> out;
    auto paths = run_file_dialog(job);
    if (!paths) return out;
    for (const auto& path : *paths) {
        // A path that is not valid UTF-16 cannot be written in UTF-8 without
        // naming another file; it is left out rather than altered.
        if (auto text = to_utf8(path)) out.push_back(std::move(*text));
    }
    return out;
}

// What the dialog threads share with the backend. Dialogs outlive the
// backend when they are still open at shutdown; once it is gone their
// answers are dropped instead of reaching a host that may be gone too.
struct Delivery {
    WinDialogEnvironment env;
    std::mutex mutex;
    bool open = true;
};

void deliver(const std::shared_ptr<Delivery>& delivery, std::function<void()> work) {
    // Held across the post, so that closing waits for a post in flight.
    std::lock_guard lock(delivery->mutex);
    if (!delivery->open || !delivery->env.post_to_main) return;
    // False means the main loop has stopped; the answer has no one to go to.
    (void)delivery->env.post_to_main(std::move(work));
}

// Runs `body` on a worker. Dialogs cannot be interrupted from outside, so
// nothing joins them; each worker holds what it uses. When no thread can be
// made, `on_failure` runs on the calling thread.
void start_dialog_thread(std::function<void()> body, const std::function<void()>& on_failure) {
    if (!os::start_worker("varnel-dialog", std::move(body))) on_failure();
}

class WinDialogBackend final : public DialogBackend {
public:
    explicit WinDialogBackend(WinDialogEnvironment env) : m_delivery(std::make_shared<Delivery>()) {
        m_delivery->env = std::move(env);
    }
    WinDialogBackend(const WinDialogBackend&) = delete;
    WinDialogBackend& operator=(const WinDialogBackend&) = delete;
    ~WinDialogBackend() override {
        std::lock_guard lock(m_delivery->mutex);
        m_delivery->open = false;
    }

    void show_message(MessageDialogRequest request, std::function<void(MessageAnswer)> done) override {
        void* owner = owner_of(request.owner_window);
        auto shared_done = std::make_shared<std::function<void(MessageAnswer)>>(std::move(done));
        auto answer_cancel = [delivery = m_delivery, shared_done] {
            deliver(delivery, [shared_done] { (*shared_done)(MessageAnswer{}); });
        };
        start_dialog_thread(
            [delivery = m_delivery, owner, request = std::move(request), shared_done] {
                MessageAnswer answer;
                try {
                    const TaskDialogSetup setup = message_dialog_setup(request, owner);
                    answer = message_answer(run_task_dialog(setup), request.buttons);
                } catch (const std::exception&) {
                    answer = MessageAnswer{};
                }
                deliver(delivery, [shared_done, answer = std::move(answer)] { (*shared_done)(answer); });
            },
            answer_cancel);
    }

    void show_open(OpenDialogRequest request, std::function<void(std::vector<std::string>)> done) override {
        FileDialogJob job;
        job.title = std::move(request.title);
        job.filters = std::move(request.filters);
        job.multiple = request.multiple;
        job.directory = request.directory;
        job.default_path = std::move(request.default_path);
        job.owner = static_cast<HWND>(owner_of(request.owner_window));
        auto shared_done = std::make_shared<std::function<void(std::vector<std::string>)>>(std::move(done));
        start_file_dialog(std::move(job),
                          [shared_done](std::vector<std::string> paths) { (*shared_done)(std::move(paths)); });
    }

    void show_save(SaveDialogRequest request, std::function<void(std::optional<std::string>)> done) override {
        FileDialogJob job;
        job.save = true;
        job.title = std::move(request.title);
        job.filters = std::move(request.filters);
        job.default_path = std::move(request.default_path);
        job.owner = static_cast<HWND>(owner_of(request.owner_window));
        auto shared_done = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
        start_file_dialog(std::move(job), [shared_done](std::vector<std::string> paths) {
            std::optional<std::string> path;
            if (!paths.empty()) path = std::move(paths.front());
            (*shared_done)(std::move(path));
        });
    }

private:
    void* owner_of(const std::optional<std::string>& label) const {
        if (!label || !m_delivery->env.owner_window) return nullptr;
        return m_delivery->env.owner_window(*label);
    }

    // `finish` runs on the main thread with the chosen paths (empty: none).
    void start_file_dialog(FileDialogJob job, std::function<void(std::vector<std::string>)> finish) {
        auto shared_finish = std::make_shared<std::function<void(std::vector<std::string>)>>(std::move(finish));
        auto answer_none = [delivery = m_delivery, shared_finish] {
            deliver(delivery, [shared_finish] { (*shared_finish)({}); });
        };
        start_dialog_thread(
            [delivery = m_delivery, job = std::move(job), shared_finish] {
                std::vector<std::string> paths;
                try {
                    paths = file_dialog_answer(job);
                } catch (const std::exception&) {
                    paths.clear();
                }
                deliver(delivery,
                        [shared_finish, paths = std::move(paths)]() mutable { (*shared_finish)(std::move(paths)); });
            },
            answer_none);
    }

    std::shared_ptr<Delivery> m_delivery;
};

}  // namespace

std::unique_ptr<DialogBackend> make_win_dialog_backend(WinDialogEnvironment env) {
    return std::make_unique<WinDialogBackend>(std::move(env));
}

}  // namespace varnel::host::win
