/*
 * Turns the text of a JSON configuration into an AppConfig, or into an error that says which field
 * is wrong. AppConfig::parse walks the document section by section and gives each one a
 * FieldReader, whose typed reads write straight into the result and leave the default where a key
 * is not set. A reader only records a problem, so the code that made it has to check ok() before
 * it relies on the values. Entries of the window list go through parse_window, and the updater's
 * settings through UpdateSettings::from_json.
 */
#include "config/app_config.hpp"

#include <algorithm>

namespace varnel {

namespace {

using json = nlohmann::json;

// Gives all field errors one shape, for example "invalid configuration: version: missing".
std::string config_error(const std::string& where, const std::string& problem) {
    return "invalid configuration: " + where + ": " + problem;
}

// Reads typed fields of one JSON object; the first problem wins and names
// the field's path, so a broken build configuration is easy to locate.
class FieldReader {
public:
    // Holds a reference to `object`, not a copy, so the JSON value must outlive the reader.
    FieldReader(const json& object, std::string path) : m_object(object), m_path(std::move(path)) {}

    [[nodiscard]] bool ok() const { return !m_error; }
    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }

    // The top-level reader has an empty path and yields "version" alone; a reader at
    // "app.windows[0]" yields "app.windows[0].width".
    std::string where(std::string_view key) const {
        return m_path.empty() ? std::string(key) : m_path + "." + std::string(key);
    }

    // Treats an absent key, an explicit null and a parent that is not an object alike: nothing is
    // set, and the typed reads below keep the default without an error. A section that must be an
    // object therefore needs its own is_object() check. The pointer leads into the JSON the reader
    // refers to.
    const json* find(std::string_view key) {
        if (!m_object.is_object()) return nullptr;
        auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null()) return nullptr;
        return &*it;
    }

    void flag(std::string_view key, bool& out) {
        if (const json* v = find(key)) {
            if (!v->is_boolean()) return set_error(key, "expected true or false");
            out = v->get<bool>();
        }
    }
    void optional_flag(std::string_view key, std::optional<bool>& out) {
        if (const json* v = find(key)) {
            if (!v->is_boolean()) return set_error(key, "expected true or false");
            out = v->get<bool>();
        }
    }
    void text(std::string_view key, std::string& out) {
        if (const json* v = find(key)) {
            if (!v->is_string()) return set_error(key, "expected a string");
            out = v->get<std::string>();
        }
    }
    void optional_text(std::string_view key, std::optional<std::string>& out) {
        if (const json* v = find(key)) {
            if (!v->is_string()) return set_error(key, "expected a string");
            out = v->get<std::string>();
        }
    }
    // Goes through optional_number so that `out` keeps its default when the key is absent or has
    // the wrong type. Whole numbers are accepted too and become doubles.
    void number(std::string_view key, double& out) {
        std::optional<double> value;
        optional_number(key, value);
        if (value) out = *value;
    }
    void optional_number(std::string_view key, std::optional<double>& out) {
        if (const json* v = find(key)) {
            if (!v->is_number()) return set_error(key, "expected a number");
            out = v->get<double>();
        }
    }
    void text_list(std::string_view key, std::vector<std::string>& out) {
        if (const json* v = find(key)) {
            if (!v->is_array()) return set_error(key, "expected an array of strings");
            // A list that is present replaces the default instead of adding to it, and an empty
            // array empties it. If a later item is not a string, the items before it stay in
            // `out`, so the list is usable only when ok() holds.
            out.clear();
            for (const auto& item : *v) {
                if (!item.is_string()) return set_error(key, "expected an array of strings");
                out.push_back(item.get<std::string>());
            }
        }
    }
    void set_error(std::string_view key, const std::string& problem) {
        // Later problems are dropped, which lets a caller read many fields in a row and check once
        // at the end.
        if (!m_error) m_error = config_error(where(key), problem);
    }

private:
    const json& m_object;
    std::string m_path;
    std::optional<std::string> m_error;
};

// Sorts the text into app page, external or custom URL. Only an absolute URL is parsed, so `url`
// is not filled for an app page and just `text` describes it.
Result<WindowUrl> parse_window_url(const std::string& text) {
    WindowUrl out;
    out.text = text;
    // An absolute URL is external (http/https) or on a private scheme; any
    // other text names one of the application's own pages.
    const bool looks_absolute = [&] {
        const auto colon = text.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                   c == '.';
        });
    }();
    if (!looks_absolute) {
        out.kind = WindowUrl::Kind::app;
        return out;
    }
    auto url = Url::parse(text);
    if (!url) return propagate(url);
    out.kind =
        (url->scheme() == "http" || url->scheme() == "https") ? WindowUrl::Kind::external : WindowUrl::Kind::custom;
    out.url = std::move(*url);
    return out;
}

// Reads one entry of the window list over WindowConfig's defaults. `path` is the entry's place in
// the document and serves only for error texts. Plain fields come first, then those that need a
// check of their own, and the URL last.
Result<WindowConfig> parse_window(const json& value, const std::string& path) {
    if (!value.is_object()) return fail(config_error(path, "expected an object"));
    WindowConfig w;
    FieldReader r(value, path);
    r.text("label", w.label);
    r.flag("create", w.create);
    // The URL is read as text first and parsed at the end. Starting from the default text means
    // that a window without "url" takes the same way through parse_window_url.
    std::string url_text = w.url.text;
    r.text("url", url_text);
    r.optional_text("userAgent", w.user_agent);
    r.flag("dragDropEnabled", w.drag_drop_enabled);
    r.flag("center", w.center);
    r.optional_number("x", w.x);
    r.optional_number("y", w.y);
    r.number("width", w.width);
    r.number("height", w.height);
    r.optional_number("minWidth", w.min_width);
    r.optional_number("minHeight", w.min_height);
    r.optional_number("maxWidth", w.max_width);
    r.optional_number("maxHeight", w.max_height);
    r.flag("resizable", w.resizable);
    r.flag("maximizable", w.maximizable);
    r.flag("minimizable", w.minimizable);
    r.flag("closable", w.closable);
    r.text("title", w.title);
    r.flag("fullscreen", w.fullscreen);
    r.flag("focus", w.focus);
    r.flag("focusable", w.focusable);
    r.flag("transparent", w.transparent);
    r.flag("maximized", w.maximized);
    r.flag("visible", w.visible);
    r.flag("decorations", w.decorations);
    r.flag("alwaysOnBottom", w.always_on_bottom);
    r.flag("alwaysOnTop", w.always_on_top);
    r.flag("contentProtected", w.content_protected);
    r.flag("skipTaskbar", w.skip_taskbar);
    r.optional_text("windowClassname", w.window_classname);
    r.flag("shadow", w.shadow);
    r.optional_text("additionalBrowserArgs", w.additional_browser_args);
    r.flag("incognito", w.incognito);
    r.optional_text("parent", w.parent);
    r.flag("zoomHotkeysEnabled", w.zoom_hotkeys_enabled);
    r.flag("browserExtensionsEnabled", w.browser_extensions_enabled);
    r.flag("useHttpsScheme", w.use_https_scheme);
    r.optional_flag("devtools", w.devtools);
    r.flag("javascriptDisabled", w.javascript_disabled);
    r.optional_text("dataDirectory", w.data_directory);
    r.flag("allowLinkPreview", w.allow_link_preview);

    if (const json* theme = r.find("theme")) {
        // Compares JSON values, so a theme that is not a string matches neither name and ends in
        // the error branch too.
        if (*theme == "dark") {
            w.theme = Theme::dark;
        } else if (*theme == "light") {
            w.theme = Theme::light;
        } else {
            r.set_error("theme", "expected \"light\" or \"dark\"");
        }
    }
    if (const json* colour = r.find("backgroundColor")) {
        const bool valid = colour->is_array() && (colour->size() == 3 || colour->size() == 4) &&
                           std::all_of(colour->begin(), colour->end(), [](const json& c) {
                               // Negative numbers and fractions are not unsigned integers and fail
                               // here. The range check has to come before the narrowing to a byte
                               // below, where 256 would turn into 0.
                               return c.is_number_unsigned() && c.get<std::uint64_t>() <= 255;
                           });
        if (!valid) {
            r.set_error("backgroundColor", "expected [red, green, blue] or [red, green, blue, alpha] of 0 to 255");
        } else {
            auto channel = [&](std::size_t i) { return static_cast<std::uint8_t>((*colour)[i].get<std::uint64_t>()); };
            // Three channels mean an opaque colour: [10, 20, 30] becomes 10, 20, 30 with alpha
            // 255.
            w.background_color =
                Rgba{channel(0), channel(1), channel(2), colour->size() == 4 ? channel(3) : std::uint8_t{255}};
        }
    }
    if (const json* proxy = r.find("proxyUrl")) {
        if (!proxy->is_string()) {
            r.set_error("proxyUrl", "expected a string");
        } else if (auto url = Url::parse(proxy->get<std::string>()); !url) {
            r.set_error("proxyUrl", url.error().message());
        } else {
            w.proxy_url = std::move(*url);
        }
    }
    if (const json* id = r.find("dataStoreIdentifier")) {
        // The length check also keeps the copying loop below within the array.
        const bool valid = id->is_array() && id->size() == 16 && std::all_of(id->begin(), id->end(), [](const json& b) {
                               return b.is_number_unsigned() && b.get<std::uint64_t>() <= 255;
                           });
        if (!valid) {
            r.set_error("dataStoreIdentifier", "expected an array of 16 bytes");
        } else {
            std::array<std::uint8_t, 16> bytes{};
            for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>((*id)[i].get<std::uint64_t>());
            w.data_store_identifier = bytes;
        }
    }
    // The one check for all reads above; it reports the problem met first in reading order, not in
    // document order.
    if (!r.ok()) return fail(*r.error());

    auto url = parse_window_url(url_text);
    if (!url) return fail(config_error(r.where("url"), url.error().message()));
    w.url = std::move(*url);
    return w;
}

}  // namespace

// Reads the updater's section and returns either complete settings or the first error.
// AppConfig::parse also calls it, just to validate that section.
Result<UpdateSettings> UpdateSettings::from_json(const nlohmann::json& value) {
    const std::string path = "facilities.updater";
    if (!value.is_object()) return fail(config_error(path, "expected an object"));
    UpdateSettings s;
    FieldReader r(value, path);
    std::vector<std::string> endpoints;
    r.text_list("endpoints", endpoints);
    r.text("pubkey", s.pubkey);
    r.flag("dangerousInsecureTransportProtocol", s.dangerous_insecure_transport_protocol);
    r.flag("dangerousAcceptInvalidCerts", s.dangerous_accept_invalid_certs);
    r.flag("dangerousAcceptInvalidHostnames", s.dangerous_accept_invalid_hostnames);
    if (!r.ok()) return fail(*r.error());
    // text() accepts an absent key silently, so a required one needs this separate test. It looks
    // only for the key; an empty string passes.
    if (!value.contains("pubkey")) return fail(config_error(path, "missing field `pubkey`"));

    if (const json* windows = r.find("windows")) {
        FieldReader wr(*windows, path + ".windows");
        // Used when "windows" is there but names no mode. Without a "windows" section,
        // install_mode keeps the default of UpdateSettings.
        std::string mode = "passive";
        wr.text("installMode", mode);
        wr.text_list("installerArgs", s.installer_args);
        if (!wr.ok()) return fail(*wr.error());
        if (mode == "passive") {
            s.install_mode = InstallMode::passive;
        } else if (mode == "quiet") {
            s.install_mode = InstallMode::quiet;
        } else if (mode == "basicUi") {
            s.install_mode = InstallMode::basic_ui;
        } else {
            return fail(config_error(path + ".windows.installMode", "expected \"basicUi\", \"quiet\" or \"passive\""));
        }
    }

    // Runs after the flags are read, because the insecure-transport flag decides whether schemes
    // other than https may pass. One bad endpoint rejects the settings as a whole.
    for (const auto& text : endpoints) {
        auto url = Url::parse(text);
        if (!url) return fail(config_error(path + ".endpoints", url.error().message()));
        if (!s.dangerous_insecure_transport_protocol && url->scheme() != "https") {
            return fail(config_error(path, "The configured updater endpoint must use a secure protocol like `https`."));
        }
        s.endpoints.push_back(std::move(*url));
    }
    return s;
}

Result<AppConfig> AppConfig::parse(std::string_view document) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which the
    // next line tests.
    json root = json::parse(document, nullptr, false);
    if (root.is_discarded()) return fail("invalid configuration: the document is not valid JSON");
    if (!root.is_object()) return fail("invalid configuration: the document is not a JSON object");

    AppConfig config;
    FieldReader top(root, "");
    top.text("productName", config.product_name);
    top.text("version", config.version);
    top.text("identifier", config.identifier);
    if (!top.ok()) return fail(*top.error());
    // The reads above do not complain about absent fields, so presence is checked here, and null
    // counts as missing. When several are missing, the first in this list is reported.
    for (const char* required : {"productName", "version", "identifier"}) {
        if (!top.find(required)) return fail(config_error(required, "missing"));
    }

    auto version = SemVer::parse(config.version);
    if (!version) return fail(config_error("version", version.error().message()));

    config.package.name = config.product_name;
    config.package.version_text = config.version;
    config.package.version = *version;
    // The product name stands in as the package name until "package.name" replaces it; that key
    // changes package_name alone, while `name` stays the product name.
    config.package.package_name = config.product_name;
    if (const json* package = top.find("package")) {
        FieldReader r(*package, "package");
        r.text("name", config.package.package_name);
        r.text("authors", config.package.authors);
        r.text("description", config.package.description);
        if (!r.ok()) return fail(*r.error());
    }

    if (const json* build = top.find("build")) {
        FieldReader r(*build, "build");
        r.text("frontendDist", config.frontend_dist);
        if (!r.ok()) return fail(*r.error());
    }
    if (const json* bundle = top.find("bundle")) {
        FieldReader r(*bundle, "bundle");
        r.text_list("icon", config.bundle_icons);
        if (!r.ok()) return fail(*r.error());
    }

    if (const json* app = top.find("app")) {
        FieldReader r(*app, "app");
        if (const json* windows = r.find("windows")) {
            if (!windows->is_array()) return fail(config_error("app.windows", "expected an array"));
            for (std::size_t i = 0; i < windows->size(); ++i) {
                // The index counts from 0, so a bad width in the second window is reported at
                // "app.windows[1].width". The error already carries that path and is passed on
                // unchanged.
                auto window = parse_window((*windows)[i], "app.windows[" + std::to_string(i) + "]");
                if (!window) return propagate(window);
                config.windows.push_back(std::move(*window));
            }
        }
        if (const json* security = r.find("security")) {
            FieldReader s(*security, "app.security");
            s.optional_text("csp", config.security.csp);
            s.optional_text("devCsp", config.security.dev_csp);
            s.flag("freezePrototype", config.security.freeze_prototype);
            // The pattern is only checked, not stored. Leaving it out is the same as writing
            // "brownfield".
            std::string pattern = "brownfield";
            s.text("pattern", pattern);
            if (!s.ok()) return fail(*s.error());
            if (pattern != "brownfield")
                return fail(config_error("app.security.pattern", "only \"brownfield\" is supported"));
        }
    }

    if (const json* facilities = top.find("facilities")) {
        if (!facilities->is_object()) return fail(config_error("facilities", "expected an object"));
        // Re-read the section with key order kept: facilities see their
        // settings exactly as written.
        const auto ordered = nlohmann::ordered_json::parse(document);
        for (const auto& [name, value] : ordered.at("facilities").items()) {
            config.facilities.emplace(name, value);
        }
        // Looks the key up directly instead of through a FieldReader, so an "updater" of null is
        // not taken as absent: from_json refuses it because it is not an object.
        if (auto it = facilities->find("updater"); it != facilities->end()) {
            // The parsed settings are dropped; the call is there so that a bad updater section
            // fails the whole configuration. What is kept is the raw JSON in `facilities`.
            if (auto settings = UpdateSettings::from_json(*it); !settings) return propagate(settings);
        }
    }
    return config;
}

// Null when no window has the label. Parsing does not reject duplicate labels, and the first one
// in document order is found. The pointer leads into `windows`, so it must not be used after that
// list changes or the AppConfig is gone.
const WindowConfig* AppConfig::window(std::string_view label) const {
    auto it = std::ranges::find(windows, label, &WindowConfig::label);
    return it == windows.end() ? nullptr : &*it;
}

}  // namespace varnel
