// The Windows host's main loop: the thread's message loop, the queue that
// brings work from other threads to it, and the wait for an asynchronous
// runtime call that keeps the windows responsive meanwhile.

#include "host/win/win_host.hpp"

#include <exception>

namespace varnel::host::win {

bool MainQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_open) return false;
        m_work.push_back(std::move(work));
    }
    return ::PostMessageW(m_window, k_run_queue_message, 0, 0) != FALSE;
}

void MainQueue::close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
}

std::function<void()> MainQueue::take() {
    std::lock_guard lock(m_mutex);
    if (m_work.empty()) return nullptr;
    auto work = std::move(m_work.front());
    m_work.pop_front();
    return work;
}

int WinHost::run(std::function<void()> on_ready) {
    // Posted work is run with its exceptions caught (run_queue), which would
    // leave a start that threw running on with no window: its exception is
    // taken here and handed on once the loop has ended.
    std::exception_ptr failed_start;
    (void)post([this, &failed_start, on_ready = std::move(on_ready)] {
        try {
            on_ready();
        } catch (...) {
            failed_start = std::current_exception();
            (void)request_exit(1);
        }
    });
    MSG msg;
    while (!m_quit_seen) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            m_quit_code = static_cast<int>(msg.wParam);
            break;
        }
        if (got < 0) break;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    m_accepting = false;
    m_queue->close();
    // Work queued before the end still runs, answers included; later posts
    // are refused.
    run_queue();
    m_loop_ended = true;
    // Requests still waiting go with their web views, released here on the
    // main thread; an answer made later finds the queue closed.
    m_pending->clear();
    // The windows go while the application that owns the host is whole,
    // as on every other way out of the loop, and with no events: what
    // they would reach may go as soon as run() returns.
    close_all_windows();
    m_environments.clear();
    if (failed_start) std::rethrow_exception(failed_start);
    return m_exit_code.load();
}

bool WinHost::pump_until(const bool& done) {
    MSG msg;
    while (!done) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The loop was asked to end: hand the request on to run().
            m_quit_seen = true;
            m_quit_code = static_cast<int>(msg.wParam);
            ::PostQuitMessage(m_quit_code);
            return false;
        }
        if (got < 0) return false;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return true;
}

bool WinHost::post(std::function<void()> work) { return m_queue->post(std::move(work)); }

void WinHost::run_queue() {
    while (auto work = m_queue->take()) {
        try {
            work();
        } catch (...) {
            // Posted work reports its own errors; nothing unwinds into the
            // message loop.
        }
    }
}

bool WinHost::request_exit(int code) {
    if (!m_accepting.load()) return false;
    m_exit_code = code;
    if (::PostMessageW(m_message_window, k_exit_message, static_cast<WPARAM>(code), 0) == FALSE) return false;
    m_exit_requested = true;
    return true;
}

bool WinHost::eval(std::string_view webview_label, std::string script) {
    return post([this, label = std::string(webview_label), script = std::move(script)] {
        View* view = find(label);
        if (view == nullptr || !view->webview) return;
        const std::wstring wide = to_wide(script);
        auto done = make_handler<wv2::ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; });
        // A script the runtime refuses is lost like one that throws in the page.
        (void)view->webview->ExecuteScript(wide.c_str(), done.get());
    });
}

LRESULT CALLBACK message_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (g_host != nullptr) {
        if (message == k_run_queue_message) {
            g_host->run_queue();
            return 0;
        }
        if (message == k_exit_message) {
            ::PostQuitMessage(static_cast<int>(wparam));
            return 0;
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace varnel::host::win
