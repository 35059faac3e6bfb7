/*
 * Exercises the path from a JSON document to typed settings: AppConfig::parse fills defaults,
 * classifies window URLs and names the field at fault, while UpdateSettings::from_json reads the
 * updater's own section. One test reads the embedded document instead and is compiled only when
 * VARNEL_PRODUCTION_CONFIG is defined. The others bring small inline documents, so they do not
 * depend on the application's real configuration.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"

namespace varnel {
namespace {

#ifdef VARNEL_PRODUCTION_CONFIG
// These expectations repeat values of the embedded document, so a deliberate change there, such as
// a new version or window size, has to be made here too.
TEST(AppConfig, EmbeddedDocumentHasTheApplicationsValues) {
    auto config = AppConfig::load_embedded();
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->product_name, "Varnel");
    EXPECT_EQ(config->version, "0.1.0");
    EXPECT_EQ(config->identifier, "net.brimdal.varnel");
    EXPECT_EQ(config->frontend_dist, "../public");
    EXPECT_EQ(config->package.package_name, "varnel");
    EXPECT_EQ(config->package.authors, "Varnel");
    EXPECT_EQ(config->package.description, "Varnel desktop app");
    EXPECT_EQ(config->package.version.to_string(), "0.1.0");
    EXPECT_EQ(config->bundle_icons.size(), 5u);

    // Fatal, because the reference below would index an empty vector if the document had no
    // window.
    ASSERT_EQ(config->windows.size(), 1u);
    const WindowConfig& w = config->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url.kind, WindowUrl::Kind::external);
    // An external window carries its parsed URL; this must hold before scheme() and path() are
    // read through it.
    ASSERT_TRUE(w.url.url);
    EXPECT_EQ(w.url.url->scheme(), "https");
    EXPECT_EQ(w.url.url->path(), "/");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 800);
    EXPECT_EQ(w.min_height, 500);
    EXPECT_TRUE(w.center);
    EXPECT_EQ(w.title, "");
    EXPECT_EQ(w.theme, Theme::dark);
    EXPECT_EQ(w.background_color, (Rgba{10, 10, 12, 255}));
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.incognito);
    EXPECT_FALSE(w.use_https_scheme);
    // Unset is a third state beside true and false, so the test asks for the absence of a value,
    // not for false.
    EXPECT_FALSE(w.devtools.has_value());
    EXPECT_FALSE(config->security.csp.has_value());
    EXPECT_FALSE(config->security.freeze_prototype);

    // A facility's section stays JSON under its key in the configuration. The typed settings come
    // from a second step, from_json, which can fail on its own and is therefore checked
    // separately.
    auto updater = config->facilities.find("updater");
    ASSERT_NE(updater, config->facilities.end());
    auto settings = UpdateSettings::from_json(updater->second);
    ASSERT_TRUE(settings) << settings.error().message();
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_EQ(settings->endpoints[0].scheme(), "https");
    EXPECT_EQ(settings->endpoints[0].path(), "/latest.json");
    EXPECT_EQ(settings->pubkey.size(), 152u);
    EXPECT_EQ(settings->install_mode, InstallMode::passive);
    EXPECT_TRUE(settings->installer_args.empty());

    EXPECT_EQ(DefaultWindowIcon::rgba().size(), 4096u);
}
#endif

// The three identity fields and one empty window object are enough for a valid document. The
// window values expected below therefore come from defaults alone, for example 800 by 600 and the
// label "main".
TEST(AppConfig, OmittedWindowFieldsTakeTheRecordsDefaults) {
    auto config = AppConfig::parse(R"({"productName":"P","version":"1.0.0","identifier":"a.b",
                                       "app":{"windows":[{}]}})");
    ASSERT_TRUE(config) << config.error().message();
    ASSERT_EQ(config->windows.size(), 1u);
    const WindowConfig& w = config->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url.kind, WindowUrl::Kind::app);
    EXPECT_EQ(w.url.text, "index.html");
    EXPECT_EQ(w.width, 800);
    EXPECT_EQ(w.height, 600);
    // The flags are joined into one expression, so a failure here says that some default changed
    // but not which one.
    EXPECT_TRUE(w.drag_drop_enabled && w.resizable && w.maximizable && w.minimizable && w.closable && w.focus &&
                w.focusable && w.visible && w.decorations && w.shadow && w.allow_link_preview);
    EXPECT_FALSE(w.center || w.fullscreen || w.transparent || w.maximized || w.always_on_top || w.always_on_bottom ||
                 w.content_protected || w.skip_taskbar || w.incognito || w.zoom_hotkeys_enabled ||
                 w.browser_extensions_enabled || w.use_https_scheme || w.javascript_disabled);
    // These settings have no default value: leaving them out must stay distinguishable from
    // choosing one.
    EXPECT_FALSE(w.min_width || w.x || w.theme || w.background_color || w.user_agent || w.data_directory);
    // An omitted title is replaced by some non-empty text; the exact wording is left open.
    EXPECT_FALSE(w.title.empty());
}

// http and https URLs are external, an absolute URL with another scheme such as varnel is custom,
// and text without a scheme is a path inside the application.
TEST(AppConfig, ClassifiesWindowUrls) {
    struct Case {
        const char* url;
        WindowUrl::Kind kind;
    } cases[] = {
        {"https://app.example/", WindowUrl::Kind::external},
        {"http://localhost:8080/x", WindowUrl::Kind::external},
        {"varnel://localhost/index.html", WindowUrl::Kind::custom},
        {"index.html", WindowUrl::Kind::app},
        {"settings/page.html", WindowUrl::Kind::app},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The URL is pasted into the JSON text without escaping, so a case must not contain a
        // quote or a backslash.
        auto config = AppConfig::parse(std::string(R"({"productName":"P","version":"1.0.0","identifier":"a.b",
                                       "app":{"windows":[{"url":")") +
                                       c.url + R"("}]}})");
        ASSERT_TRUE(config) << config.error().message();
        EXPECT_EQ(config->windows[0].url.kind, c.kind);
    }
}

TEST(AppConfig, RefusesBrokenDocumentsNamingTheField) {
    struct Case {
        const char* name;
        const char* document;
        const char* message;
    } cases[] = {
        {"not json", "{", "invalid configuration: the document is not valid JSON"},
        {"bad version", R"({"productName":"P","version":"1.0","identifier":"a"})",
         "invalid configuration: version: unexpected end of input while parsing minor version number"},
        {"bad window url",
         R"({"productName":"P","version":"1.0.0","identifier":"a","app":{"windows":[{"url":"https://"}]}})",
         "invalid configuration: app.windows[0].url: empty host"},
        {"wrong type", R"({"productName":"P","version":"1.0.0","identifier":"a","app":{"windows":[{"width":"wide"}]}})",
         "invalid configuration: app.windows[0].width: expected a number"},
        {"insecure endpoint",
         R"({"productName":"P","version":"1.0.0","identifier":"a",
             "facilities":{"updater":{"pubkey":"k","endpoints":["http://u.example/latest.json"]}}})",
         "invalid configuration: facilities.updater: The configured updater endpoint must use a secure protocol "
         "like `https`."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = AppConfig::parse(c.document);
        // Fatal, as a document that was accepted has no error to read below.
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().message(), c.message);
    }
}

// The same kind of http endpoint that stops the document in the test above passes here, because
// dangerousInsecureTransportProtocol is true. The flag sits beside the endpoints, while the
// install mode and installer arguments are read from the nested "windows" object.
TEST(UpdateSettings, InsecureEndpointIsAcceptedOnlyWhenAllowed) {
    auto settings = UpdateSettings::from_json(nlohmann::json::parse(
        R"({"pubkey":"k","endpoints":["http://127.0.0.1:9/latest.json"],"dangerousInsecureTransportProtocol":true,
            "windows":{"installMode":"quiet","installerArgs":["/D=x"]}})"));
    ASSERT_TRUE(settings) << settings.error().message();
    EXPECT_EQ(settings->install_mode, InstallMode::quiet);
    EXPECT_EQ(settings->installer_args, std::vector<std::string>{"/D=x"});
}

}  // namespace
}  // namespace varnel
