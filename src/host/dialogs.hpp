#pragma once

// Native dialogs: the message dialog and the file dialogs, as the dialog
// facility and the startup update prompt use them. The types are portable;
// each host implements DialogBackend with its toolkit's dialogs.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varnel::host {

enum class MessageKind { info, warning, error };

struct MessageButtons {
    struct Ok {};
    struct OkCancel {};
    struct YesNo {};
    struct YesNoCancel {};
    struct OkCustom {
        std::string ok;
    };
    struct OkCancelCustom {
        std::string ok, cancel;
    };
    struct YesNoCancelCustom {
        std::string yes, no, cancel;
    };
    std::variant<Ok, OkCancel, YesNo, YesNoCancel, OkCustom, OkCancelCustom, YesNoCancelCustom> value = Ok{};
};

struct MessageDialogRequest {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons;
    std::optional<std::string> owner_window;  // window label
};

// Ok, Yes, No, Cancel, or the label of the custom button pressed.
struct MessageAnswer {
    enum class Kind { ok, yes, no, cancel, custom };
    Kind kind = Kind::cancel;
    std::string label;  // for custom

    // The JSON string the page receives: "Ok", "Yes", "No", "Cancel" or the label.
    [[nodiscard]] std::string text() const;
};

// Yes when the answer is Ok or Yes, or the custom label equal to the set's
// first label; no in every other case, Cancel included.
[[nodiscard]] bool is_yes(const MessageAnswer& answer, const MessageButtons& buttons);

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogRequest {
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> default_path;
    std::optional<std::string> owner_window;
};

struct SaveDialogRequest {
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
    std::optional<std::string> owner_window;
};

// Shows dialogs. Every method is called on the main thread and returns at
// once; `done` runs exactly once, on the main thread, when the dialog is
// closed. A dialog that cannot be shown answers Cancel (message) or nothing
// (file dialogs: an empty list means cancelled).
class DialogBackend {
public:
    virtual ~DialogBackend() = default;
    virtual void show_message(MessageDialogRequest request, std::function<void(MessageAnswer)> done) = 0;
    virtual void show_open(OpenDialogRequest request, std::function<void(std::vector<std::string>)> done) = 0;
    virtual void show_save(SaveDialogRequest request, std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace varnel::host
