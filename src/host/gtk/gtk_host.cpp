// The Linux host: GTK3 windows with one WebKitGTK web view each. This file
// makes and ends the host; the host's other parts live beside it (see
// gtk_host.hpp), one file a part, named like their Windows counterparts.
//
// Platform differences from the Windows host, on purpose:
// - Pages reach a private scheme N as "N://localhost/..." (WebView2 reaches
//   it as "http://N.localhost/..."); WebKitGTK hands us the URL in the form
//   the scheme handlers expect, so no rewriting is needed.
// - The message channel is a WebKit script message handler named "ipc";
//   window.ipc.postMessage forwards to it.
// - Dialogs run on the main thread (GTK allows no other), see gtk_dialogs.cpp.

#include "host/gtk/gtk_host.hpp"

#include "host/gtk/gtk_dialogs.hpp"
#include "host/gtk/gtk_menus.hpp"

namespace varnel::host {

namespace gtk {

GtkHost::GtkHost(HostOptions options)
    : m_options(std::move(options)),
      m_dialogs(make_dialog_backend([this](std::string_view label) { return gtk_window_of(label); })),
      m_menus(make_menu_backend([this](std::string_view label) { return gtk_window_of(label); })),
      m_pending(std::make_unique<PendingReplies>([accepting = m_accepting](std::function<void()> work) {
          return post_to_main(*accepting, std::move(work));
      })) {}

GtkHost::~GtkHost() {
    for (auto& [folder, context] : m_contexts) g_object_unref(context);
    if (m_loop != nullptr) g_main_loop_unref(m_loop);
}

}  // namespace gtk

std::unique_ptr<Host> create_host(HostOptions options) {
    // GTK must start on the main thread before any window exists.
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    return std::make_unique<gtk::GtkHost>(std::move(options));
}

HostPlatform host_platform() { return {"linux", SchemeForm::custom_scheme}; }

std::optional<std::string> default_profile_folder(std::string_view identifier) {
    // The Linux counterpart of Local AppData: $XDG_DATA_HOME, else
    // ~/.local/share (GLib resolves both).
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') return std::nullopt;
    return std::string(base) + "/" + std::string(identifier);
}

}  // namespace varnel::host
