#pragma once

// The compiled-in configuration. The JSON document chosen at build time is
// embedded in the program and read exactly once at start into AppConfig,
// which is then shared read-only (by const reference) with every subsystem
// for the rest of the run. Nothing here is read from disk or the command line.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/semver.hpp"
#include "common/url.hpp"

namespace varnel {

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { light, dark };

// Where a window's web view starts.
struct WindowUrl {
    enum class Kind {
        external,  // an absolute http(s) URL
        app,       // a path among the application's own pages, e.g. "index.html"
        custom,    // a URL on a private scheme
    };
    Kind kind = Kind::app;
    std::string text = "index.html";
    std::optional<Url> url;  // set for external and custom
};

struct WindowConfig {
    std::string label = "main";
    bool create = true;
    WindowUrl url;
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = "Varnel";
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<Theme> theme;
    bool shadow = true;
    std::optional<std::string> additional_browser_args;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<Url> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Rgba> background_color;
    bool javascript_disabled = false;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    bool allow_link_preview = true;
};

enum class Pattern { brownfield };

struct SecuritySettings {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    Pattern pattern = Pattern::brownfield;
};

enum class InstallMode { basic_ui, quiet, passive };

// The "updater" entry of the facility settings.
struct UpdateSettings {
    std::vector<Url> endpoints;
    std::string pubkey;
    InstallMode install_mode = InstallMode::passive;
    std::vector<std::string> installer_args;
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;

    // Reads the JSON object. Errors name the offending key. An endpoint that
    // is not https is refused unless dangerousInsecureTransportProtocol is on.
    [[nodiscard]] static Result<UpdateSettings> from_json(const nlohmann::json& value);
};

struct PackageIdentity {
    std::string name;
    std::string version_text;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecuritySettings security;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    // Facility name -> its settings, exactly as written in the document.
    std::map<std::string, nlohmann::ordered_json, std::less<>> facilities;
    PackageIdentity package;

    // Builds the record from a configuration document. Every failure is one
    // text starting with "invalid configuration: ".
    [[nodiscard]] static Result<AppConfig> parse(std::string_view document);

    // The record of the document compiled into this program.
    [[nodiscard]] static Result<AppConfig> load_embedded();

    [[nodiscard]] const WindowConfig* window(std::string_view label) const;
};

// The window icon: 32 x 32 pixels, RGBA, rows top to bottom.
struct DefaultWindowIcon {
    static constexpr std::uint32_t width = 32;
    static constexpr std::uint32_t height = 32;
    [[nodiscard]] static std::string_view rgba();  // 4096 bytes
};

}  // namespace varnel
