/*
 * Lets a page show message, open and save dialogs, and lets other shell threads ask the user a
 * question and wait. A command first checks its arguments and fails at once on a bad one;
 * otherwise it hands a request to the host's dialogs and returns without a value. The host's
 * callback sends the answer through the responder. show_and_wait takes another path: it posts the
 * same kind of message request to the main thread and blocks on a future, and ask_yes_no reduces
 * that answer to a bool.
 */
#include "bridge/facilities/dialog_facility.hpp"

#include <algorithm>
#include <future>

#include "bridge/page_scripts.hpp"

namespace varnel::bridge {

namespace {

using json = nlohmann::json;

// The length must match exactly, because the callers index the result up to `count` without
// looking at its size.
Result<std::vector<std::string>> string_array(const json& value, std::size_t count) {
    if (!value.is_array() || value.size() != count ||
        !std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); })) {
        return fail("expected an array of " + std::to_string(count) + " strings");
    }
    std::vector<std::string> out;
    for (const auto& v : value) out.push_back(v.get<std::string>());
    return out;
}

// Null means no filters. One bad entry rejects the whole list, while an entry without
// `extensions`, or with null there, is kept with an empty extension list.
Result<std::vector<host::FileFilter>> parse_filters(const json& value) {
    std::vector<host::FileFilter> out;
    if (value.is_null()) return out;
    if (!value.is_array()) return fail("invalid type: expected a sequence");
    for (const auto& entry : value) {
        if (!entry.is_object()) return fail("invalid type: expected struct Filter");
        auto name = entry.find("name");
        if (name == entry.end()) return fail("missing field `name`");
        if (!name->is_string()) return fail("invalid type: expected a string for `name`");
        host::FileFilter filter{name->get<std::string>(), {}};
        if (auto ext = entry.find("extensions"); ext != entry.end() && !ext->is_null()) {
            if (!ext->is_array()) return fail("invalid type: expected a sequence for `extensions`");
            for (const auto& e : *ext) {
                if (!e.is_string()) return fail("invalid type: expected a string in `extensions`");
                filter.extensions.push_back(e.get<std::string>());
            }
        }
        out.push_back(std::move(filter));
    }
    return out;
}

// Reads the optional keys every dialog options object shares. Unknown keys
// and the accepted-but-unused ones (recursive, pickerMode, ...) are ignored.
struct CommonOptions {
    std::optional<std::string> title;
    std::vector<host::FileFilter> filters;
    std::optional<std::string> default_path;
};

// For `title` and `defaultPath` a missing key and null both leave the field unset; a wrong type is
// an error. The error text names the inner key at most, so the callers wrap it as an error of
// `options`.
Result<CommonOptions> parse_common(const json& options) {
    CommonOptions out;
    if (!options.is_object()) return fail("invalid type: expected a map");
    if (auto it = options.find("title"); it != options.end() && !it->is_null()) {
        if (!it->is_string()) return fail("invalid type: expected a string for `title`");
        out.title = it->get<std::string>();
    }
    if (auto it = options.find("filters"); it != options.end()) {
        auto filters = parse_filters(*it);
        if (!filters) return propagate(filters);
        out.filters = std::move(*filters);
    }
    if (auto it = options.find("defaultPath"); it != options.end() && !it->is_null()) {
        if (!it->is_string()) return fail("invalid type: expected a string for `defaultPath`");
        out.default_path = it->get<std::string>();
    }
    return out;
}

// Missing and null both count as false; a string such as "true" is refused, not converted.
Result<bool> optional_flag(const json& options, const char* key) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return false;
    if (!it->is_boolean()) return fail(std::string("invalid type: expected a boolean for `") + key + "`");
    return it->get<bool>();
}

// Nothing is shown until all arguments have been read, so a call that fails leaves no dialog open.
CommandResult message_command(const Services& services, CommandCall& call) {
    ArgReader args(call);
    auto message = args.string("message");
    if (!message) return propagate(message);
    host::MessageDialogRequest request;
    request.message = std::move(*message);
    request.title = services.config().product_name;
    request.owner_window = call.caller.window_label;

    auto title = args.optional_value("title");
    if (!title) return propagate(title);
    if (*title) {
        if (!(*title)->is_string()) {
            return std::unexpected(args.error("title", "invalid type: expected a string"));
        }
        request.title = (*title)->get<std::string>();
    }
    auto kind = args.optional_value("kind");
    if (!kind) return propagate(kind);
    if (*kind) {
        if (!(*kind)->is_string()) {
            return std::unexpected(args.error("kind", "invalid type: expected a string"));
        }
        // An unknown word is no error here: it becomes info, while a value that is not a string is
        // refused.
        request.kind = parse_message_kind((*kind)->get<std::string>());
    }
    auto buttons = args.optional_value("buttons");
    if (!buttons) return propagate(buttons);
    if (*buttons) {
        auto parsed = parse_message_buttons(**buttons);
        if (!parsed) {
            return std::unexpected(args.error("buttons", parsed.error().message()));
        }
        request.buttons = std::move(*parsed);
    }
    // The callback owns a copy of the responder and holds no reference to `call`, so it can run
    // after this function has returned.
    services.dialogs().show_message(std::move(request), [responder = call.responder](host::MessageAnswer answer) {
        responder.respond(InvokeResponse::json(answer.text()));
    });
    return Answer::through_responder();
}

CommandResult open_command(const Services& services, CommandCall& call) {
    ArgReader args(call);
    auto value = args.value("options");
    if (!value) return propagate(value);
    auto common = parse_common(*value);
    // Each step runs only if the one before it succeeded; a skipped one holds false, not an error.
    // With `multiple` set to "yes", `common` is good, `multiple` fails and `directory` is skipped,
    // so the loop below meets one error at most.
    auto multiple = common ? optional_flag(*value, "multiple") : Result<bool>(false);
    auto directory = common && multiple ? optional_flag(*value, "directory") : Result<bool>(false);
    for (const Error* error : {common ? nullptr : &common.error(), multiple ? nullptr : &multiple.error(),
                               directory ? nullptr : &directory.error()}) {
        if (error != nullptr) {
            return std::unexpected(args.error("options", error->message()));
        }
    }
    host::OpenDialogRequest request{std::move(common->title),        std::move(common->filters), *multiple, *directory,
                                    std::move(common->default_path), call.caller.window_label};
    // Read before the request is moved away; the callback needs it to choose the shape of the
    // answer.
    const bool many = request.multiple;
    services.dialogs().show_open(
        std::move(request), [responder = call.responder, many](std::vector<std::string> paths) {
            // No picks give null, even when several were allowed, so the page never gets an empty
            // array. This test also keeps front() off an empty vector.
            if (paths.empty()) return void(responder.respond(InvokeResponse::json(nullptr)));
            // One pick is a string, several an array, even with one element.
            responder.respond(many ? InvokeResponse::json(paths) : InvokeResponse::json(paths.front()));
        });
    return Answer::through_responder();
}

// Flags such as `multiple` are not read here, so their type is not checked; the answer is one path
// or null.
CommandResult save_command(const Services& services, CommandCall& call) {
    ArgReader args(call);
    auto value = args.value("options");
    if (!value) return propagate(value);
    auto common = parse_common(*value);
    if (!common) {
        return std::unexpected(args.error("options", common.error().message()));
    }
    host::SaveDialogRequest request{std::move(common->title), std::move(common->filters),
                                    std::move(common->default_path), call.caller.window_label};
    services.dialogs().show_save(std::move(request), [responder = call.responder](std::optional<std::string> path) {
        responder.respond(path ? InvokeResponse::json(*path) : InvokeResponse::json(nullptr));
    });
    return Answer::through_responder();
}

}  // namespace

host::MessageKind parse_message_kind(std::string_view text) {
    std::string lower(text);
    // tolower takes an int that must fit unsigned char or be EOF, so the lambda's parameter type
    // keeps bytes above 127 valid.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "warning") return host::MessageKind::warning;
    if (lower == "error") return host::MessageKind::error;
    return host::MessageKind::info;
}

// Sets without labels come as a string, sets with labels as an object with one key. {"OkCustom":
// "Go"} gives OkCustom holding Go. The plain string "OkCustom" and the object {"Ok": null} are
// both unknown variants, and an empty object or one with two keys gets the last error.
Result<host::MessageButtons> parse_message_buttons(const nlohmann::json& value) {
    using B = host::MessageButtons;
    if (value.is_string()) {
        const auto name = value.get<std::string>();
        if (name == "Ok") return B{B::Ok{}};
        if (name == "OkCancel") return B{B::OkCancel{}};
        if (name == "YesNo") return B{B::YesNo{}};
        if (name == "YesNoCancel") return B{B::YesNoCancel{}};
        return fail("unknown variant `" + name +
                    "`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, "
                    "`YesNoCancelCustom`");
    }
    if (value.is_object() && value.size() == 1) {
        // Key and value straight from the object's iterator: a binding to
        // the element of a temporary items() range outlives that range.
        const auto first = value.begin();
        const std::string& name = first.key();
        const nlohmann::json& inner = first.value();
        if (name == "OkCustom") {
            if (!inner.is_string()) return fail("invalid type: expected a string for `OkCustom`");
            return B{B::OkCustom{inner.get<std::string>()}};
        }
        if (name == "OkCancelCustom") {
            auto labels = string_array(inner, 2);
            if (!labels) return propagate(labels);
            return B{B::OkCancelCustom{(*labels)[0], (*labels)[1]}};
        }
        if (name == "YesNoCancelCustom") {
            auto labels = string_array(inner, 3);
            if (!labels) return propagate(labels);
            return B{B::YesNoCancelCustom{(*labels)[0], (*labels)[1], (*labels)[2]}};
        }
        return fail("unknown variant `" + name +
                    "`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, "
                    "`YesNoCancelCustom`");
    }
    return fail("invalid type: expected a button set");
}

// Each command holds its own share of `services`, so they stay alive as long as the commands do.
Facility dialog_facility(std::shared_ptr<const Services> services) {
    Facility facility;
    facility.name = "dialog";
    facility.permission_key = "dialog";
    facility.script = std::string(scripts::dialog_facility());
    facility.commands.emplace("message", [services](CommandCall& call) { return message_command(*services, call); });
    facility.commands.emplace("open", [services](CommandCall& call) { return open_command(*services, call); });
    facility.commands.emplace("save", [services](CommandCall& call) { return save_command(*services, call); });
    return facility;
}

// On the main thread this would block the very thread that has to run the queued work, so it would
// never return.
host::MessageAnswer show_and_wait(const PostToMain& post, std::shared_ptr<const Services> services,
                                  host::MessageDialogRequest request) {
    // A one-shot rendezvous: the dialog answers on the main thread, this
    // thread waits. If the loop ends first the promise is dropped, which
    // reads as Cancel.
    auto promise = std::make_shared<std::promise<host::MessageAnswer>>();
    auto answer = promise->get_future();
    // std::function needs a copyable closure and std::promise cannot be copied, hence the shared
    // pointer. The closure is mutable because it moves the request out, so it is good for one run.
    const bool queued = post([promise, services = std::move(services), request = std::move(request)]() mutable {
        services->dialogs().show_message(std::move(request),
                                         [promise](host::MessageAnswer a) { promise->set_value(std::move(a)); });
    });
    // Nothing was queued, so no one would fulfil the promise and waiting would not end.
    if (!queued) return {};
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return {};  // broken promise: the dialog never answered
    }
}

bool ask_yes_no(const PostToMain& post, std::shared_ptr<const Services> services, host::MessageDialogRequest request) {
    // Copied before the request is moved, because is_yes needs the button set to judge the answer.
    const host::MessageButtons buttons = request.buttons;
    return host::is_yes(show_and_wait(post, std::move(services), std::move(request)), buttons);
}

}  // namespace varnel::bridge
