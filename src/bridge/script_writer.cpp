/*
 * Builds JavaScript source as plain strings; nothing here runs it. Values are turned into literals
 * first and then either put into script templates or concatenated into calls on the page's
 * internals object. Delivery picks between two routes by payload size: small payloads are written
 * into the callback's argument, larger ones are stored in the caller's queue and the script
 * fetches them by id. Apart from that queue, the functions share only the options and the send
 * script rendered at construction.
 */
#include "bridge/script_writer.hpp"

#include <charconv>

#include "bridge/bridge_names.hpp"
#include "bridge/page_scripts.hpp"

namespace varnel::bridge {

namespace {

// The search resumes after the inserted value, so a value that contains its own placeholder is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto pos = text.find(placeholder); pos != std::string::npos; pos = text.find(placeholder, pos + value.size()))
        text.replace(pos, placeholder.size(), value);
}

// Values replace their placeholders as finished JavaScript literals, with strings bringing their
// own quotes. A name that the source does not mention changes nothing.
std::string render(std::string_view source, std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string out(source);
    for (const auto& [name, literal] : values)
        replace_all(out, "__VARNEL_TEMPLATE_" + std::string(name) + "__", literal);
    return out;
}

void append_number(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion always fits and its error code
    // needs no check.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

const std::string internals_prefix = "window." + std::string(names::internals);

}  // namespace

ScriptWriter::ScriptWriter(ScriptOptions options) : m_options(std::move(options)) {
    m_send = render(scripts::send(), {{"invoke_key", json_literal(m_options.invoke_key)},
                                      {"os_name", json_literal(m_options.os_name)},
                                      {"fetch_channel_data_command", json_literal(names::channel_fetch_command)}});
}

// The result's order is the order of injection, with the facility scripts last and in the order
// given. They all carry the name "facility", so a name does not identify a single entry. With
// freeze_prototype off, its entry is left out rather than left empty.
std::vector<std::pair<std::string, std::string>> ScriptWriter::init_scripts(
    std::string_view window_label, std::string_view webview_label, bool use_https_scheme,
    const std::vector<std::string_view>& facility_scripts) const {
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("marker", std::string(scripts::marker()));
    out.emplace_back("send", m_send);
    out.emplace_back("metadata", render(scripts::metadata(), {{"window_label", json_literal(window_label)},
                                                              {"webview_label", json_literal(webview_label)}}));
    if (m_options.freeze_prototype) out.emplace_back("freeze_prototype", std::string(scripts::freeze_prototype()));
    out.emplace_back("pattern", render(scripts::pattern(), {{"pattern", R"({"pattern":"brownfield"})"}}));
    out.emplace_back("ipc", std::string(scripts::ipc()));
    out.emplace_back("core", render(scripts::core(), {{"custom_schemes", m_options.custom_schemes ? "true" : "false"},
                                                      {"http_scheme", use_https_scheme ? "\"https\"" : "\"http\""}}));
    out.emplace_back("event_dispatch", std::string(scripts::event_dispatch()));
    for (auto script : facility_scripts) out.emplace_back("facility", std::string(script));
    return out;
}

std::string ScriptWriter::json_literal(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ScriptWriter::value_expression(std::string_view json_text) {
    // Only text whose first character opens an object or array can be wrapped. Scalars, short
    // texts and text with leading whitespace are returned unchanged, as expressions in their own
    // right.
    const bool structured = !json_text.empty() && (json_text.front() == '{' || json_text.front() == '[');
    if (!structured || json_text.size() <= json_parse_threshold) return std::string(json_text);
    std::string literal;
    literal.reserve(json_text.size() + json_text.size() / 16 + 2);
    literal += '\'';
    for (char c : json_text) {
        switch (c) {
        // The engine removes one level of escaping before JSON.parse sees the text, so a JSON
        // escape such as \n must go in as \\n, and an apostrophe must not close the literal.
        case '\\':
        case '\'':
            literal += '\\';
            literal += c;
            break;
        // Raw line breaks can only be whitespace between JSON tokens; inside
        // a string literal they would end it, so they go in escaped.
        case '\n': literal += "\\n"; break;
        case '\r': literal += "\\r"; break;
        default: literal += c;
        }
    }
    literal += '\'';
    // Measured after escaping and with both quotes, since that is what the engine would load; past
    // the limit the JSON goes out as a plain expression.
    if (literal.size() >= max_literal_size) return std::string(json_text);
    return "JSON.parse(" + literal + ")";
}

std::string ScriptWriter::run_callback(std::uint32_t id, std::string_view expression) {
    std::string out;
    out.reserve(internals_prefix.size() + expression.size() + 32);
    out += internals_prefix;
    out += ".runCallback(";
    append_number(out, id);
    out += ", ";
    out += expression;
    out += ')';
    return out;
}

// Reserves four characters for each byte: up to three digits and a comma.
std::string ScriptWriter::bytes_array(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 4 + 2);
    out += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        // Without the cast, a byte such as 0xFF could be negative where char is signed and widen
        // to a huge number instead of 255.
        append_number(out, static_cast<unsigned char>(bytes[i]));
    }
    out += ']';
    return out;
}

std::string ScriptWriter::console_error(std::string_view text) { return "console.error(" + json_literal(text) + ")"; }

namespace {

// With index 3 the expression 5 becomes "{ message: 5, index: 3 }"; without an index it is passed
// on bare.
std::string channel_message(std::string_view expression, std::optional<std::uint32_t> index) {
    if (!index) return std::string(expression);
    std::string out = "{ message: ";
    out += expression;
    out += ", index: ";
    append_number(out, *index);
    out += " }";
    return out;
}

}  // namespace

// The limits are exclusive: JSON of 8191 bytes is inlined, 8192 bytes is queued. Inlined JSON
// stays below json_parse_threshold, so it needs no pass through value_expression.
std::string ScriptWriter::deliver(ChannelDataQueue& queue, const std::string& webview_label, std::uint32_t callback,
                                  ChannelDataQueue::Payload payload, std::optional<std::uint32_t> index) {
    if (auto* json = std::get_if<InvokeResponse::Json>(&payload); json && json->text.size() < inline_json_limit)
        return run_callback(callback, channel_message(json->text, index));
    // The .buffer at the end hands the callback an ArrayBuffer rather than the typed array.
    if (auto* raw = std::get_if<RawBytes>(&payload); raw && raw->bytes.size() < inline_bytes_limit)
        return run_callback(callback, channel_message("new Uint8Array(" + bytes_array(raw->bytes) + ").buffer", index));

    // The payload is moved only here, after both inline checks have looked at it. The callback
    // then runs when the fetch resolves, which may be after a later inline delivery has run; the
    // index travels with the message so that its place in the sequence is still known.
    const std::uint32_t data_id = queue.push(webview_label, std::move(payload));
    std::string out = internals_prefix + ".invoke(" + json_literal(names::channel_fetch_command) +
                      ", null, { headers: { " + json_literal(names::channel_id_header) + ": \"";
    append_number(out, data_id);
    out += "\" } }).then((response) => ";
    out += run_callback(callback, channel_message("response", index));
    out += ").catch(console.error)";
    return out;
}

// Carries no message, only the end mark and its index, through the same callback as the
// deliveries.
std::string ScriptWriter::channel_end(std::uint32_t callback, std::uint32_t index) {
    std::string value = "{ end: true, index: ";
    append_number(value, index);
    value += " }";
    return run_callback(callback, value);
}

// The listener tables are created on first use and have no prototype, so an event named
// "constructor" is not mistaken for one already present. Every property is configurable, so
// defining the same listener id again replaces its entry instead of throwing. The function wrapper
// keeps root out of the page's globals.
std::string ScriptWriter::listen(std::string_view event, std::uint32_t listener_id, const DeliveryTarget& target,
                                 std::uint32_t handler) {
    std::string out =
        "(function () {\n"
        "  const root = window.__internal_unstable_listeners_object_id__ || (Object.defineProperty(window, "
        "'__internal_unstable_listeners_object_id__', { value: Object.create(null), configurable: true }), "
        "window.__internal_unstable_listeners_object_id__);\n"
        "  if (!root['";
    out += event;
    out += "']) Object.defineProperty(root, '";
    out += event;
    out += "', { value: Object.create(null), configurable: true, enumerable: true });\n  Object.defineProperty(root['";
    out += event;
    out += "'], ";
    append_number(out, listener_id);
    out += ", { value: { target: ";
    out += json_literal(target.to_json());
    out += ", handlerId: ";
    append_number(out, handler);
    out += " }, configurable: true, enumerable: true, writable: true });\n})()";
    return out;
}

// Each lookup is guarded, so the script does nothing when the page has no listener table, no such
// event or no such id.
std::string ScriptWriter::unlisten(std::string_view event, std::uint32_t listener_id) {
    std::string out =
        "(function () {\n"
        "  const all = window.__internal_unstable_listeners_object_id__;\n"
        "  const listeners = all && all['";
    out += event;
    out += "'];\n  const listener = listeners && listeners[";
    append_number(out, listener_id);
    out += "];\n  if (listener) " + internals_prefix + ".unregisterCallback(listener.handlerId);\n})()";
    return out;
}

// A page that has not installed the dispatch function ignores the event. The payload is inserted
// as source text, so it must already be valid JSON: payload 1 for ids 3 and 7 ends in "payload: 1
// }, [3,7]". The reserve allows eleven characters per id, ten digits and a comma.
std::string ScriptWriter::emit(std::string_view event, std::string_view payload_json,
                               std::span<const std::uint32_t> ids) {
    std::string out;
    out.reserve(payload_json.size() + event.size() + ids.size() * 11 + 160);
    out +=
        "(function () { const dispatch = window['__internal_unstable_listeners_function_id__']; if (dispatch) "
        "dispatch({ event: '";
    out += event;
    out += "', payload: ";
    out += payload_json;
    out += " }, [";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ',';
        append_number(out, ids[i]);
    }
    out += "]); })()";
    return out;
}

}  // namespace varnel::bridge
