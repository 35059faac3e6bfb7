// The two transports by which calls reach the dispatcher: the IPC endpoint
// (HTTP) and the message channel.

#include <algorithm>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/bridge_names.hpp"
#include "bridge/script_writer.hpp"
#include "bridge/text_util.hpp"
#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace varnel::bridge {

namespace {

// Appends without looking for earlier entries, so it runs once per reply. A page's own origin
// differs from the endpoint's, so the browser hides the reply from the page without the first
// field, and hides the response-kind header from its script without the second.
void add_cors(HeaderList& headers) {
    headers.emplace_back("Access-Control-Allow-Origin", "*");
    headers.emplace_back("Access-Control-Expose-Headers", std::string(names::response_header));
}

// For requests refused before dispatch. Unlike http_answer() it sets no response-kind header; the
// reason travels as the plain text body.
HttpReply plain_reply(int status, std::string text) {
    HttpReply reply{status, {{"Content-Type", "text/plain"}}, std::move(text)};
    add_cors(reply.headers);
    return reply;
}

// The characters HTTP allows in a token. The ranges are spelled out, so the result does not depend
// on the locale, and a byte outside ASCII is refused.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Strips only space and tab, the blanks HTTP allows around a field value. The result points into
// the caller's text and lives no longer than it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "type/subtype" as written, parameters and blanks dropped; nothing when the
// text is not a media type. A view: every page call comes through here, and
// the two types it is compared with are longer than a short string's room.
std::optional<std::string_view> media_type_essence(std::string_view text) {
    // Without a ";" find() gives npos and substr() keeps the whole text. "application/json;
    // charset=utf-8" becomes "application/json".
    const auto essence = trim(text.substr(0, text.find(';')));
    const auto slash = essence.find('/');
    // Both halves must be non-empty: "json", "/json" and "text/" all fail here.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return std::nullopt;
    // Only the first slash is skipped. A second one is not a token character, so "a/b/c" is
    // refused by the same test.
    for (std::size_t i = 0; i < essence.size(); ++i) {
        if (i != slash && !is_token_char(essence[i])) return std::nullopt;
    }
    return essence;
}

// The path of "scheme://authority/path?query" without its leading "/".
std::string_view request_path(std::string_view url) {
    auto scheme_end = url.find("://");
    std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    rest.remove_prefix(slash + 1);
    return rest.substr(0, rest.find_first_of("?#"));
}

std::string header_missing(std::string_view name) { return "missing " + std::string(name) + " header"; }

const std::string capitalised_prefix = "Varnel";

// The first of each field a call reads, found in one pass over the list.
struct CallHeaders {
    // These point at the strings inside the list given to the constructor, so that list must
    // outlive this object. Null means the request did not carry the field.
    const std::string* content_type = nullptr;
    const std::string* invoke_key = nullptr;
    const std::string* origin = nullptr;
    const std::string* callback = nullptr;
    const std::string* error = nullptr;

    explicit CallHeaders(const HeaderList& headers) {
        // Pairs each field name with the address of the member that receives it, so another header
        // needs one member and one row here.
        const std::pair<std::string_view, const std::string**> wanted[] = {
            {"Content-Type", &content_type},     {names::invoke_key_header, &invoke_key}, {"Origin", &origin},
            {names::callback_header, &callback}, {names::error_header, &error},
        };
        for (const auto& [name, value] : headers) {
            for (const auto& [field, slot] : wanted) {
                // The null test keeps the first of several equal fields; later duplicates are
                // ignored. Names compare without case, as HTTP requires, so "origin" fills the
                // Origin slot.
                if (*slot == nullptr && ascii::equals_ignoring_case(name, field)) *slot = &value;
            }
        }
    }
};

// `name` is the full header name, used when the header is absent; `role` is the short word for the
// two messages about a bad value.
Result<std::uint32_t> read_id_header(const std::string* value, std::string_view name, std::string_view role) {
    if (!value) return fail(header_missing(name));
    if (!is_visible_text(*value))
        return fail(capitalised_prefix + " " + std::string(role) + " header value must be a string");
    auto id = parse_u32(*value);
    if (!id) return fail(capitalised_prefix + " " + std::string(role) + " header value must be a numeric string");
    return *id;
}

// Turns an HTTP request into the form dispatch() takes. The first failing check decides the error
// text. On success the body and headers have been moved out of `http`, so the caller must not read
// them afterwards. The origin parser is passed in because Bridge::parse_origin() is private and
// out of reach for a free function.
template <typename ParseOrigin>
Result<InvokeRequest> build_request(HttpRequest& http, const ParseOrigin& parse_origin) {
    InvokeRequest request;
    request.command = percent_decode_lossy(request_path(http.url));

    const CallHeaders fields(http.headers);
    // A request without a Content-Type counts as raw bytes. A header that is present but malformed
    // is an error and does not fall back to this default.
    std::string_view content_type = "application/octet-stream";
    if (const auto* header = fields.content_type) {
        auto essence = media_type_essence(*header);
        if (!essence) return fail("unknown content type");
        content_type = *essence;
    }

    const auto* key = fields.invoke_key;
    if (!key) return fail(header_missing(names::invoke_key_header));
    if (!is_visible_text(*key)) return fail(capitalised_prefix + " invoke key header value must be a string");
    request.invoke_key = *key;

    const auto* origin = fields.origin;
    if (!origin) return fail("missing Origin header");
    if (!is_visible_text(*origin)) return fail("Origin header value must be a string");
    auto origin_url = parse_origin(*origin);
    if (!origin_url) return fail("Origin header is not a valid URL");
    request.origin = std::move(*origin_url);

    auto callback = read_id_header(fields.callback, names::callback_header, "callback");
    if (!callback) return propagate(callback);
    request.callback = *callback;
    auto error = read_id_header(fields.error, names::error_header, "error");
    if (!error) return propagate(error);
    request.error = *error;

    if (ascii::equals_ignoring_case(content_type, "application/octet-stream")) {
        request.body = RawBytes{std::move(http.body)};
    } else if (ascii::equals_ignoring_case(content_type, "application/json")) {
        // Empty text is not valid JSON, so a call without arguments would fail in the parser; it
        // is read as {} instead.
        if (http.body.empty()) {
            request.body = nlohmann::json::object();
        } else {
            auto body = parse_json(http.body);
            if (!body) return propagate(body);
            request.body = std::move(*body);
        }
    } else {
        // The type is lowered for the message only, and its parameters are already gone:
        // "Text/Plain; charset=utf-8" is reported as "content type text/plain is not implemented".
        std::string lower(content_type);
        std::ranges::transform(lower, lower.begin(), ascii::to_lower);
        return fail("content type " + lower + " is not implemented");
    }
    // Moved last, because `fields` and `content_type` refer to strings in this list.
    request.headers = std::move(http.headers);
    return request;
}

}  // namespace

// A cache with one entry. The lock covers lookup, parse and store, so text and URL always belong
// together. Callers share ownership, so a URL already handed out stays valid when another origin
// replaces the entry.
Result<std::shared_ptr<const Url>> Bridge::parse_origin(std::string_view text) {
    std::lock_guard lock(m_origin_mutex);
    // The pointer is tested too: before the first good parse the stored text is empty, and an
    // empty origin would otherwise match it and return a null URL as success.
    if (m_origin_url && text == m_origin_text) return m_origin_url;
    auto url = Url::parse(text);
    // A failed parse returns before the entry is touched, so one bad origin does not evict the
    // good one.
    if (!url) return propagate(url);
    m_origin_text = text;
    m_origin_url = std::make_shared<const Url>(std::move(*url));
    return m_origin_url;
}

HttpReply http_answer(InvokeResponse response) {
    HttpReply reply;
    // A failed command is also sent with 200. The page tells the outcomes apart by the
    // response-kind header, "ok" or "error"; other statuses are for requests that never reached a
    // command.
    reply.status = 200;
    // Room for the CORS pair too: growing the list moved every field.
    reply.headers.reserve(4);
    std::string_view content_type = "application/json";
    std::string_view kind = "ok";
    if (auto* json = std::get_if<InvokeResponse::Json>(&response.value)) {
        reply.body = std::move(json->text);
    } else if (auto* raw = std::get_if<RawBytes>(&response.value)) {
        content_type = "application/octet-stream";
        reply.body = std::move(raw->bytes);
    } else {
        // The content type stays "application/json" here, since the failure value is written as
        // JSON text.
        kind = "error";
        reply.body = ScriptWriter::json_literal(std::get<InvokeResponse::Failure>(response.value).value);
    }
    reply.headers.emplace_back("Content-Type", content_type);
    reply.headers.emplace_back(names::response_header, kind);
    add_cors(reply.headers);
    return reply;
}

// Every path that returns early answers through `respond` exactly once; otherwise the responder
// given to dispatch() takes it over. The order matters: the preflight is settled first, and the
// key is compared before anything is dispatched.
void Bridge::handle_ipc_request(HttpRequest request, const host::Caller& caller, host::HttpResponder respond) {
    // A browser's preflight carries the names of the custom headers but not their values, so it
    // has no key or callback ids to check and must be answered before those checks.
    if (request.method == "OPTIONS") {
        HttpReply reply{200, {{"Access-Control-Allow-Headers", "*"}}, {}};
        add_cors(reply.headers);
        respond(std::move(reply));
        return;
    }
    if (request.method != "POST") {
        respond(plain_reply(405, "only POST and OPTIONS are allowed"));
        return;
    }
    if (!m_host.has_webview(caller.webview_label)) {
        respond(plain_reply(500, "failed to acquire webview reference"));
        return;
    }
    // The lambda runs only during this call. Afterwards `request` may have lost its body and
    // headers, so the code below reads `invoke` alone.
    auto invoke = build_request(request, [this](std::string_view text) { return parse_origin(text); });
    if (!invoke) {
        respond(plain_reply(500, invoke.error().message()));
        return;
    }
    if (!key_accepted(invoke->invoke_key)) {
        // The call is dropped, but the request itself still ends: 204 with
        // no response-kind header, which the page's sender takes as "no
        // answer" and leaves every callback alone, exactly as a dropped
        // message. Failing the request instead would make the page give up
        // the HTTP transport, and an unanswered one would stay open forever.
        HttpReply dropped{204, {}, {}};
        add_cors(dropped.headers);
        respond(std::move(dropped));
        return;
    }
    // The answer may come after this function has returned, so the responder owns `respond` and
    // refers to nothing on this stack.
    dispatch(std::move(*invoke), caller, Responder([respond = std::move(respond)](InvokeResponse response) {
                 respond(http_answer(std::move(response)));
             }));
}

namespace {

// A call read from a posted message, with the page's report that the HTTP transport is blocked.
// The flag affects only how the answer travels back, so it stays outside the request.
struct MessageCall {
    InvokeRequest request;
    bool custom_protocol_ipc_blocked = false;
};

Result<std::uint32_t> message_id(const nlohmann::json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end()) return fail(std::string("missing field `") + key + "`");
    // The type is tested first because get() throws on a string. 4294967295 passes; 4294967296,
    // -1, 1.5 and "7" fall through to the error below.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xFFFFFFFFu) return it->get<std::uint32_t>();
    return fail(std::string("invalid value for `") + key + "`: " + it->dump() + ", expected u32");
}

// Reads the message form of a call into the same request that build_request() makes from HTTP,
// except for the origin, which handle_message() fills in. The first missing or mistyped field
// decides the error; unknown fields are ignored.
Result<MessageCall> parse_message(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return propagate(parsed);
    nlohmann::json& message = *parsed;
    if (!message.is_object())
        return fail("invalid type: " + std::string(message.type_name()) + ", expected a call message object");
    MessageCall call;
    auto cmd = message.find("cmd");
    if (cmd == message.end()) return fail("missing field `cmd`");
    if (!cmd->is_string())
        return fail("invalid type: " + std::string(cmd->type_name()) + " for `cmd`, expected a string");
    call.request.command = cmd->get<std::string>();
    auto callback = message_id(message, "callback");
    if (!callback) return propagate(callback);
    auto error = message_id(message, "error");
    if (!error) return propagate(error);
    call.request.callback = *callback;
    call.request.error = *error;
    auto key = message.find(names::invoke_key_field);
    if (key == message.end()) return fail("missing field `" + std::string(names::invoke_key_field) + "`");
    if (!key->is_string())
        return fail("invalid type: " + std::string(key->type_name()) + " for `" + std::string(names::invoke_key_field) +
                    "`, expected a string");
    call.request.invoke_key = key->get<std::string>();
    auto payload = message.find("payload");
    // An absent payload becomes JSON null, whereas an empty JSON body at the endpoint becomes an
    // empty object.
    call.request.body = payload == message.end() ? nlohmann::json() : std::move(*payload);
    auto options = message.find("options");
    // Null counts as absent for `options`, and likewise for `headers` and the blocked flag inside
    // it; any other wrong type is an error.
    if (options != message.end() && !options->is_null()) {
        if (!options->is_object())
            return fail("invalid type: " + std::string(options->type_name()) + " for `options`, expected an object");
        auto headers = options->find("headers");
        if (headers != options->end() && !headers->is_null()) {
            if (!headers->is_object())
                return fail("invalid type: " + std::string(headers->type_name()) +
                            " for `headers`, expected an object");
            for (const auto& [name, value] : headers->items()) {
                if (!value.is_string())
                    return fail("invalid type: " + std::string(value.type_name()) + " for header `" + name +
                                "`, expected a string");
                call.request.headers.emplace_back(name, value.get<std::string>());
            }
        }
        auto blocked = options->find("customProtocolIpcBlocked");
        if (blocked != options->end() && !blocked->is_null()) {
            if (!blocked->is_boolean())
                return fail("invalid type: " + std::string(blocked->type_name()) +
                            " for `customProtocolIpcBlocked`, expected a boolean");
            call.custom_protocol_ipc_blocked = blocked->get<bool>();
        }
    }
    return call;
}

}  // namespace

void Bridge::handle_message(std::string_view text, const host::Caller& caller) {
    auto call = parse_message(text);
    if (!call) {
        // Without a parsed message there is no error callback id to rely on, so the reason goes to
        // the page's console.
        m_host.eval(caller.webview_label, ScriptWriter::console_error(call.error().message()));
        return;
    }
    // The key comes first: a caller without it learns nothing, not even
    // whether its document URL could be read.
    if (!key_accepted(call->request.invoke_key)) return;
    // Both ids are copied out now, because the request is moved into dispatch() while the sink
    // still needs them.
    const std::uint32_t success = call->request.callback;
    const std::uint32_t error = call->request.error;
    // Every call of a page comes from the same document URL: its one parse
    // is shared, as the endpoint shares the Origin's.
    auto origin = parse_origin(caller.url);
    if (!origin) {
        // The engine reported a document URL we cannot read; the call cannot
        // be classified, so it is refused rather than guessed.
        m_host.eval(caller.webview_label,
                    ScriptWriter::run_callback(error, ScriptWriter::json_literal("document URL is not a valid URL")));
        return;
    }
    call->request.origin = std::move(*origin);
    // The fetch command is itself how a page collects a queued answer. Its own answer must go
    // inline, or it could be queued in turn and need another fetch. A page that reported the HTTP
    // transport as blocked gets everything inline too.
    const bool channel_capable =
        call->request.command != names::channel_fetch_command && !call->custom_protocol_ipc_blocked;

    // Runs when the command answers, possibly later and on another thread, so it holds copies of
    // the label and ids. `this` stays valid because the Bridge outlives its responders.
    auto sink = [this, webview = caller.webview_label, success, error, channel_capable](InvokeResponse response) {
        std::string script;
        if (auto* failure = std::get_if<InvokeResponse::Failure>(&response.value)) {
            script = ScriptWriter::run_callback(
                error, ScriptWriter::value_expression(ScriptWriter::json_literal(failure->value)));
        } else if (auto* json = std::get_if<InvokeResponse::Json>(&response.value)) {
            // Looks only at the first character of the text: {"a":1} and [1,2] may go through the
            // queue, while 42, "text" and null are written straight into the callback script.
            const bool structured = !json->text.empty() && (json->text.front() == '{' || json->text.front() == '[');
            if (channel_capable && structured)
                script = ScriptWriter::deliver(m_queue, webview, success, std::move(*json), std::nullopt);
            else
                script = ScriptWriter::run_callback(success, ScriptWriter::value_expression(json->text));
        } else {
            auto& raw = std::get<RawBytes>(response.value);
            // Raw bytes have no inline JSON form, so without the queue they are spelled out as an
            // array in the script.
            if (channel_capable)
                script = ScriptWriter::deliver(m_queue, webview, success, std::move(raw), std::nullopt);
            else
                script = ScriptWriter::run_callback(success, ScriptWriter::bytes_array(raw.bytes));
        }
        m_host.eval(webview, std::move(script));
    };
    dispatch(std::move(call->request), caller, Responder(std::move(sink)));
}

}  // namespace varnel::bridge
