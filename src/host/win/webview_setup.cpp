// The Windows host's web views: the runtime environment a web view is made
// in, the web view itself, its settings, and the hooks that connect its page
// to the shell (scripts, messages, new windows, new documents, failed
// navigations, close requests, private schemes).

#include "host/win/win_host.hpp"

#include <cstdio>

#include "host/host_scripts.hpp"
#include "host/webview_rules.hpp"
#include "host/win/environment_options.hpp"
#include "os/os.hpp"

namespace varnel::host::win {

namespace {

constexpr const char* k_closed_while_created = "the window was closed while its web view was being created";

// What one asynchronous creation hands back. Its completion handler owns
// it, so a completion that comes after the wait was given up writes here
// and nowhere else.
template <class Created>
struct Creation {
    bool done = false;
    HRESULT outcome = E_FAIL;
    ComPtr<Created> created;
};

// Why a navigation failed, for the report; the runtime's number goes along
// so that a value this table does not know can still be looked up.
std::string web_error_text(wv2::WebErrorStatus status) {
    std::string_view text;
    switch (status) {
    case wv2::web_error_certificate_name_mismatch: text = "the certificate is for another host"; break;
    case wv2::web_error_certificate_expired: text = "the certificate has expired"; break;
    case wv2::web_error_client_certificate_invalid: text = "the client certificate has errors"; break;
    case wv2::web_error_certificate_revoked: text = "the certificate was revoked"; break;
    case wv2::web_error_certificate_invalid: text = "the certificate is not valid"; break;
    case wv2::web_error_server_unreachable: text = "the server is unreachable"; break;
    case wv2::web_error_timeout: text = "the connection timed out"; break;
    case wv2::web_error_invalid_server_response: text = "the server's answer was not valid HTTP"; break;
    case wv2::web_error_connection_aborted: text = "the connection was aborted"; break;
    case wv2::web_error_connection_reset: text = "the connection was reset"; break;
    case wv2::web_error_disconnected: text = "the network is disconnected"; break;
    case wv2::web_error_cannot_connect: text = "could not connect to the server"; break;
    case wv2::web_error_host_name_not_resolved: text = "the host name could not be resolved"; break;
    case wv2::web_error_redirect_failed: text = "a redirect failed"; break;
    case wv2::web_error_unexpected: text = "an unexpected error occurred"; break;
    case wv2::web_error_credentials_required: text = "the server asks for credentials"; break;
    case wv2::web_error_proxy_credentials_required: text = "the proxy asks for credentials"; break;
    default: text = "the runtime gave no reason"; break;
    }
    return std::string(text) + " (web error status " + std::to_string(static_cast<int>(status)) + ")";
}

// `script` made to run in the top-level document only: the runtime runs
// document-created scripts in every frame.
std::string top_frame_only(std::string_view script) {
    constexpr std::string_view placeholder = "__VARNEL_TEMPLATE_script__";
    std::string out(scripts::top_frame_only());
    const auto at = out.find(placeholder);
    out.replace(at, placeholder.size(), script);
    return out;
}

}  // namespace

Result<ComPtr<wv2::ICoreWebView2Environment>> WinHost::environment_for(const std::optional<std::string>& folder,
                                                                       const WindowConfig& config) {
    const std::wstring key = folder ? to_wide(*folder) : std::wstring();
    {
        std::lock_guard lock(m_environment_mutex);
        if (auto it = m_environments.find(key); it != m_environments.end()) return it->second;
    }
    auto options =
        make_environment_options(EnvironmentSettings{to_wide(m_loader->browser_arguments(browser_arguments(config))),
                                                     to_wide(os::user_interface_language()), true, false});

    auto creation = std::make_shared<Creation<wv2::ICoreWebView2Environment>>();
    auto handler = make_handler<wv2::EnvironmentCompletedHandler>(
        [creation](HRESULT result, wv2::ICoreWebView2Environment* created) {
            creation->outcome = result;
            creation->created = ComPtr<wv2::ICoreWebView2Environment>::borrow(created);
            creation->done = true;
            return S_OK;
        });
    const HRESULT started =
        m_loader->create_environment(key.empty() ? nullptr : key.c_str(), options.get(), handler.get());
    if (FAILED(started)) return std::unexpected(hresult_error("CreateCoreWebView2EnvironmentWithOptions", started));
    if (!pump_until(creation->done))
        return fail("the main loop ended while the web view environment was being created");
    if (FAILED(creation->outcome) || !creation->created) {
        return std::unexpected(hresult_error("CreateCoreWebView2EnvironmentWithOptions",
                                             FAILED(creation->outcome) ? creation->outcome : E_FAIL));
    }
    std::lock_guard lock(m_environment_mutex);
    // Another window may have made one for the same folder meanwhile; the
    // first stays, so both share one profile.
    return m_environments.emplace(key, creation->created).first->second;
}

Result<void> WinHost::create_webview(const std::string& label, const WindowConfig& config) {
    // A folder named by WEBVIEW2_USER_DATA_FOLDER or an administrator's
    // UserDataFolder policy takes the place of every window's own, so all of
    // them share the one environment made for it.
    std::optional<std::string> folder = m_loader->user_data_folder();
    if (!folder) folder = config.data_directory;
    if (!folder) folder = default_profile_folder(m_options.identifier);
    auto environment = environment_for(folder, config);
    if (!environment) return propagate(environment);
    View* view = find(label);
    if (view == nullptr) return fail(k_closed_while_created);
    view->environment = *environment;

    const wv2::Color colour = [&] {
        const Rgba c = config.background_color.value_or(Rgba{255, 255, 255, 255});
        return wv2::Color{c.alpha, c.red, c.green, c.blue};
    }();

    // A controller that comes after the wait was given up has no window to
    // serve: it is closed at once.
    auto creation = std::make_shared<Creation<wv2::ICoreWebView2Controller>>();
    auto handler = make_handler<wv2::ControllerCompletedHandler>(
        [creation](HRESULT result, wv2::ICoreWebView2Controller* created) {
            auto controller = ComPtr<wv2::ICoreWebView2Controller>::borrow(created);
            if (creation->done) {
                if (controller) (void)controller->Close();
                return S_OK;
            }
            creation->done = true;
            creation->outcome = result;
            creation->created = std::move(controller);
            return S_OK;
        });
    HRESULT started = E_NOINTERFACE;
    const char* call = "CreateCoreWebView2Controller";
    // With options where the runtime has them, so the background colour is
    // there from the first frame.
    if (auto environment10 = view->environment.as<wv2::ICoreWebView2Environment10>()) {
        ComPtr<wv2::ICoreWebView2ControllerOptions> options;
        if (SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(options.put())) && options) {
            if (auto options3 = options.as<wv2::ICoreWebView2ControllerOptions3>();
                options3 && config.background_color) {
                (void)options3->put_DefaultBackgroundColor(colour);
            }
            call = "CreateCoreWebView2ControllerWithOptions";
            started =
                environment10->CreateCoreWebView2ControllerWithOptions(view->container, options.get(), handler.get());
        }
    }
    if (started == E_NOINTERFACE) {
        call = "CreateCoreWebView2Controller";
        started = view->environment->CreateCoreWebView2Controller(view->container, handler.get());
    }
    if (FAILED(started)) return std::unexpected(hresult_error(call, started));
    const bool completed = pump_until(creation->done);
    // From here on a late completion closes what it brings.
    creation->done = true;
    view = find(label);
    if (view == nullptr) {
        if (creation->created) (void)creation->created->Close();
        return fail(k_closed_while_created);
    }
    if (!completed) return fail("the main loop ended while the web view was being created");
    if (FAILED(creation->outcome) || !creation->created) {
        return std::unexpected(hresult_error(call, FAILED(creation->outcome) ? creation->outcome : E_FAIL));
    }
    view->controller = std::move(creation->created);

    if (HRESULT hr = view->controller->get_CoreWebView2(view->webview.put()); FAILED(hr) || !view->webview) {
        return std::unexpected(hresult_error("get_CoreWebView2", FAILED(hr) ? hr : E_POINTER));
    }
    if (auto controller2 = view->controller.as<wv2::ICoreWebView2Controller2>();
        controller2 && config.background_color) {
        if (HRESULT hr = controller2->put_DefaultBackgroundColor(colour); FAILED(hr)) {
            return std::unexpected(hresult_error("put_DefaultBackgroundColor", hr));
        }
    }
    if (config.drag_drop_enabled) {
        if (auto controller4 = view->controller.as<wv2::ICoreWebView2Controller4>()) {
            if (HRESULT hr = controller4->put_AllowExternalDrop(FALSE); FAILED(hr)) {
                return std::unexpected(hresult_error("put_AllowExternalDrop", hr));
            }
        }
    }
    resize_webview(*view);
    if (auto shown = sync_visibility(*view, ::IsWindowVisible(view->window) != FALSE); !shown) return shown;

    if (auto applied = apply_settings(*view, config); !applied) return applied;
    if (auto installed = install_hooks(*view); !installed) return installed;
    // install_hooks waited for the runtime too.
    view = find(label);
    if (view == nullptr) return fail(k_closed_while_created);
    if (config.drag_drop_enabled) {
        if (auto registered = register_drop_target(*view); !registered) return registered;
    }

    const std::wstring start = to_wide(start_url(config, m_options.app_scheme, SchemeForm::localhost_subdomain));
    if (HRESULT hr = view->webview->Navigate(start.c_str()); FAILED(hr)) {
        return std::unexpected(hresult_error("Navigate", hr));
    }
    if (config.focus && config.visible) (void)view->controller->MoveFocus(wv2::move_focus_programmatic);
    return {};
}

Result<void> WinHost::apply_settings(View& view, const WindowConfig& config) {
    ComPtr<wv2::ICoreWebView2Settings> settings;
    if (HRESULT hr = view.webview->get_Settings(settings.put()); FAILED(hr) || !settings) {
        return std::unexpected(hresult_error("get_Settings", FAILED(hr) ? hr : E_POINTER));
    }
    auto check = [](const char* call, HRESULT hr) -> Result<void> {
        if (FAILED(hr)) return std::unexpected(hresult_error(call, hr));
        return {};
    };
    const BOOL zoom = config.zoom_hotkeys_enabled ? TRUE : FALSE;
    Result<void> r =
        check("put_IsScriptEnabled", settings->put_IsScriptEnabled(config.javascript_disabled ? FALSE : TRUE));
    if (r) r = check("put_IsStatusBarEnabled", settings->put_IsStatusBarEnabled(FALSE));
    if (r) r = check("put_AreDefaultContextMenusEnabled", settings->put_AreDefaultContextMenusEnabled(TRUE));
    if (r) r = check("put_IsZoomControlEnabled", settings->put_IsZoomControlEnabled(zoom));
    // Developer tools stay off in this build whatever the window asks.
    if (r) r = check("put_AreDevToolsEnabled", settings->put_AreDevToolsEnabled(FALSE));
    // The newer settings are skipped on runtimes that lack them.
    if (auto settings2 = settings.as<wv2::ICoreWebView2Settings2>(); r && settings2 && config.user_agent) {
        r = check("put_UserAgent", settings2->put_UserAgent(to_wide(*config.user_agent).c_str()));
    }
    if (auto settings4 = settings.as<wv2::ICoreWebView2Settings4>(); r && settings4) {
        r = check("put_IsGeneralAutofillEnabled", settings4->put_IsGeneralAutofillEnabled(TRUE));
    }
    if (auto settings5 = settings.as<wv2::ICoreWebView2Settings5>(); r && settings5) {
        r = check("put_IsPinchZoomEnabled", settings5->put_IsPinchZoomEnabled(zoom));
    }
    if (auto settings6 = settings.as<wv2::ICoreWebView2Settings6>(); r && settings6) {
        r = check("put_IsSwipeNavigationEnabled", settings6->put_IsSwipeNavigationEnabled(FALSE));
    }
    if (auto settings9 = settings.as<wv2::ICoreWebView2Settings9>(); r && settings9) {
        r = check("put_IsNonClientRegionSupportEnabled", settings9->put_IsNonClientRegionSupportEnabled(TRUE));
    }
    if (!r) return r;
    if (auto webview13 = view.webview.as<wv2::ICoreWebView2_13>()) {
        ComPtr<wv2::ICoreWebView2Profile> profile;
        if (SUCCEEDED(webview13->get_Profile(profile.put())) && profile) {
            const auto scheme = view.theme == Theme::dark ? wv2::color_scheme_dark : wv2::color_scheme_light;
            if (HRESULT hr = profile->put_PreferredColorScheme(scheme); FAILED(hr)) {
                return std::unexpected(hresult_error("put_PreferredColorScheme", hr));
            }
        }
    }
    return {};
}

Result<void> WinHost::install_hooks(View& view) {
    wv2::EventToken token{};
    // A script counts only for documents created after the runtime has
    // completed adding it, which it does later and on its own time. The
    // additions are counted here and waited for before this returns, so
    // the first navigation already has the bridge. Shared with the
    // handlers, which may run after a wait that ended early.
    struct Additions {
        std::size_t waiting = 0;
        HRESULT failure = S_OK;
        bool settled = false;  // every addition completed, or one failed
    };
    auto additions = std::make_shared<Additions>();
    auto add_script = [&](std::string_view script) -> Result<void> {
        const std::string source = top_frame_only(script);
        auto done = make_handler<wv2::AddScriptCompletedHandler>([additions](HRESULT result, LPCWSTR) {
            if (FAILED(result) && SUCCEEDED(additions->failure)) additions->failure = result;
            if (--additions->waiting == 0 || FAILED(result)) additions->settled = true;
            return S_OK;
        });
        ++additions->waiting;
        if (HRESULT hr = view.webview->AddScriptToExecuteOnDocumentCreated(to_wide(source).c_str(), done.get());
            FAILED(hr)) {
            return std::unexpected(hresult_error("AddScriptToExecuteOnDocumentCreated", hr));
        }
        return {};
    };
    if (auto added = add_script(scripts::ipc_object()); !added) return added;
    for (const auto& source : view.hooks.init_scripts) {
        if (auto added = add_script(source); !added) return added;
    }

    const std::string label = view.label;
    auto on_message = make_handler<wv2::WebMessageReceivedHandler>(
        [this, label](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
            View* v = find(label);
            if (v == nullptr || args == nullptr || !v->hooks.on_message) return S_OK;
            CoTaskString text, source;
            // Only strings are messages of the page's channel.
            if (FAILED(args->TryGetWebMessageAsString(text.put())) || text.get() == nullptr) return S_OK;
            (void)args->get_Source(source.put());
            auto message = to_utf8(text.get());
            if (!message) return S_OK;
            v->hooks.on_message(*message, Caller{label, label, utf8_or_empty(source.get()), v->use_https_scheme});
            return S_OK;
        });
    if (HRESULT hr = view.webview->add_WebMessageReceived(on_message.get(), &token); FAILED(hr)) {
        return std::unexpected(hresult_error("add_WebMessageReceived", hr));
    }

    // The host's own new-window handler: windows are never created with a
    // new-window callback, so it leaves every request to the runtime's
    // default until the web view is told to refuse them. Marked handled
    // with no new window given, the runtime opens nothing and the page's
    // window.open gets no window. The refusal is a flag read here rather
    // than a handler added later, so it cannot fail to take hold.
    auto on_new_window = make_handler<wv2::NewWindowRequestedHandler>(
        [this, label](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
            View* v = find(label);
            if (v != nullptr && v->refusing_new_windows && args != nullptr) {
                if (HRESULT hr = args->put_Handled(TRUE); FAILED(hr)) return hr;
            }
            return S_OK;
        });
    if (HRESULT hr = view.webview->add_NewWindowRequested(on_new_window.get(), &token); FAILED(hr)) {
        return std::unexpected(hresult_error("add_NewWindowRequested", hr));
    }

    // A new document in the main frame ends the old page and the listeners
    // its scripts registered. ContentLoading is raised for the main frame
    // before any script of the new document runs, the injected ones
    // included, and only once the navigation commits to a new document:
    // a download, a cancelled navigation or a same-document change (a
    // fragment, history.pushState) raises none and keeps the page.
    auto on_content_loading = make_handler<wv2::ContentLoadingHandler>(
        [this, label](wv2::ICoreWebView2*, wv2::ICoreWebView2ContentLoadingEventArgs*) {
            if (View* v = find(label)) emit(WindowEventKind::page_loading, *v);
            return S_OK;
        });
    if (HRESULT hr = view.webview->add_ContentLoading(on_content_loading.get(), &token); FAILED(hr)) {
        return std::unexpected(hresult_error("add_ContentLoading", hr));
    }

    // A main-frame navigation that fails leaves the runtime's error page
    // and one line on stderr naming the address and why; a cancelled one,
    // or one that became a download, is no failure. The runtime gives the
    // address only when the navigation starts.
    auto on_starting = make_handler<wv2::NavigationStartingHandler>(
        [this, label](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
            View* v = find(label);
            UINT64 id = 0;
            CoTaskString uri;
            if (v == nullptr || args == nullptr || FAILED(args->get_NavigationId(&id))) return S_OK;
            (void)args->get_Uri(uri.put());
            v->navigations[id] = View::Navigation{utf8_or_empty(uri.get())};
            return S_OK;
        });
    if (HRESULT hr = view.webview->add_NavigationStarting(on_starting.get(), &token); FAILED(hr)) {
        return std::unexpected(hresult_error("add_NavigationStarting", hr));
    }
    auto on_completed = make_handler<wv2::NavigationCompletedHandler>(
        [this, label](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationCompletedEventArgs* args) {
            View* v = find(label);
            UINT64 id = 0;
            if (v == nullptr || args == nullptr || FAILED(args->get_NavigationId(&id))) return S_OK;
            const auto found = v->navigations.find(id);
            if (found == v->navigations.end()) return S_OK;
            const View::Navigation navigation = std::move(found->second);
            v->navigations.erase(found);
            BOOL success = TRUE;
            auto status = wv2::web_error_unknown;
            if (FAILED(args->get_IsSuccess(&success)) || success || navigation.download) return S_OK;
            (void)args->get_WebErrorStatus(&status);
            if (status == wv2::web_error_operation_canceled) return S_OK;
            std::fprintf(stderr, "%s\n", failed_load_report(navigation.address, web_error_text(status)).c_str());
            return S_OK;
        });
    if (HRESULT hr = view.webview->add_NavigationCompleted(on_completed.get(), &token); FAILED(hr)) {
        return std::unexpected(hresult_error("add_NavigationCompleted", hr));
    }
    // Downloads stay with the runtime and its own download interface; the
    // host only learns that the navigations under way did not fail.
    if (auto webview4 = view.webview.as<wv2::ICoreWebView2_4>()) {
        auto on_download = make_handler<wv2::DownloadStartingHandler>(
            [this, label](wv2::ICoreWebView2*, wv2::ICoreWebView2DownloadStartingEventArgs*) {
                if (View* v = find(label)) {
                    for (auto& [id, navigation] : v->navigations) navigation.download = true;
                }
                return S_OK;
            });
        if (HRESULT hr = webview4->add_DownloadStarting(on_download.get(), &token); FAILED(hr)) {
            return std::unexpected(hresult_error("add_DownloadStarting", hr));
        }
    }

    // window.close() in the page asks like the close button does.
    auto on_close = make_handler<wv2::WindowCloseRequestedHandler>([this, label](wv2::ICoreWebView2*, IUnknown*) {
        if (View* v = find(label)) ::PostMessageW(v->window, WM_CLOSE, 0, 0);
        return S_OK;
    });
    if (HRESULT hr = view.webview->add_WindowCloseRequested(on_close.get(), &token); FAILED(hr)) {
        return std::unexpected(hresult_error("add_WindowCloseRequested", hr));
    }

    if (!view.hooks.schemes.empty()) {
        auto webview22 = view.webview.as<wv2::ICoreWebView2_22>();
        for (const auto& [scheme, handler] : view.hooks.schemes) {
            const std::wstring filter = to_wide(private_scheme_filter(scheme, view.use_https_scheme));
            HRESULT hr = webview22
                             ? webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                                   filter.c_str(), wv2::resource_context_all, wv2::request_source_kinds_all)
                             : view.webview->AddWebResourceRequestedFilter(filter.c_str(), wv2::resource_context_all);
            if (FAILED(hr)) return std::unexpected(hresult_error("AddWebResourceRequestedFilter", hr));
        }
        auto on_request = make_handler<wv2::WebResourceRequestedHandler>(
            [this, label](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
                if (View* v = find(label); v != nullptr && args != nullptr) handle_resource_request(*v, args);
                return S_OK;
            });
        if (HRESULT hr = view.webview->add_WebResourceRequested(on_request.get(), &token); FAILED(hr)) {
            return std::unexpected(hresult_error("add_WebResourceRequested", hr));
        }
    }

    // The additions completed meanwhile, or complete now; the loop goes on
    // while they do, and `view` may be gone after it.
    if (!pump_until(additions->settled)) return fail("the main loop ended while the page scripts were being added");
    if (find(label) == nullptr) return fail(k_closed_while_created);
    if (FAILED(additions->failure)) {
        return fail("a page script could not be added: " +
                    hresult_error("AddScriptToExecuteOnDocumentCreated", additions->failure).message());
    }
    return {};
}

Result<void> WinHost::refuse_new_windows(std::string_view webview_label) {
    View* view = find(webview_label);
    if (view == nullptr || !view->webview) return fail("no web view labelled " + std::string(webview_label));
    // Read by the new-window handler every web view has from its start.
    view->refusing_new_windows = true;
    return {};
}

}  // namespace varnel::host::win
