/*
 * Decides which page listeners an event reaches. Each listener is stored under its web view and
 * event name together with a DeliveryTarget, and an emit walks the table, tests every target for
 * that event and hands each web view the ids that match. The table guards its nested lists with
 * one mutex; targets are plain values that are parsed from and written to JSON.
 */
#include "bridge/events.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "bridge/text_util.hpp"
#include "bridge/unicode_alnum.hpp"
#include "common/utf8.hpp"

namespace varnel::bridge {

namespace {

struct KindName {
    DeliveryTarget::Kind kind;
    std::string_view name;
    bool labelled;
};

// Used in both directions, by from_json and to_json, so the spelling is the same each way. Every
// Kind needs a row, because kind_name dereferences the search result without checking it. A new
// kind also has to be added to the error text in from_json.
constexpr std::array<KindName, 6> kind_names{{
    {DeliveryTarget::Kind::any, "Any", false},
    {DeliveryTarget::Kind::any_label, "AnyLabel", true},
    {DeliveryTarget::Kind::app, "App", false},
    {DeliveryTarget::Kind::window, "Window", true},
    {DeliveryTarget::Kind::webview, "Webview", true},
    {DeliveryTarget::Kind::webview_window, "WebviewWindow", true},
}};

const KindName& kind_name(DeliveryTarget::Kind kind) { return *std::ranges::find(kind_names, kind, &KindName::kind); }

}  // namespace

// Accepts letters and digits of any script plus "-", "/", ":" and "_". "user:logged-in" passes, "a
// b" and "a.b" do not, and text that cannot be decoded fails. An empty name has no character to
// refuse and passes.
bool is_valid_event_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        auto c = next_code_point(name, i);
        if (!c) return false;
        if (*c == '-' || *c == '/' || *c == ':' || *c == '_') continue;
        if (!is_unicode_alnum(*c)) return false;
    }
    return true;
}

Result<DeliveryTarget> DeliveryTarget::from_json(const nlohmann::json& value) {
    if (!value.is_object())
        return fail("invalid type: " + std::string(value.type_name()) + ", expected a delivery target object");
    auto kind_it = value.find("kind");
    if (kind_it == value.end()) return fail("missing field `kind`");
    if (!kind_it->is_string())
        return fail("invalid type: " + std::string(kind_it->type_name()) + ", expected a string");
    const auto& kind_text = kind_it->get_ref<const std::string&>();
    auto found = std::ranges::find(kind_names, kind_text, &KindName::name);
    if (found == kind_names.end())
        return fail("unknown variant `" + kind_text +
                    "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
    DeliveryTarget target{found->kind, {}};
    // A label sent with "Any" or "App" is ignored, and the target's label stays empty.
    if (found->labelled) {
        auto label_it = value.find("label");
        if (label_it == value.end()) return fail("missing field `label`");
        if (!label_it->is_string())
            return fail("invalid type: " + std::string(label_it->type_name()) + ", expected a string");
        target.label = label_it->get<std::string>();
    }
    return target;
}

nlohmann::json DeliveryTarget::to_json() const {
    const auto& k = kind_name(kind);
    nlohmann::json out{{"kind", k.name}};
    if (k.labelled) out["label"] = label;
    return out;
}

// Called on the listener's target with the target of the emit. An emit without a target, or with
// "Any" on either side, matches. An emit to Window "main" reaches listeners on Window "main" and
// AnyLabel "main", but not Webview "main".
bool DeliveryTarget::accepts(const std::optional<DeliveryTarget>& emit_target) const {
    if (!emit_target || emit_target->kind == Kind::any || kind == Kind::any) return true;
    const auto& wanted = *emit_target;
    switch (wanted.kind) {
    case Kind::any: return true;
    case Kind::app: return kind == Kind::app;
    // Labels are shared across kinds here: AnyLabel "main" reaches window, webview and
    // webview-window listeners named "main".
    case Kind::any_label: return kind != Kind::app && label == wanted.label;
    case Kind::window:
    case Kind::webview:
    case Kind::webview_window: return (kind == wanted.kind || kind == Kind::any_label) && label == wanted.label;
    }
    return false;
}

// Webview and AnyLabel targets do not match, even with the same label.
bool DeliveryTarget::accepts_window_event(std::string_view window_label) const {
    if (kind == Kind::any) return true;
    return (kind == Kind::window || kind == Kind::webview_window) && label == window_label;
}

// Creates the web view and event entries on first use. Ids are not checked for duplicates: adding
// one twice keeps two listeners, and remove then erases both.
void ListenerTable::add(std::string_view webview, std::string_view event, std::uint32_t id, DeliveryTarget target) {
    std::lock_guard lock(m_mutex);
    auto wv = std::ranges::find(m_webviews, webview, &WebviewListeners::webview);
    // Inserting may reallocate the vector, so the iterator is replaced by the one insert returns.
    if (wv == m_webviews.end()) wv = m_webviews.insert(wv, WebviewListeners{std::string(webview), {}});
    auto ev = std::ranges::find(wv->events, event, &EventListeners::event);
    if (ev == wv->events.end()) ev = wv->events.insert(ev, EventListeners{std::string(event), {}});
    ev->listeners.push_back({id, std::move(target)});
}

void ListenerTable::remove(std::string_view webview, std::string_view event, std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto wv = std::ranges::find(m_webviews, webview, &WebviewListeners::webview);
    if (wv == m_webviews.end()) return;
    auto ev = std::ranges::find(wv->events, event, &EventListeners::event);
    if (ev == wv->events.end()) return;
    std::erase_if(ev->listeners, [id](const Listener& l) { return l.id == id; });
    // An event without listeners must not keep receiving emit scripts.
    if (ev->listeners.empty()) wv->events.erase(ev);
}

void ListenerTable::forget_webview(std::string_view webview) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_webviews, [&](const WebviewListeners& w) { return w.webview == webview; });
}

// Both callbacks run with the mutex held and must not add or remove listeners, since that would
// change the vectors being walked.
void ListenerTable::for_each_recipient(std::string_view event, const Accepts& accepts, const Deliver& deliver) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::uint32_t> ids;
    for (const auto& wv : m_webviews) {
        auto ev = std::ranges::find(wv.events, event, &EventListeners::event);
        if (ev == wv.events.end() || ev->listeners.empty()) continue;
        ids.clear();
        for (const auto& l : ev->listeners)
            if (accepts(l.target)) ids.push_back(l.id);
        // Called even when no target accepted and the list is empty. The buffer is reused for the
        // next web view, so a reference to it must not be kept.
        deliver(wv.webview, ids);
    }
}

// Counts only listeners tied to this window by label; one of kind Any does not count, though
// accepts_window_event would match it.
bool ListenerTable::has_window_listener(std::string_view event, std::string_view window_label) const {
    std::lock_guard lock(m_mutex);
    for (const auto& wv : m_webviews) {
        auto ev = std::ranges::find(wv.events, event, &EventListeners::event);
        if (ev == wv.events.end()) continue;
        for (const auto& l : ev->listeners) {
            const auto kind = l.target.kind;
            if ((kind == DeliveryTarget::Kind::window || kind == DeliveryTarget::Kind::webview_window) &&
                l.target.label == window_label)
                return true;
        }
    }
    return false;
}

}  // namespace varnel::bridge
