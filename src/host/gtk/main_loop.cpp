// The Linux host's main loop: GLib's default main loop, with work from
// other threads posted to it as idle sources.

#include "host/gtk/gtk_host.hpp"

#include <cstdio>
#include <exception>
#include <thread>

namespace varnel::host::gtk {

namespace {

gboolean run_posted(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    try {
        (*work)();
    } catch (const std::exception& e) {
        // Nothing may unwind into GLib; a failing closure is a bug, report it.
        std::fprintf(stderr, "varnel: posted work failed: %s\n", e.what());
    }
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool post_to_main(const std::atomic<bool>& accepting, std::function<void()> work) {
    if (!accepting.load()) return false;
    // g_idle_add is thread-safe and sources of one priority run in the order
    // they were added, which keeps scripts in the order they were handed over.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), delete_posted);
    return true;
}

bool GtkHost::post(std::function<void()> work) { return post_to_main(*m_accepting, std::move(work)); }

bool GtkHost::eval(std::string_view webview_label, std::string script) {
    // On the main thread, with no earlier script still queued, the script
    // runs now: a message's answer is evaluated from the message handler
    // itself, and a trip through the loop first would only delay it. The
    // count keeps the order: once a script waits in the loop, the ones after
    // it wait too.
    if (std::this_thread::get_id() == m_main_thread && m_queued_scripts.load() == 0) {
        if (View* view = m_views.find(webview_label)) {
            if (!m_accepting->load()) return false;
            webkit_web_view_evaluate_javascript(view->webview, script.data(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
            return true;
        }
    }
    m_queued_scripts.fetch_add(1);
    const bool queued = post([this, label = std::string(webview_label), script = std::move(script)] {
        m_queued_scripts.fetch_sub(1);
        View* view = m_views.find(label);
        if (view == nullptr) return;  // the web view is gone; the script has no page to run in
        webkit_web_view_evaluate_javascript(view->webview, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
    if (!queued) m_queued_scripts.fetch_sub(1);
    return queued;
}

bool GtkHost::request_exit(int code) {
    if (!m_accepting->load() || m_loop == nullptr) return false;
    m_exit_code.store(code);
    g_main_loop_quit(m_loop);  // thread-safe
    return true;
}

int GtkHost::run(std::function<void()> on_ready) {
    m_loop = g_main_loop_new(nullptr, FALSE);
    const gulong theme_handler = g_signal_connect(
        gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
        G_CALLBACK(+[](GtkSettings*, GParamSpec*, gpointer data) { static_cast<GtkHost*>(data)->theme_changed(); }),
        this);
    // Posted work has its exceptions caught (run_posted), which would leave
    // a start that threw running on with no window: its exception is taken
    // here and handed on once the loop has ended.
    std::exception_ptr failed_start;
    post([this, &failed_start, on_ready = std::move(on_ready)] {
        try {
            on_ready();
        } catch (...) {
            failed_start = std::current_exception();
            (void)request_exit(1);
        }
    });
    g_main_loop_run(m_loop);
    m_accepting->store(false);
    g_signal_handler_disconnect(gtk_settings_get_default(), theme_handler);
    // Windows go before the process does, so WebKit flushes the profile.
    for (auto& [label, view] : m_views) {
        g_signal_handlers_disconnect_matched(view->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        gtk_widget_destroy(view->window);
    }
    m_views.clear();
    m_pending->clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (failed_start) std::rethrow_exception(failed_start);
    return m_exit_code.load();
}

}  // namespace varnel::host::gtk
