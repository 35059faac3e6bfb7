/*
 * Shows message, open and save dialogs with GTK and reports each result through a callback instead
 * of waiting for it. A show method builds the dialog, puts what the answer needs on the heap and
 * connects it to the "response" signal. The response handler takes that state over, reads the
 * result, destroys the dialog and then calls the callback. For message dialogs, add_buttons,
 * first_response and answer_for share one set of response ids and have to agree on them. File
 * names pass through the conversions in file_names, since GTK and the page use different
 * encodings.
 */
#include "host/gtk/gtk_dialogs.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "host/gtk/file_names.hpp"

namespace varnel::host::gtk {

namespace {

// Response ids for custom buttons, the same numbers the Windows task dialog
// uses for them.
enum CustomResponse : int { custom_ok = 1000, custom_cancel = 1001, custom_yes = 1004, custom_no = 1008 };

// What on_message_response needs after show_message has returned. The button set is kept because a
// response is only a number, and the labels of custom buttons have to be found again.
struct MessageState {
    MessageButtons buttons;
    std::function<void(MessageAnswer)> done;
};

// The reverse of add_buttons: turns a response id back into an answer. With YesNoCancelCustom
// holding "Save", "Discard" and "Back", response 1004 gives kind custom with the label "Save". An
// id that does not belong to the button set leaves the answer at its default, Cancel.
MessageAnswer answer_for(int response, const MessageButtons& buttons) {
    MessageAnswer answer;
    auto custom = [&](std::string label) {
        answer.kind = MessageAnswer::Kind::custom;
        answer.label = std::move(label);
    };
    // GTK's own response ids are negative, so the positive custom ids cannot collide with them.
    switch (response) {
    case GTK_RESPONSE_OK: answer.kind = MessageAnswer::Kind::ok; break;
    case GTK_RESPONSE_YES: answer.kind = MessageAnswer::Kind::yes; break;
    case GTK_RESPONSE_NO: answer.kind = MessageAnswer::Kind::no; break;
    case custom_ok:
        if (auto* b = std::get_if<MessageButtons::OkCustom>(&buttons.value)) custom(b->ok);
        if (auto* b = std::get_if<MessageButtons::OkCancelCustom>(&buttons.value)) custom(b->ok);
        break;
    // Pressing a custom cancel button reports its label as a custom answer; Esc or the close box
    // has another id and reads as plain Cancel.
    case custom_cancel:
        if (auto* b = std::get_if<MessageButtons::OkCancelCustom>(&buttons.value)) custom(b->cancel);
        if (auto* b = std::get_if<MessageButtons::YesNoCancelCustom>(&buttons.value)) custom(b->cancel);
        break;
    case custom_yes:
        if (auto* b = std::get_if<MessageButtons::YesNoCancelCustom>(&buttons.value)) custom(b->yes);
        break;
    case custom_no:
        if (auto* b = std::get_if<MessageButtons::YesNoCancelCustom>(&buttons.value)) custom(b->no);
        break;
    default:
        // Cancel, Esc, the close box and anything unexpected all read as
        // Cancel, for custom sets too.
        answer.kind = MessageAnswer::Kind::cancel;
        break;
    }
    return answer;
}

// Adds the buttons in the order of the set, each with the id that answer_for expects. The visitor
// needs an overload for each alternative of the variant, so a new button set does not compile
// until it is handled here and in first_response.
void add_buttons(GtkDialog* dialog, const MessageButtons& buttons) {
    struct Visitor {
        GtkDialog* d;
        // In the built-in labels the underscore marks the mnemonic: "_OK" is shown as OK and
        // answers to Alt+O.
        void operator()(const MessageButtons::Ok&) const { gtk_dialog_add_button(d, "_OK", GTK_RESPONSE_OK); }
        void operator()(const MessageButtons::OkCancel&) const {
            gtk_dialog_add_button(d, "_OK", GTK_RESPONSE_OK);
            gtk_dialog_add_button(d, "_Cancel", GTK_RESPONSE_CANCEL);
        }
        void operator()(const MessageButtons::YesNo&) const {
            gtk_dialog_add_button(d, "_Yes", GTK_RESPONSE_YES);
            gtk_dialog_add_button(d, "_No", GTK_RESPONSE_NO);
        }
        void operator()(const MessageButtons::YesNoCancel&) const {
            gtk_dialog_add_button(d, "_Yes", GTK_RESPONSE_YES);
            gtk_dialog_add_button(d, "_No", GTK_RESPONSE_NO);
            gtk_dialog_add_button(d, "_Cancel", GTK_RESPONSE_CANCEL);
        }
        void operator()(const MessageButtons::OkCustom& b) const { add(b.ok, custom_ok); }
        void operator()(const MessageButtons::OkCancelCustom& b) const {
            add(b.ok, custom_ok);
            add(b.cancel, custom_cancel);
        }
        void operator()(const MessageButtons::YesNoCancelCustom& b) const {
            add(b.yes, custom_yes);
            add(b.no, custom_no);
            add(b.cancel, custom_cancel);
        }
        // Custom labels are shown as given: no mnemonic parsing of "_".
        void add(const std::string& label, int response) const {
            GtkWidget* button = gtk_dialog_add_button(d, label.c_str(), response);
            gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
        }
    };
    std::visit(Visitor{dialog}, buttons.value);
}

// The id of the set's affirmative button, which show_message makes the default, so that Enter
// chooses it. The ids must be ones that add_buttons has used for the same set.
int first_response(const MessageButtons& buttons) {
    struct Visitor {
        int operator()(const MessageButtons::Ok&) const { return GTK_RESPONSE_OK; }
        int operator()(const MessageButtons::OkCancel&) const { return GTK_RESPONSE_OK; }
        int operator()(const MessageButtons::YesNo&) const { return GTK_RESPONSE_YES; }
        int operator()(const MessageButtons::YesNoCancel&) const { return GTK_RESPONSE_YES; }
        int operator()(const MessageButtons::OkCustom&) const { return custom_ok; }
        int operator()(const MessageButtons::OkCancelCustom&) const { return custom_ok; }
        int operator()(const MessageButtons::YesNoCancelCustom&) const { return custom_yes; }
    };
    return std::visit(Visitor{}, buttons.value);
}

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
    // Takes ownership of the state allocated in show_message, so it is freed on return, even if
    // the callback throws. The handler must therefore run only once for a dialog.
    std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
    // The dialog goes first, so it is no longer on screen or modal when the callback runs, and the
    // callback can open another one. The state is separate from the widget and stays valid.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    state->done(answer_for(response, state->buttons));
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    if (filters.empty()) {
        // On GTK "*" is the pattern that matches every file; "*.*" would
        // hide files without an extension.
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_set_name(all, "All Files");
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_chooser_add_filter(chooser, all);
        return;
    }
    for (const auto& filter : filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        // Extensions come without the dot: "png" becomes the pattern "*.png". A filter with
        // several extensions gets one pattern for each.
        for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
        // A new filter has a floating reference, which the chooser takes over, so nothing is
        // released here.
        gtk_file_chooser_add_filter(chooser, f);
    }
}

// The file chooser widget inside a file chooser dialog.
GtkWidget* chooser_widget(GtkWidget* widget) {
    if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    // Searches the widget tree depth first and stops at the first hit. Null means that no chooser
    // widget lies below this one.
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
        found = chooser_widget(static_cast<GtkWidget*>(it->data));
    }
    // Only the list belongs to the caller; the widgets in it still belong to their container.
    g_list_free(children);
    return found;
}

// Starting folder and pre-filled name from a default path (UTF-8 text from
// the page; GTK takes folders and files in the file-name encoding and the
// typed name as UTF-8): an existing folder is opened as it is; anything
// else with a parent and a final name opens in the parent with the name
// filled in.
void apply_default_path(GtkWidget* dialog, const std::optional<std::string>& path, bool folders, bool save) {
    // No path, or an empty one, leaves the starting folder to GTK.
    if (!path || path->empty()) return;
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    std::error_code ec;
    const std::filesystem::path p(file_name_from_utf8(*path));
    // The overload with an error code does not throw: a path that is missing or cannot be read
    // counts as no directory and goes on to the cases below.
    if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
        return;
    }
    // For "/home/docs/report.txt", which is no directory, the chooser opens "/home/docs". A save
    // dialog then gets "report.txt" as its typed name; an open dialog selects the file if it
    // exists.
    if (p.has_parent_path() && p.has_filename()) {
        if (!p.parent_path().empty()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        // A folder chooser takes no file name, so opening the parent is all that is done.
        if (folders) return;
        const std::string name = file_name_to_utf8(p.filename().c_str());
        if (save) {
            gtk_file_chooser_set_current_name(chooser, name.c_str());
        } else if (std::filesystem::exists(p, ec)) {
            gtk_file_chooser_select_filename(chooser, p.c_str());
        } else if (GtkWidget* widget = chooser_widget(dialog)) {
            // An open dialog has no name field of its own: a name that
            // names no file yet goes into its location entry, which is
            // what "location-popup" (Ctrl+L) opens, and is read relative
            // to the current folder when the user accepts.
            g_signal_emit_by_name(widget, "location-popup", name.c_str());
        }
        return;
    }
    // Reached, for example, by "/data/new/" when no such folder exists: the trailing slash leaves
    // no final name, so the whole path is handed over as the folder.
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
}

// Has to run while the dialog still exists, since the selection is read from its widget. GTK hands
// over both the list and each string in it, so both are freed here, after the names have been
// copied as UTF-8.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> out;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it != nullptr; it = it->next) {
        out.push_back(file_name_to_utf8(static_cast<char*>(it->data)));
        g_free(it->data);
    }
    g_slist_free(files);
    return out;
}

// Modal to its window, as the Windows dialogs are: the window takes no
// input while its dialog is open. Without a window the dialog stands alone.
void make_modal(GtkWidget* dialog, GtkWindow* parent) {
    if (parent == nullptr) return;
    // Ties the dialog to its window, so the window manager keeps it above that window.
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Closing the window takes its dialog along.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
}

// The backend behind make_dialog_backend. Its methods return as soon as the dialog is set up; the
// main loop later delivers the response. The only member is the window lookup, and what belongs to
// one dialog travels with that dialog's signal, so several can be open at once.
class GtkDialogs final : public DialogBackend {
public:
    explicit GtkDialogs(std::function<GtkWindow*(std::string_view)> owner) : m_owner(std::move(owner)) {}

    void show_message(MessageDialogRequest request, std::function<void(MessageAnswer)> done) override {
        // Without a label, or when the lookup gives null, make_modal does nothing and the dialog
        // stands alone.
        GtkWindow* parent = request.owner_window ? m_owner(*request.owner_window) : nullptr;
        const GtkMessageType type = request.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                    : request.kind == MessageKind::error ? GTK_MESSAGE_ERROR
                                                                         : GTK_MESSAGE_INFO;
        // The message is passed as an argument to "%s", so a percent sign in it is shown as text
        // and not read as a format. GTK adds no buttons of its own; add_buttons does that next.
        GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                                   request.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        add_buttons(GTK_DIALOG(dialog), request.buttons);
        // Must follow add_buttons: GTK looks for the default among the buttons already present.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), first_response(request.buttons));
        make_modal(dialog, parent);
        // Moves the button set out of the request, so the calls above that read it have to come
        // first.
        auto* state = new MessageState{std::move(request.buttons), std::move(done)};
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }

    void show_open(OpenDialogRequest request, std::function<void(std::vector<std::string>)> done) override {
        GtkWindow* parent = request.owner_window ? m_owner(*request.owner_window) : nullptr;
        const auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(request.title ? request.title->c_str() : nullptr, parent, action, "_Cancel",
                                        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, request.multiple);
        // Filters apply to files, so a folder chooser gets none, not even "All Files".
        if (!request.directory) add_filters(chooser, request.filters);
        make_modal(dialog, parent);
        apply_default_path(dialog, request.default_path, request.directory, false);
        // The callback has to outlive this call, so it moves to the heap; the response handler
        // takes it back into a unique_ptr and frees it.
        auto* state = new std::function<void(std::vector<std::string>)>(std::move(done));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                             std::unique_ptr<std::function<void(std::vector<std::string>)>> cb(
                                 static_cast<std::function<void(std::vector<std::string>)>*>(data));
                             std::vector<std::string> paths;
                             // The selection is read before the dialog is destroyed. Any response
                             // other than accept leaves the list empty, which means cancelled.
                             if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(d));
                             gtk_widget_destroy(GTK_WIDGET(d));
                             (*cb)(std::move(paths));
                         }),
                         state);
        gtk_widget_show_all(dialog);
    }

    void show_save(SaveDialogRequest request, std::function<void(std::optional<std::string>)> done) override {
        GtkWindow* parent = request.owner_window ? m_owner(*request.owner_window) : nullptr;
        GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title ? request.title->c_str() : nullptr, parent,
                                                        GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                        "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        add_filters(chooser, request.filters);
        make_modal(dialog, parent);
        apply_default_path(dialog, request.default_path, false, true);
        // GTK has no default extension; the first filter's first one is
        // added to a typed name that has none, as the Windows dialog does.
        std::string default_extension;
        // With no filters, or none in the first filter's extension list, this stays empty and the
        // name is returned as typed.
        if (!request.filters.empty() && !request.filters.front().extensions.empty()) {
            default_extension = request.filters.front().extensions.front();
        }
        // Carries the extension along with the callback, because the request is gone by the time
        // the user answers.
        struct SaveState {
            std::string extension;
            std::function<void(std::optional<std::string>)> done;
        };
        auto* state = new SaveState{std::move(default_extension), std::move(done)};
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                             std::unique_ptr<SaveState> s(static_cast<SaveState*>(data));
                             std::optional<std::string> path;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 auto paths = chosen_paths(GTK_FILE_CHOOSER(d));
                                 // A save chooser selects a single file, so the first path is the
                                 // result. Cancelling leaves the optional empty.
                                 if (!paths.empty()) path = paths.front();
                             }
                             gtk_widget_destroy(GTK_WIDGET(d));
                             if (path && !s->extension.empty() && std::filesystem::path(*path).extension().empty()) {
                                 *path += "." + s->extension;
                             }
                             s->done(std::move(path));
                         }),
                         state);
        gtk_widget_show_all(dialog);
    }

private:
    // Finds the window for a label; called anew for each request that names an owner, so no window
    // pointer is kept between dialogs.
    std::function<GtkWindow*(std::string_view)> m_owner;
};

}  // namespace

// Callers hold the backend through its interface only. The lookup is stored for the backend's
// lifetime, so whatever it captures must live as long.
std::unique_ptr<DialogBackend> make_dialog_backend(std::function<GtkWindow*(std::string_view label)> owner) {
    return std::make_unique<GtkDialogs>(std::move(owner));
}

}  // namespace varnel::host::gtk
