/*
 * Keeps a JSON-lines call log, remembers which thread is the UI thread, and runs queued work there
 * through a message-only window. Reference-counted objects register by name on construction and
 * log their traffic through the same record function. The UI thread has to be set and the window
 * created before work is queued, or the work is only reported as an error. The switches for
 * failing calls and missing interfaces are read from environment variables once, on first use, so
 * later changes to them have no effect.
 */
#include "standin_core.hpp"

#include <objbase.h>

#include <deque>
#include <map>
#include <mutex>
#include <sstream>

namespace standin {

namespace {

constexpr DWORD k_off_thread_hold_ms = 30;
constexpr UINT k_run_message = WM_APP + 71;

std::atomic<DWORD> g_ui_thread{0};
std::atomic<std::uint64_t> g_seq{0};
std::mutex g_log_mutex;
HANDLE g_log = INVALID_HANDLE_VALUE;
bool g_log_opened = false;

std::mutex g_live_mutex;
// The map is never freed, so an object destroyed during static destruction can still take its name
// out.
std::map<std::string, const Tracked*>& live() {
    static auto* objects = new std::map<std::string, const Tracked*>();
    return *objects;
}

std::string env(const char* name) {
    char buffer[4096];
    const DWORD n = ::GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // When the buffer is too small the call returns the size it needs, so a value of 4096
    // characters or more reads as unset.
    if (n == 0 || n >= sizeof buffer) return {};
    return std::string(buffer, n);
}

std::atomic<bool> g_exiting{false};

void write_line(const std::string& line) {
    std::unique_lock lock(g_log_mutex, std::defer_lock);
    // At process exit the other threads are gone, maybe one holding the lock.
    if (g_exiting.load()) {
        // A line is dropped rather than waited for, as the lock's owner may never run again to
        // free it.
        if (!lock.try_lock()) return;
    } else {
        lock.lock();
    }
    if (!g_log_opened) {
        // Set before the attempt, so a missing variable or a failed open is not tried again for
        // each line.
        g_log_opened = true;
        const std::string path = env("VARNEL_STANDIN_LOG");
        if (!path.empty()) {
            // With append access alone every write lands at the current end of the file, so
            // processes sharing the log do not overwrite each other.
            g_log = ::CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
    }
    if (g_log == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(g_log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::mutex g_queue_mutex;
std::deque<std::function<void()>>& queue() {
    static auto* q = new std::deque<std::function<void()>>();
    return *q;
}
HWND g_message_window = nullptr;
constexpr UINT_PTR k_late_timer = 71;
// No mutex guards this queue, so it must be used from one thread, the one whose timer runs it.
std::deque<std::function<void()>>& late_queue() {
    static auto* q = new std::deque<std::function<void()>>();
    return *q;
}

void CALLBACK run_late(HWND window, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(window, timer);
    // The timer is already stopped and the queue emptied, so work that calls post_late here starts
    // a fresh batch and timer instead of growing the one being walked.
    auto work = std::exchange(late_queue(), {});
    for (auto& w : work) {
        try {
            w();
        } catch (const std::exception& error) {
            record({{"event", "standin_error"}, {"what", error.what()}});
        }
    }
}

LRESULT CALLBACK message_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != k_run_message) return ::DefWindowProcW(window, message, wparam, lparam);
    std::function<void()> work;
    {
        std::lock_guard lock(g_queue_mutex);
        if (queue().empty()) return 0;
        // Taken out under the lock but run after it is released, since the work may call post,
        // which locks the same mutex.
        work = std::move(queue().front());
        queue().pop_front();
    }
    try {
        work();
    } catch (const std::exception& error) {
        record({{"event", "standin_error"}, {"what", error.what()}});
    }
    return 0;
}

}  // namespace

void record(json entry) {
    entry["seq"] = g_seq.fetch_add(1);
    entry["pid"] = ::GetCurrentProcessId();
    entry["tid"] = ::GetCurrentThreadId();
    entry["ui"] = on_ui_thread();
    // Invalid UTF-8 is replaced instead of throwing, so a bad string from a page or host cannot
    // lose the line.
    write_line(entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

void note_process_exit() { g_exiting = true; }

void set_ui_thread() {
    DWORD expected = 0;
    // The exchange succeeds only while the value is 0, so later calls from other threads change
    // nothing.
    g_ui_thread.compare_exchange_strong(expected, ::GetCurrentThreadId());
}

bool on_ui_thread() {
    const DWORD ui = g_ui_thread.load();
    // Until a UI thread is set, every thread counts as it.
    return ui == 0 || ui == ::GetCurrentThreadId();
}

std::string narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator: "abc" gives 4 and a string of 3, while 1 means empty and
    // 0 a failure.
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

LPWSTR co_string(const std::string& text) {
    const std::wstring wide = widen(text);
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    if (out == nullptr) return nullptr;
    std::copy(wide.begin(), wide.end(), out);
    out[wide.size()] = L'\0';
    return out;
}

HRESULT refused(const std::string& call) {
    static std::map<std::string, int> counts;
    static const std::map<std::string, int> failing = [] {
        std::map<std::string, int> out;
        std::stringstream list(env("VARNEL_STANDIN_FAILED_CALL"));
        std::string item;
        while (std::getline(list, item, ',')) {
            const auto colon = item.find(':');
            if (colon == std::string::npos) {
                out[item] = 1;
            } else {
                out[item.substr(0, colon)] = std::stoi(item.substr(colon + 1));
            }
        }
        return out;
    }();
    const auto it = failing.find(call);
    // Only listed calls are counted, and just the Nth is refused: with "Navigate:3" the calls 1, 2
    // and 4 pass. The counts have no lock.
    if (it == failing.end() || ++counts[call] != it->second) return S_OK;
    record({{"event", "refused"}, {"what", call}});
    return k_refused;
}

bool later_start() {
    static const bool later = [] {
        const std::string log = env("VARNEL_STANDIN_LOG");
        if (log.empty()) return false;
        // CREATE_NEW lets exactly one process make the mark, so of two racing starts one is first
        // and the other finds the file there.
        HANDLE mark = ::CreateFileW(widen(log + ".first-start").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (mark == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_EXISTS;
        ::CloseHandle(mark);
        return false;
    }();
    return later;
}

bool removed(const char* interface_name) {
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        std::stringstream list(env("VARNEL_STANDIN_WITHOUT"));
        std::string item;
        while (std::getline(list, item, ',')) {
            if (!item.empty()) out.insert(item);
        }
        return out;
    }();
    return names.contains(interface_name);
}

void start_posting() {
    // Later calls do nothing. The window belongs to the thread that creates it, and that thread's
    // loop runs the work.
    if (g_message_window != nullptr) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = message_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"StandinRuntimeMessages";
    ::RegisterClassExW(&wc);
    g_message_window =
        ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

void post(std::function<void()> work) {
    {
        std::lock_guard lock(g_queue_mutex);
        // Queued before the message is posted, so the message finds its work waiting.
        queue().push_back(std::move(work));
    }
    if (g_message_window == nullptr || !::PostMessageW(g_message_window, k_run_message, 0, 0)) {
        record({{"event", "standin_error"}, {"what", "could not post to the UI thread"}});
    }
}

void post_late(std::function<void()> work) {
    late_queue().push_back(std::move(work));
    // Setting the same timer id again restarts the one timer, so several late items share one
    // firing.
    if (g_message_window == nullptr || ::SetTimer(g_message_window, k_late_timer, USER_TIMER_MINIMUM, run_late) == 0) {
        record({{"event", "standin_error"}, {"what", "could not start a timer on the UI thread"}});
    }
}

Tracked::Tracked(const char* kind) {
    static std::atomic<int> counter{0};
    // One counter serves all kinds, so a number is never reused: "A#1" is followed by "B#2".
    m_name = std::string(kind) + "#" + std::to_string(++counter);
    std::lock_guard lock(g_live_mutex);
    live()[m_name] = this;
}

Tracked::~Tracked() {
    std::lock_guard lock(g_live_mutex);
    live().erase(m_name);
}

void Tracked::note(const char* call, json args) const {
    json entry{{"obj", m_name}, {"refs", m_refs.load()}, {"call", call}};
    if (!args.empty()) entry["args"] = std::move(args);
    record(std::move(entry));
}

ULONG Tracked::add_ref() {
    const ULONG now = ++m_refs;
    record({{"obj", m_name}, {"refs", now}, {"call", "AddRef"}});
    return now;
}

ULONG Tracked::release() {
    if (!on_ui_thread()) {
        record({{"obj", m_name}, {"refs", m_refs.load()}, {"call", "Release"}, {"off_thread", true}});
        // Widen the window a race needs, so it shows up in every run.
        ::Sleep(k_off_thread_hold_ms);
    }
    const ULONG left = --m_refs;
    json entry{{"obj", m_name}, {"refs", left}, {"call", "Release"}};
    if (left == 0) entry["final"] = true;
    record(std::move(entry));
    return left;
}

json live_objects() {
    json out = json::array();
    // At process exit another thread may have died holding the lock.
    std::unique_lock lock(g_live_mutex, std::try_to_lock);
    // An empty list can therefore also mean that the lock was taken.
    if (!lock.owns_lock()) return out;
    for (const auto& [name, object] : live()) out.push_back({{"obj", name}, {"refs", object->refs()}});
    return out;
}

}  // namespace standin
