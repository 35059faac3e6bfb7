// The stand-in web view and the scripted page that lives in it.
//
// The page follows a scenario (VARNEL_STANDIN_SCENARIO, a JSON file with a
// "steps" array) once its first document has loaded. Each step starts when
// the one before it is done, and every outcome (the host's answers, the
// scripts it ran, whether a new window would open) goes to the log:
//
//   {"do": "navigate", "url": U}                    the page goes to U
//   {"do": "request", "name": N, "url": U, "method": M, "headers": {...},
//    "body": B}                                     fetch(); the answer is logged
//   {"do": "post_message", "text": T}               window.chrome.webview.postMessage(T)
//   {"do": "wait_script", "contains": S}            until the host runs a script with S
//   {"do": "new_window", "url": U}                  window.open(U)
//   {"do": "close"}                                 window.close()
//   {"do": "drop_targets"}                          logs which of the host's window
//                                                   and the windows in it take drops
//
// The scenario's "while_creating" steps are what the user does while a
// creation that VARNEL_STANDIN_SLOW_CREATION holds is under way (see
// hold_creation):
//
//   {"do": "close_window"}                          the user closes the window
//
// In URLs, header values, bodies and texts, "$invoke_key" stands for the
// invoke key the host injected (read out of its send script, as the page
// sees it), "$origin" for the current document's origin, and
// "$answer.N.K" for the JSON value of key K in the body of the answer to
// the earlier request N (a resource id the host handed out, for one).

#include <ole2.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "devtools_client.hpp"
#include "standin_objects.hpp"

namespace standin {

namespace {

// A filter registered with this context applies to a request of whatever kind; begin_navigation
// and request test for it beside the context of their own.
constexpr abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT k_context_all = 0;
constexpr abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT k_context_document = 1;
constexpr abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT k_context_fetch = 8;

// Gives an empty string when the variable is unset, empty or too long for the buffer, so callers
// can't tell these apart. On success n leaves out the terminator; when the value doesn't fit, n is
// the size needed, which the second test catches.
std::string env(const char* name) {
    char buffer[4096];
    const DWORD n = ::GetEnvironmentVariableA(name, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return {};
    return std::string(buffer, n);
}

}  // namespace

// Matches the whole text, with '*' standing for a run of characters that may be empty; every other
// character, '?' included, stands for itself. It remembers just the last star and retries from
// there. For "a*c" against "abcc", the star first takes nothing, then "b"; the "c" at index 2 fits
// but leaves text over, so the star grows to "bc" and the last "c" ends the match.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the star and where its run starts in the text. The run is empty at first
            // and grows when a later character fails to match.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Mismatch after a star: the star takes one more character and the pattern resumes
            // just behind it. mark rises each time, so the loop ends.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so the pattern must be too, apart from trailing stars. "ab*"
    // matches "ab", while "ab*c" does not.
    return p == pattern.size();
}

namespace {

// The caller must pass a non-empty `from`, because an empty one is found at each position and the
// loop would not end. The search resumes behind the inserted text, so a replacement that contains
// `from` is not expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

// The invoke key as the page's send script holds it: a JSON string literal
// after "invokeKey = ".
std::optional<std::string> invoke_key_in(const std::string& script) {
    const std::string marker = "invokeKey = ";
    const auto at = script.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::size_t i = at + marker.size();
    if (i >= script.size() || script[i] != '"') return std::nullopt;
    // Looks for the closing quote. A backslash skips the character after it, so an escaped quote
    // doesn't end the literal. A backslash at the very end steps past the text, which the bounds
    // check below turns into "no key".
    std::size_t end = i + 1;
    while (end < script.size() && script[end] != '"') end += script[end] == '\\' ? 2 : 1;
    if (end >= script.size()) return std::nullopt;
    try {
        // Both quotes are part of the substring, so it is a complete JSON string and the parser
        // undoes the escapes.
        return json::parse(script.substr(i, end - i + 1)).get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Reads from the stream's current position, without rewinding, until a read fails or yields
// nothing. Bytes read before a failure are kept, and a null stream gives an empty string.
std::string read_stream(IStream* stream) {
    std::string out;
    if (stream == nullptr) return out;
    char buffer[8192];
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
        // A short read is not the end: a stream may hand over fewer bytes than asked for, so the
        // loop goes on until it gets none.
        if (FAILED(hr) || got == 0) break;
        out.append(buffer, got);
    }
    return out;
}

// With MB_ERR_INVALID_CHARS the conversion returns 0 for malformed input. It also returns 0 for a
// length of zero, hence the separate test that accepts empty text.
bool valid_utf8(const std::string& text) {
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr,
                                 0) > 0 ||
           text.empty();
}

}  // namespace

// Turns the host's response object into plain data. A null response means that the host's handler
// was asked but set nothing: intercepted is true and answered is left alone. Getters that fail
// leave their field as it was.
Answer answer_of(abi::ICoreWebView2WebResourceResponse* response) {
    Answer answer;
    answer.intercepted = true;
    if (response == nullptr) return answer;
    answer.answered = true;
    (void)response->get_StatusCode(&answer.status);
    // Starts as null so that the free below can run whether or not the getter succeeded;
    // CoTaskMemFree ignores null. The header name and value further down follow the same pattern.
    LPWSTR reason = nullptr;
    if (SUCCEEDED(response->get_ReasonPhrase(&reason))) answer.reason = narrow(reason);
    ::CoTaskMemFree(reason);
    Ref<abi::ICoreWebView2HttpResponseHeaders> response_headers;
    if (SUCCEEDED(response->get_Headers(response_headers.put())) && response_headers) {
        Ref<abi::ICoreWebView2HttpHeadersCollectionIterator> it;
        BOOL has = FALSE;
        if (SUCCEEDED(response_headers->GetIterator(it.put())) && it) {
            // The test before the first read covers an empty collection, whose iterator has no
            // current header.
            while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
                LPWSTR n = nullptr, v = nullptr;
                if (SUCCEEDED(it->GetCurrentHeader(&n, &v))) answer.headers.emplace_back(narrow(n), narrow(v));
                ::CoTaskMemFree(n);
                ::CoTaskMemFree(v);
                BOOL more = FALSE;
                // Stops when the iterator can't advance; going on would read the same header again
                // without end.
                if (FAILED(it->MoveNext(&more)) || !more) break;
            }
        }
    }
    Ref<IStream> content;
    // A response without a body may succeed with a null stream, so both are tested and the body
    // then stays empty.
    if (SUCCEEDED(response->get_Content(content.put())) && content) answer.body = read_stream(content.get());
    return answer;
}

// The form in which an answer goes to the log. An unanswered request has just the two flags, so a
// reader must check "answered" before looking for "status".
json answer_json(const Answer& answer) {
    json out{{"intercepted", answer.intercepted}, {"answered", answer.answered}};
    if (!answer.answered) return out;
    json headers = json::array();
    // Each header becomes a two-element array rather than an object member, which keeps the order
    // and repeated names such as several Set-Cookie headers.
    for (const auto& [n, v] : answer.headers) headers.push_back({n, v});
    out["status"] = answer.status;
    out["reason"] = answer.reason;
    out["headers"] = headers;
    out["body_bytes"] = answer.body.size();
    // Dumping a JSON string that isn't valid UTF-8 throws, so a binary body is left out and shows
    // up through its byte count alone.
    if (valid_utf8(answer.body)) out["body"] = answer.body;
    return out;
}

namespace {

// The scenario's list under `key` ("steps" when absent is an error).
json load_steps(const char* key = "steps") {
    const std::string path = env("VARNEL_STANDIN_SCENARIO");
    if (path.empty()) return json::array();
    std::ifstream in(widen(path).c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    try {
        const json scenario = json::parse(text.str());
        // Lists other than "steps" are optional and come back empty. A missing "steps" goes on to
        // at(), which throws and is logged below.
        if (std::string_view(key) != "steps" && !scenario.contains(key)) return json::array();
        return scenario.at(key);
    } catch (const std::exception& error) {
        record({{"event", "standin_error"}, {"what", std::string("scenario: ") + error.what()}});
        return json::array();
    }
}

}  // namespace

// A drop target that refuses whatever is dragged over it. The "drop_targets" step registers it for
// a moment to find out whether a window already has a target of its own.
IDropTarget* probe_drop_target() {
    struct Probe final : IDropTarget {
        // Hands out the pointer without counting a reference, which is fine here because AddRef
        // and Release return fixed numbers and nothing deletes the static object.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
            if (out == nullptr) return E_POINTER;
            if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDropTarget)) {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            *out = static_cast<IDropTarget*>(this);
            return S_OK;
        }
        // Lives as long as the process.
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
            *effect = DROPEFFECT_NONE;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
            *effect = DROPEFFECT_NONE;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override {
            *effect = DROPEFFECT_NONE;
            return S_OK;
        }
    };
    static Probe probe;
    return &probe;
}

namespace {

// Skipping hidden windows keeps the thread's invisible helper windows from being sent WM_CLOSE.
// Returning TRUE continues the enumeration.
BOOL CALLBACK collect_shown_window(HWND window, LPARAM data) {
    if (::IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    return TRUE;
}

}  // namespace

// Returns true when it has taken over `complete` and will run it later; on false the caller must
// complete the creation itself. For what = "scripts", the setting "scripts" queues the completion
// with post and "scripts:late" with post_late; other settings hold nothing here.
bool hold_creation(const char* what, HWND window, std::function<void()> complete) {
    const std::string setting = env("VARNEL_STANDIN_SLOW_CREATION");
    const bool late = setting == std::string(what) + ":late";
    // Only the first such creation takes its time.
    static bool held = false;
    if ((setting != what && !late) || held) return false;
    held = true;
    record({{"event", "creation_held"}, {"what", what}, {"late", late}});
    // These steps are played at once, before the completion is queued below, so the window is
    // asked to close while the creation is still unfinished.
    for (const json& step : load_steps("while_creating")) {
        if (step.value("do", "") != "close_window") {
            record({{"event", "standin_error"}, {"what", "unknown step while creating: " + step.dump()}});
            continue;
        }
        std::vector<HWND> windows;
        // The given window may be a child, so the close goes to its top-level ancestor. Without a
        // window, the visible top-level windows of this thread are taken instead.
        if (window != nullptr) {
            windows.push_back(::GetAncestor(window, GA_ROOT));
        } else {
            ::EnumThreadWindows(::GetCurrentThreadId(), collect_shown_window, reinterpret_cast<LPARAM>(&windows));
        }
        // Posted, not sent: the host handles WM_CLOSE when its message loop next runs and not in
        // the middle of the call that is creating something.
        for (HWND w : windows) ::PostMessageW(w, WM_CLOSE, 0, 0);
        record({{"event", "user_closed_window"}, {"windows", windows.size()}});
    }
    if (!late) {
        post(std::move(complete));
        return true;
    }
    post_late(std::move(complete));
    return true;
}

// Sets up one of two modes: a real browser driven through devtools, or the scripted page. In
// scripted mode the steps are merely loaded here; finish_navigation starts them after the first
// document.
WebView::WebView(Ref<Environment> environment, bool scripted)
    : Object("webview"), m_environment(std::move(environment)), m_scripted(scripted) {
    m_settings = Ref<Settings>::adopt(new Settings());
    m_profile = Ref<Profile>::adopt(new Profile(m_environment->user_data_folder()));
    // With a browser named, the page is the browser's and no scenario is played.
    if (devtools::enabled()) {
        engine_start();
        return;
    }
    // Shared by all web views of the process, so the scenario is handed out once, even after the
    // web view that took it is gone.
    static bool steps_taken = false;
    // The first web view plays the scenario; later ones are plain pages.
    if (m_scripted && !steps_taken) {
        steps_taken = true;
        // VARNEL_STANDIN_LATER_STARTS=close: a later start of the program
        // (a restart) does not play the scenario again; its page closes its
        // window at once.
        if (later_start() && env("VARNEL_STANDIN_LATER_STARTS") == "close") {
            m_steps = json::array({{{"do", "close"}}});
        } else {
            m_steps = load_steps();
        }
    }
}

// Covers a host that drops its last reference without calling close. Tasks that capture self hold
// a reference, so this does not run while one of them is still queued.
WebView::~WebView() {
    if (!m_closed) close();
}

// Can be called repeatedly; later calls do nothing. The flag goes up before anything is torn down,
// so a call made during the teardown is already refused and handlers() already returns an empty
// list.
void WebView::close() {
    if (m_closed) return;
    m_closed = true;
    record({{"event", "webview_closed"}, {"obj", name()}});
    if (m_engine) {
        devtools::unsubscribe(m_session);
        engine_forget();
        if (!m_target.empty()) devtools::send("", "Target.closeTarget", {{"targetId", m_target}});
    }
    // The runtime lets go of every handler the host gave it.
    auto handlers = std::move(m_handlers);
    // The handlers were moved to a local first because releasing one can run host code that calls
    // back into this object; it then meets an empty map, not one being destroyed. A moved-from map
    // isn't guaranteed to be empty, hence this clear.
    m_handlers.clear();
    handlers.clear();
}

// Shared exit for calls on a closed web view: it logs the call's name and returns the error for
// the caller to pass on. The value is 0x8007139F, made from Win32 error 5023.
HRESULT WebView::refuse_closed(const char* call) {
    record({{"event", "call_after_close"}, {"obj", name()}, {"call", call}});
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

HRESULT WebView::add_handler(const char* event, IUnknown* handler, ::EventRegistrationToken* token) {
    note((std::string("add_") + event).c_str());
    if (m_closed) return refuse_closed(event);
    if (handler == nullptr || token == nullptr) return E_POINTER;
    // VARNEL_STANDIN_FAILED_HANDLER=Event:N: the Nth handler added for
    // Event is refused.
    const int nth = ++m_handler_adds[event];
    if (env("VARNEL_STANDIN_FAILED_HANDLER") == std::string(event) + ":" + std::to_string(nth)) return E_FAIL;
    // One counter serves all events, so a token is unique within the web view and can't match a
    // handler of another event.
    token->value = m_next_token++;
    m_handlers[event].emplace_back(token->value, Ref<IUnknown>::borrow(handler));
    return S_OK;
}

// Also works after close, and a token that isn't found is no error: the list stays as it is and
// the host gets S_OK.
HRESULT WebView::remove_handler(const char* event, ::EventRegistrationToken token) {
    note((std::string("remove_") + event).c_str(), {{"token", token.value}});
    auto& list = m_handlers[event];
    std::erase_if(list, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
}

// Returns a copy that holds its own references. A handler may add or remove handlers, or close the
// web view, while the caller is looping over the result. One removed in mid-round is still called
// in that round.
std::vector<Ref<IUnknown>> WebView::handlers(const char* event) const {
    std::vector<Ref<IUnknown>> out;
    if (m_closed) return out;
    if (auto it = m_handlers.find(event); it != m_handlers.end()) {
        for (const auto& entry : it->second) out.push_back(entry.second);
    }
    return out;
}

// The event name becomes the map key through #Event, and the code that raises events looks
// handlers up by the same text. It casts the stored IUnknown back to the handler interface of that
// event, so the pairs listed below must agree with those casts.
#define STANDIN_EVENT(Event, Handler)                                                                                \
    HRESULT WebView::add_##Event(abi::Handler* h, ::EventRegistrationToken* t) { return add_handler(#Event, h, t); } \
    HRESULT WebView::remove_##Event(::EventRegistrationToken t) { return remove_handler(#Event, t); }
STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
#undef STANDIN_EVENT

HRESULT WebView::get_Settings(abi::ICoreWebView2Settings** out) {
    note("get_Settings");
    if (out == nullptr) return E_POINTER;
    if (m_closed) return refuse_closed("get_Settings");
    // The caller gets a reference of its own and must release it, as COM requires for returned
    // interfaces.
    m_settings->AddRef();
    *out = m_settings->as_interface();
    return S_OK;
}

HRESULT WebView::get_Source(LPWSTR* out) {
    note("get_Source");
    // There is no closed check here: after close the host still gets the last document's address.
    // While NavigationStarting handlers run, this is still the old document, since
    // finish_navigation sets the new one.
    if (out == nullptr) return E_POINTER;
    *out = co_string(m_source);
    return S_OK;
}

HRESULT WebView::get_Profile(abi::ICoreWebView2Profile** out) {
    note("get_Profile");
    if (out == nullptr) return E_POINTER;
    if (m_closed) return refuse_closed("get_Profile");
    m_profile->AddRef();
    *out = m_profile->as_interface();
    return S_OK;
}

HRESULT WebView::Navigate(LPCWSTR uri) {
    const std::string target = narrow(uri);
    note("Navigate", {{"uri", target}});
    if (m_closed) return refuse_closed("Navigate");
    if (target.empty()) return E_INVALIDARG;
    // The task holds a reference so that the web view outlives the host's release. Navigating from
    // a task means that the host's handlers don't run inside its own Navigate call.
    auto self = Ref<WebView>::borrow(this);
    if (m_engine) {
        post([self, target] { self->engine_navigate(target); });
        return S_OK;
    }
    post([self, target] { self->begin_navigation(target, false); });
    return S_OK;
}

// Without a browser the HTML isn't interpreted: its length is logged and the page becomes
// about:blank. With one, about:blank is loaded first and its content is then replaced.
HRESULT WebView::NavigateToString(LPCWSTR html) {
    note("NavigateToString", {{"length", narrow(html).size()}});
    if (m_closed) return refuse_closed("NavigateToString");
    auto self = Ref<WebView>::borrow(this);
    if (m_engine) {
        post([self, html = narrow(html)] {
            self->engine_navigate("about:blank");
            // The main frame's id is read when the task runs, not when the host made the call.
            self->engine_send("Page.setDocumentContent", {{"frameId", self->m_main_frame}, {"html", html}});
        });
        return S_OK;
    }
    post([self] { self->begin_navigation("about:blank", false); });
    return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, abi::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    const std::string text = narrow(script);
    // The id is used up even if the addition is refused or made to fail, so ids follow the order
    // of the host's calls.
    const std::string id = std::to_string(m_next_script++);
    note("AddScriptToExecuteOnDocumentCreated", {{"id", id}, {"length", text.size()}, {"text", text}});
    if (m_closed) return refuse_closed("AddScriptToExecuteOnDocumentCreated");
    auto held = Ref<abi::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::borrow(handler);
    // VARNEL_STANDIN_FAILED_SCRIPT: the addition with this id fails; the
    // script never runs and its completion reports the failure.
    if (env("VARNEL_STANDIN_FAILED_SCRIPT") == id) {
        post([held] {
            if (held) (void)held->Invoke(E_FAIL, nullptr);
        });
        return S_OK;
    }
    // Listed at once but not in effect. A document created before the completion runs skips the
    // script and counts it under "scripts_not_yet_added".
    m_scripts.push_back({id, text, false});
    auto self = Ref<WebView>::borrow(this);
    // The script counts for documents created after its completion.
    std::function<void()> complete = [self, held, id] {
        // Searches by id again because the list may have grown or the script may have been removed
        // since. A removed script is simply not found, and the host's completion still reports
        // success.
        for (auto& s : self->m_scripts) {
            if (s.id == id) s.in_effect = true;
        }
        if (held) (void)held->Invoke(S_OK, widen(id).c_str());
    };
    // With a browser, the script takes effect once the browser has it.
    if (m_engine) {
        // Wraps the earlier completion: it runs after the browser has accepted the script. On
        // failure the script stays out of effect and the host gets the browser's error with no id.
        complete = [self, held, id, text, added = std::move(complete)] {
            self->engine_add_script(id, text, [held, added](HRESULT hr) {
                if (SUCCEEDED(hr)) {
                    added();
                } else if (held) {
                    (void)held->Invoke(hr, nullptr);
                }
            });
        };
    }
    // VARNEL_STANDIN_SLOW_SCRIPTS: the runtime takes longer to add a script
    // than to start a navigation asked for right after it.
    if (hold_creation("scripts", m_host_window, complete)) return S_OK;
    if (env("VARNEL_STANDIN_SLOW_SCRIPTS").empty()) {
        post(complete);
    } else {
        // Posting twice puts the completion behind work queued after this call. If the host calls
        // Navigate next, the queue is first task, navigation; the first task then appends the
        // completion, so the navigation begins before the script counts.
        post([complete] { post(complete); });
    }
    return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    note("RemoveScriptToExecuteOnDocumentCreated", {{"id", narrow(id)}});
    const std::string wanted = narrow(id);
    // An unknown id is no error. Documents already created keep what the script did; removal
    // matters for later ones.
    std::erase_if(m_scripts, [&](const Script& s) { return s.id == wanted; });
    // The browser has its own identifiers, so the host's id is translated through this map. A
    // script that the browser hasn't confirmed may have no entry here, and nothing is sent.
    if (const auto it = m_engine_script_ids.find(wanted); m_engine && it != m_engine_script_ids.end()) {
        engine_send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", it->second}});
        m_engine_script_ids.erase(it);
    }
    return S_OK;
}

// With a browser the script is run and its real answer passed on. Otherwise the text is logged and
// remembered, nothing is evaluated, and the host is told "null", the JSON for no value.
HRESULT WebView::ExecuteScript(LPCWSTR script, abi::ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    const std::string text = narrow(script);
    note("ExecuteScript", {{"text", text}});
    if (m_closed) return refuse_closed("ExecuteScript");
    auto self = Ref<WebView>::borrow(this);
    auto held = Ref<abi::ICoreWebView2ExecuteScriptCompletedHandler>::borrow(handler);
    if (m_engine) {
        engine_execute(text, [self, held, text](const std::string& answer) {
            record({{"event", "script_executed"}, {"document", self->m_source}, {"text", text}, {"answer", answer}});
            if (held) (void)held->Invoke(S_OK, widen(answer).c_str());
        });
        return S_OK;
    }
    post([self, held, text] {
        // Kept so that a "wait_script" step starting later still finds a script that ran before
        // it, as long as no new document has come in between.
        self->m_executed.push_back(text);
        record({{"event", "script_executed"}, {"document", self->m_source}, {"text", text}});
        if (held) (void)held->Invoke(S_OK, L"null");
        if (!self->m_waiting_for_script.empty() && text.find(self->m_waiting_for_script) != std::string::npos) {
            // Cleared before moving on, since the next step may be another "wait_script" that sets
            // it again; clearing afterwards would wipe out the new wait.
            self->m_waiting_for_script.clear();
            self->next_step();
        }
    });
    return S_OK;
}

namespace {

// Raises the page's message event on window.chrome.webview (engine_page.js).
std::string dispatch_message(const std::string& data_json) {
    // The JSON goes into the source unquoted, because JSON text is itself a JavaScript expression.
    // The function keeps its variables out of the page's globals and does nothing if the page
    // lacks the dispatch hook.
    return "(function(){const w=window.chrome&&window.chrome.webview;"
           "const d=w&&w[Symbol.for('varnel.standin.dispatch')];if(d)d(" +
           data_json + ");})()";
}

}  // namespace

HRESULT WebView::PostWebMessageAsJson(LPCWSTR message) {
    note("PostWebMessageAsJson", {{"message", narrow(message)}});
    if (m_closed) return refuse_closed("PostWebMessageAsJson");
    if (m_engine) {
        json parsed;
        try {
            // Parsing and dumping again means that only well-formed JSON is placed in the
            // evaluated source. Without a browser the message is just logged and not checked.
            parsed = json::parse(narrow(message));
        } catch (const std::exception&) {
            return E_INVALIDARG;
        }
        engine_send("Runtime.evaluate", {{"expression", dispatch_message(parsed.dump())}});
    }
    return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR message) {
    note("PostWebMessageAsString", {{"message", narrow(message)}});
    if (m_closed) return refuse_closed("PostWebMessageAsString");
    // Wrapping the text as a JSON string adds quotes and escapes, so the page receives a string
    // even if the text looks like JSON: the text 5 arrives as "5", not as a number.
    if (m_engine) engine_send("Runtime.evaluate", {{"expression", dispatch_message(json(narrow(message)).dump())}});
    return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    note("AddWebResourceRequestedFilter", {{"uri", narrow(uri)}, {"context", context}});
    if (m_closed) return refuse_closed("AddWebResourceRequestedFilter");
    // begin_navigation and request compare the pattern and the context of a filter; the source
    // kinds are stored but play no part in that matching.
    m_filters.push_back({narrow(uri), context, 1});
    return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    note("RemoveWebResourceRequestedFilter", {{"uri", narrow(uri)}, {"context", context}});
    const std::string pattern = narrow(uri);
    // Takes out every entry with this pattern and context, so a filter added twice is gone after
    // one removal.
    std::erase_if(m_filters, [&](const Filter& f) { return f.pattern == pattern && f.context == context; });
    return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    abi::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
    note("AddWebResourceRequestedFilterWithRequestSourceKinds",
         {{"uri", narrow(uri)}, {"context", context}, {"kinds", static_cast<std::uint32_t>(kinds)}});
    if (m_closed) return refuse_closed("AddWebResourceRequestedFilterWithRequestSourceKinds");
    m_filters.push_back({narrow(uri), context, kinds});
    return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    abi::COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
    note("RemoveWebResourceRequestedFilterWithRequestSourceKinds",
         {{"uri", narrow(uri)}, {"context", context}, {"kinds", static_cast<std::uint32_t>(kinds)}});
    const std::string pattern = narrow(uri);
    std::erase_if(m_filters, [&](const Filter& f) { return f.pattern == pattern && f.context == context; });
    return S_OK;
}

// --- the page ---------------------------------------------------------------------

std::string WebView::origin() const {
    // Keeps scheme and host. With a three-letter scheme and a four-letter host, scheme_end is 3,
    // the search for the path starts at 6 and stops at 10, and the first 10 characters remain.
    // Without a path the whole source is kept; about:blank has no host part and gives "null", as a
    // browser reports an opaque origin.
    const auto scheme_end = m_source.find("://");
    if (scheme_end == std::string::npos) return "null";
    const auto path = m_source.find('/', scheme_end + 3);
    return m_source.substr(0, path);
}

std::string WebView::substitute(std::string text) const {
    replace_all(text, "$invoke_key", m_invoke_key);
    replace_all(text, "$origin", origin());
    // The name runs to the next dot, so a request whose name has a dot can't be referred to; the
    // key takes letters, digits and underscores. If request "open" was answered with {"rid":7},
    // then {"id":$answer.open.rid} becomes {"id":7}. The value is inserted as JSON, so a string
    // brings its quotes along.
    const std::string marker = "$answer.";
    for (std::size_t at = 0; (at = text.find(marker, at)) != std::string::npos;) {
        const std::size_t name_at = at + marker.size();
        const std::size_t dot = text.find('.', name_at);
        std::size_t end = dot == std::string::npos ? dot : dot + 1;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
        // Stands in for whatever can't be resolved. An unknown request name gives null silently; a
        // body that isn't JSON or lacks the key also logs an error.
        std::string value = "null";
        if (dot != std::string::npos) {
            const auto found = m_answer_bodies.find(text.substr(name_at, dot - name_at));
            const std::string key = text.substr(dot + 1, end - dot - 1);
            try {
                if (found != m_answer_bodies.end()) value = json::parse(found->second).at(key).dump();
            } catch (const std::exception&) {
                record({{"event", "standin_error"}, {"what", "no " + text.substr(at, end - at) + " to substitute"}});
            }
        }
        text.replace(at, end - at, value);
        // Continues behind the inserted value, so a marker inside an answer is not expanded.
        at += value.size();
    }
    return text;
}

void WebView::begin_navigation(std::string uri, bool by_page) {
    if (m_closed) return;
    if (m_late_browser_parent != nullptr) {
        // exchange clears the parent, so the browser window is made by the first navigation that
        // finds it set and not by later ones.
        const HWND window = make_browser_window(std::exchange(m_late_browser_parent, nullptr));
        m_browser_window = window;
        record({{"event", "browser_window_created"}, {"made", window != nullptr}});
    }
    // Cancelled navigations use up an id too. The same id goes to the starting, loading and
    // completed events, so the host can match them.
    const UINT64 id = m_next_navigation++;
    record({{"event", "navigation_starting"}, {"uri", uri}, {"id", id}, {"by_page", by_page}});
    auto starting = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri, id, by_page));
    for (auto& h : handlers("NavigationStarting")) {
        (void)static_cast<abi::ICoreWebView2NavigationStartingEventHandler*>(h.get())->Invoke(as_interface(),
                                                                                              starting->as_interface());
    }
    // Read after all handlers have run, so one handler's cancellation doesn't keep the others from
    // hearing of the navigation. The current document and its source stay in place.
    if (starting->cancelled()) {
        record({{"event", "navigation_cancelled"}, {"uri", uri}});
        return;
    }
    const bool ours = std::any_of(m_filters.begin(), m_filters.end(), [&](const Filter& f) {
        return (f.context == k_context_all || f.context == k_context_document) && wildcard_match(f.pattern, uri);
    });
    if (!ours) {
        finish_navigation(uri, id, true);
        return;
    }
    // A document on an intercepted host comes from the host's handler too.
    auto self = Ref<WebView>::borrow(this);
    // Success needs an answer with a status below 400. A filter that matches while no handler is
    // registered gives an unanswered request, and so a failed navigation.
    request(
        json{{"name", "document"}, {"url", uri}, {"method", "GET"}}, k_context_document,
        [self, uri, id](Answer answer) { self->finish_navigation(uri, id, answer.answered && answer.status < 400); });
}

void WebView::finish_navigation(std::string uri, UINT64 id, bool success) {
    // Tested again because the host may have closed the web view in a NavigationStarting handler
    // or while the document request was pending.
    if (m_closed) return;
    m_source = uri;
    // "wait_script" looks at scripts run in the current document, so those of the previous one are
    // forgotten.
    m_executed.clear();
    json injected = json::array();
    std::optional<std::string> key;
    std::size_t pending = 0;
    for (const auto& script : m_scripts) {
        if (!script.in_effect) {
            ++pending;
            continue;
        }
        injected.push_back(script.id);
        // The first script in effect that holds a key wins. A script still pending can't supply
        // one, just as the real page would not see it.
        if (!key) key = invoke_key_in(script.text);
    }
    // The old document's key is dropped even if no new one is found; $invoke_key then expands to
    // nothing.
    m_invoke_key = key.value_or("");
    record({{"event", "document_created"},
            {"uri", uri},
            {"scripts_run", injected},
            {"scripts_not_yet_added", pending},
            {"invoke_key_found", key.has_value()}});
    auto loading = Ref<ContentLoadingArgs>::adopt(new ContentLoadingArgs(id));
    for (auto& h : handlers("ContentLoading")) {
        (void)static_cast<abi::ICoreWebView2ContentLoadingEventHandler*>(h.get())->Invoke(as_interface(),
                                                                                          loading->as_interface());
    }
    auto completed = Ref<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(id, success));
    for (auto& h : handlers("NavigationCompleted")) {
        (void)static_cast<abi::ICoreWebView2NavigationCompletedEventHandler*>(h.get())->Invoke(
            as_interface(), completed->as_interface());
    }
    record({{"event", "navigation_completed"}, {"uri", uri}, {"success", success}});
    // The first document to finish starts the scenario, whether it loaded successfully or not.
    // Later ones matter just to a "navigate" step that is waiting, and a navigation by the host
    // ends that wait as well.
    if (!m_steps_started) {
        m_steps_started = true;
        run_step();
    } else if (m_waiting_for_navigation) {
        // Reset before next_step, which may run another "navigate" step that sets the flag again.
        m_waiting_for_navigation = false;
        next_step();
    }
}

// Plays one request for a document or a fetch; nothing goes to the network. done receives the
// answer after the handlers have run, or once the host completes its deferral. The spec must have
// a "url"; at() throws without it.
void WebView::request(const json& spec, abi::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      std::function<void(Answer)> done) {
    const std::string name = spec.value("name", "request");
    const std::string url = substitute(spec.at("url").get<std::string>());
    const std::string method = spec.value("method", "GET");
    Headers headers;
    // Kept in a named variable because items() refers to the object it is called on, and a
    // temporary would be gone before the loop body ran.
    const json header_spec = spec.value("headers", json::object());
    for (const auto& [n, v] : header_spec.items()) {
        headers.emplace_back(n, substitute(v.get<std::string>()));
    }
    const std::string body = substitute(spec.value("body", std::string()));
    const bool ours = std::any_of(m_filters.begin(), m_filters.end(), [&](const Filter& f) {
        return (f.context == k_context_all || f.context == context) && wildcard_match(f.pattern, url);
    });
    auto listeners = handlers("WebResourceRequested");
    // No matching filter, or no handler, means the host is not asked. The empty answer is still
    // delivered through post, so the caller's continuation doesn't run inside this call.
    if (!ours || listeners.empty()) {
        record({{"event", "answer"}, {"name", name}, {"url", url}, {"answer", answer_json(Answer{})}});
        post([done] { done(Answer{}); });
        return;
    }
    auto finished = std::make_shared<bool>(false);
    // finish must exist before the args that carry it, yet needs those args. The shared holder
    // solves this: it is captured empty and filled once the args are made.
    auto holder = std::make_shared<Ref<ResourceRequestedArgs>>();
    auto finish = [name, url, done, finished, holder] {
        if (*finished) return;
        *finished = true;
        // Emptying the holder breaks the cycle in which the args hold finish, finish holds the
        // holder and the holder holds the args; otherwise they would keep each other alive.
        Ref<ResourceRequestedArgs> args = std::move(*holder);
        Answer answer = answer_of(args->response());
        // The subtracted reference is the local one taken just above. What remains is logged so
        // that a test can notice args the host has not released.
        record({{"event", "answer"},
                {"name", name},
                {"url", url},
                {"answer", answer_json(answer)},
                {"args", args->name()},
                {"args_refs_held_by_host", args->refs() - 1}});
        // Let go before done, which may start the next step and with it another request.
        args.reset();
        done(std::move(answer));
    };
    auto request_object = Ref<Request>::adopt(new Request(url, method, headers, body));
    *holder = Ref<ResourceRequestedArgs>::adopt(new ResourceRequestedArgs(request_object, context, finish));
    // A reference of its own, because a handler that completes its deferral at once runs finish
    // and empties the holder while this function still uses the args.
    Ref<ResourceRequestedArgs> args = *holder;
    record({{"event", "resource_requested"}, {"name", name}, {"url", url}, {"method", method}, {"args", args->name()}});
    for (auto& h : listeners) {
        (void)static_cast<abi::ICoreWebView2WebResourceRequestedEventHandler*>(h.get())->Invoke(as_interface(),
                                                                                                args->as_interface());
    }
    // Without a deferral the answer is whatever the handlers left in the args.
    if (!args->deferred()) post(finish);
}

// Asks the host about a window the page wants, with the same holder arrangement as request. The
// caller's log object is extended with the outcome, and then learns whether the window would open.
void WebView::ask_new_window(const std::string& url, json log, std::function<void(bool opened)> then) {
    auto holder = std::make_shared<Ref<NewWindowArgs>>();
    auto finish = [holder, url, log = std::move(log), then = std::move(then)]() mutable {
        Ref<NewWindowArgs> args = std::move(*holder);
        // Not handled means the default window opens. Handled with a window supplied also counts
        // as opened; handled without one means the host suppressed it.
        const bool opened = !args->handled() || args->has_new_window();
        log.update({{"event", "new_window_outcome"},
                    {"url", url},
                    {"handled", args->handled()},
                    {"new_window_given", args->has_new_window()},
                    {"window_opened", opened}});
        // The log is moved away here, so this closure is mutable and meant to run once.
        record(std::move(log));
        args.reset();
        then(opened);
    };
    *holder = Ref<NewWindowArgs>::adopt(new NewWindowArgs(url, finish));
    Ref<NewWindowArgs> args = *holder;
    for (auto& h : handlers("NewWindowRequested")) {
        (void)static_cast<abi::ICoreWebView2NewWindowRequestedEventHandler*>(h.get())->Invoke(as_interface(),
                                                                                              args->as_interface());
    }
    // Without a deferral the outcome is what the handlers left in the args.
    if (!args->deferred()) post(finish);
}

void WebView::next_step() {
    ++m_step;
    run_step();
}

// Runs the step at m_step. Each branch must lead to one next_step call, directly, from a posted
// task or from a later event; without it the scenario stalls, and with two a step would be
// skipped.
void WebView::run_step() {
    if (m_closed && m_step < m_steps.size()) {
        record({{"event", "steps_abandoned"}, {"index", m_step}, {"reason", "the web view was closed"}});
        // Emptying the list makes a later call fall through to the quiet end below, so the
        // abandonment is logged once.
        m_steps = json::array();
        return;
    }
    if (m_step >= m_steps.size()) {
        // A list that is already empty logs nothing, so a page without a scenario stays silent and
        // the end is reported once.
        if (!m_steps.empty()) record({{"event", "steps_done"}});
        m_steps = json::array();
        m_step = 0;
        return;
    }
    // A copy, not a reference: a branch may finish synchronously and run later steps, which can
    // replace m_steps while this call still reads its step.
    const json step = m_steps[m_step];
    const std::string kind = step.value("do", "");
    record({{"event", "step"}, {"index", m_step}, {"do", kind}});
    auto self = Ref<WebView>::borrow(this);
    if (kind == "navigate") {
        // Set before the navigation starts, because a document that isn't intercepted finishes
        // inside begin_navigation and finish_navigation looks at the flag there.
        m_waiting_for_navigation = true;
        begin_navigation(substitute(step.at("url").get<std::string>()), true);
    } else if (kind == "request") {
        request(step, k_context_fetch, [self, name = step.value("name", "request")](Answer answer) {
            // Stored before moving on, so the very next step can use $answer. A later request of
            // the same name replaces the body, and an unanswered one stores an empty body.
            self->m_answer_bodies[name] = std::move(answer.body);
            self->next_step();
        });
    } else if (kind == "post_message") {
        const std::string text = substitute(step.at("text").get<std::string>());
        auto args = Ref<MessageArgs>::adopt(new MessageArgs(m_source, json(text).dump(), text));
        for (auto& h : handlers("WebMessageReceived")) {
            (void)static_cast<abi::ICoreWebView2WebMessageReceivedEventHandler*>(h.get())->Invoke(as_interface(),
                                                                                                  args->as_interface());
        }
        // Posted so that tasks the handlers queued, such as a script run in reply, come before the
        // next step.
        post([self] { self->next_step(); });
    } else if (kind == "wait_script") {
        const std::string wanted = substitute(step.at("contains").get<std::string>());
        // The host may have run the script before this step began, so past scripts are searched
        // first. If none fits, ExecuteScript resumes the scenario when a matching one runs.
        const bool seen = std::any_of(m_executed.begin(), m_executed.end(),
                                      [&](const std::string& s) { return s.find(wanted) != std::string::npos; });
        if (seen) {
            post([self] { self->next_step(); });
        } else {
            m_waiting_for_script = wanted;
        }
    } else if (kind == "new_window") {
        // The scenario goes on whether or not the window would open; the outcome is in the log.
        ask_new_window(substitute(step.at("url").get<std::string>()), json::object(),
                       [self](bool) { self->next_step(); });
    } else if (kind == "window") {
        // The user minimises, restores, hides or shows the host's window.
        const std::string show = step.value("show", "");
        // A missing or unknown value falls through to showing the window.
        const int command = show == "minimize"  ? SW_MINIMIZE
                            : show == "restore" ? SW_RESTORE
                            : show == "hide"    ? SW_HIDE
                                                : SW_SHOW;
        HWND top = ::GetAncestor(m_host_window, GA_ROOT);
        (void)::ShowWindow(top, command);
        // The state is queried after the change, so the log shows what the window really did and
        // not what was asked for.
        record({{"event", "window_shown"},
                {"show", show},
                {"visible", ::IsWindowVisible(top) != FALSE},
                {"minimized", ::IsIconic(top) != FALSE}});
        post([self] { self->next_step(); });
    } else if (kind == "drop_targets") {
        // Which of the host's window and the windows inside it take drops:
        // registering a probe target tells, and is undone at once.
        std::vector<HWND> windows{m_host_window};
        ::EnumChildWindows(
            m_host_window,
            [](HWND child, LPARAM data) -> BOOL {
                // EnumChildWindows also visits children of children, so nested windows are covered
                // without recursion here.
                reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&windows));
        json found = json::array();
        for (HWND w : windows) {
            wchar_t name[64] = L"";
            ::GetClassNameW(w, name, 64);
            // Success means the window had no target, so the probe is taken off again.
            // DRAGDROP_E_ALREADYREGISTERED means it has one, which stays untouched.
            const HRESULT hr = ::RegisterDragDrop(w, probe_drop_target());
            if (SUCCEEDED(hr)) (void)::RevokeDragDrop(w);
            // The raw result is logged too, since a failure for another reason also gives
            // "registered": false and would otherwise look like a window without a target.
            found.push_back({{"class", narrow(name)},
                             {"registered", hr == DRAGDROP_E_ALREADYREGISTERED},
                             {"probe_hr", static_cast<std::uint32_t>(hr)}});
        }
        record({{"event", "drop_targets"}, {"windows", found}});
        post([self] { self->next_step(); });
    } else if (kind == "close") {
        auto args = Ref<PlainArgs>::adopt(new PlainArgs());
        const auto listeners = handlers("WindowCloseRequested");
        // Logged before the handlers run, because one of them may close the web view or end the
        // process.
        record({{"event", "window_close_requested"}, {"handlers", listeners.size()}});
        for (auto& h : listeners) {
            (void)static_cast<abi::ICoreWebView2WindowCloseRequestedEventHandler*>(h.get())->Invoke(
                as_interface(), static_cast<IUnknown*>(args.get()));
        }
        // The host may end the process before anything posted now would run.
        next_step();
    } else {
        // An unknown step is reported and skipped; the rest of the scenario still runs.
        record({{"event", "standin_error"}, {"what", "unknown step " + kind}});
        post([self] { self->next_step(); });
    }
}

}  // namespace standin
