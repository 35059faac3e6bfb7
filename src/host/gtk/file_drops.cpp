// Files dragged onto a Linux host's web view: reported as window events
// instead of the page receiving them.
//
// Our handlers run before WebKit's own (they are class handlers that run
// last) and stop the emission, so the page never sees a file drop; the shell
// reports drag-enter/over/drop/leave instead. GTK sends "drag-leave" right
// before "drag-drop" too, so a leave is reported only if no drop follows.

#include "host/gtk/gtk_host.hpp"

#include "host/gtk/file_names.hpp"

namespace varnel::host::gtk {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Reads only the list of offered targets, so no data has to be fetched to decide. When this is
// false, the motion and drop handlers return FALSE and the emission goes on to WebKit's own
// handler.
bool offers_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

// GTK reports logical pixels; the page's event carries device pixels. At scale factor 2, the point
// (100, 40) becomes (200, 80).
nlohmann::json drag_position(GtkWidget* widget, double x, double y) {
    const int scale = gtk_widget_get_scale_factor(widget);
    return {{"x", x * scale}, {"y", y * scale}};
}

// A leave that a motion or a drop follows was no leave.
void cancel_pending_leave(View& view) {
    // GLib source ids are never 0, so 0 stands for "no timer". Removing the source also runs its
    // destroy function, which frees the pair made in on_drag_leave.
    if (view.leave_source != 0) {
        g_source_remove(view.leave_source);
        view.leave_source = 0;
    }
}

// Drives the drag's state. The first motion requests the data and moves the state from none to
// entering; further motions then only update the position until on_drag_data_received sets over.
// This keeps drag-over from being reported before drag-enter.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || !offers_files(context)) return FALSE;
    cancel_pending_leave(*view);
    view->drag_x = x;
    view->drag_y = y;
    if (view->drag_step == View::DragStep::none) {
        // The paths come with the data, which drag-enter carries.
        view->drag_step = View::DragStep::entering;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (view->drag_step == View::DragStep::over) {
        host->emit(WindowEventKind::drag_over, *view, {{"position", drag_position(widget, x, y)}});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    // TRUE tells GTK that the position accepts a drop, and also ends the emission.
    return TRUE;
}

gboolean emit_pending_leave(gpointer data) {
    auto* pair = static_cast<std::pair<GtkHost*, WebKitWebView*>*>(data);
    // The view is looked up again by its web view, because it may have gone while the timer ran.
    if (View* view = pair->first->view_of(pair->second)) {
        // The source ends when this function returns, so its id must be forgotten; otherwise
        // cancel_pending_leave would try to remove a source that no longer exists.
        view->leave_source = 0;
        // A drop in progress ends in on_drag_data_received, which still needs the dropping state,
        // so a leave reports nothing here.
        if (view->drag_step != View::DragStep::dropping && view->drag_step != View::DragStep::none) {
            view->drag_step = View::DragStep::none;
            pair->first->emit(WindowEventKind::drag_leave, *view);
        }
    }
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || view->drag_step == View::DragStep::none) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // One timer is enough for repeated leaves. A motion or drop within its 50 ms cancels it;
    // otherwise emit_pending_leave reports the leave. The destroy function frees the pair whether
    // the timer fires or is removed.
    if (view->leave_source == 0) {
        view->leave_source =
            g_timeout_add_full(G_PRIORITY_DEFAULT, 50, emit_pending_leave,
                               new std::pair<GtkHost*, WebKitWebView*>(host, WEBKIT_WEB_VIEW(widget)),
                               [](gpointer p) { delete static_cast<std::pair<GtkHost*, WebKitWebView*>*>(p); });
    }
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || !offers_files(context)) return FALSE;
    cancel_pending_leave(*view);
    // Set before the data is requested, because on_drag_data_received chooses between drag-enter
    // and drag-drop by this state.
    view->drag_step = View::DragStep::dropping;
    view->drag_x = x;
    view->drag_y = y;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

// Receives the answers to both requests, the one from the first motion and the one from the drop,
// and tells them apart by drag_step. The position comes from the view, where those handlers stored
// it.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    View* view = host->view_of(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || view->drag_step == View::DragStep::none) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    nlohmann::json paths = nlohmann::json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri != nullptr; ++uri) {
            // A URI that names no local file, such as an http link, gives null and is left out, so
            // the list of paths may be empty.
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.push_back(file_name_to_utf8(path));
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    const nlohmann::json position = drag_position(widget, view->drag_x, view->drag_y);
    if (view->drag_step == View::DragStep::entering) {
        view->drag_step = View::DragStep::over;
        host->emit(WindowEventKind::drag_enter, *view, {{"paths", paths}, {"position", position}});
    } else if (view->drag_step == View::DragStep::dropping) {
        view->drag_step = View::DragStep::none;
        // Only the drop finishes the drag; after the entering request the drag is still under way.
        gtk_drag_finish(context, TRUE, FALSE, time);
        host->emit(WindowEventKind::drag_drop, *view, {{"paths", paths}, {"position", position}});
    }
}

}  // namespace

// The four handlers work as a set, sharing the state kept in the view. The host is passed as a
// plain pointer, so it has to outlive these signal connections.
void GtkHost::connect_file_drops(WebKitWebView* webview) {
    g_signal_connect(webview, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(webview, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(webview, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(webview, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

}  // namespace varnel::host::gtk
