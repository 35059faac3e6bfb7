// The Windows host's private schemes: the runtime raises a resource request
// for each address of a private scheme's http://N. form; it is handed to the
// scheme's handler as an HttpRequest, and the HttpReply, made on any thread,
// answers it back on the main thread.

#include "host/win/win_host.hpp"

#include <shlwapi.h>

#include "host/webview_rules.hpp"

namespace varnel::host::win {

namespace {

std::string read_stream(IStream* stream) {
    std::string out;
    if (stream == nullptr) return out;
    char buffer[16384];
    while (true) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
        if (FAILED(hr) || read == 0) break;
        out.append(buffer, read);
        if (hr == S_FALSE) break;
    }
    return out;
}

HeaderList read_headers(wv2::ICoreWebView2WebResourceRequest* request) {
    HeaderList out;
    ComPtr<wv2::ICoreWebView2HttpRequestHeaders> headers;
    if (FAILED(request->get_Headers(headers.put())) || !headers) return out;
    ComPtr<wv2::ICoreWebView2HttpHeadersCollectionIterator> it;
    if (FAILED(headers->GetIterator(it.put())) || !it) return out;
    BOOL has = FALSE;
    while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
        CoTaskString name, value;
        if (SUCCEEDED(it->GetCurrentHeader(name.put(), value.put()))) {
            out.emplace_back(utf8_or_empty(name.get()), utf8_or_empty(value.get()));
        }
        BOOL next = FALSE;
        if (FAILED(it->MoveNext(&next)) || !next) break;
    }
    return out;
}

// Answers one request with `reply`. Main thread, like every use of the
// runtime's objects.
void finish_request(wv2::ICoreWebView2Environment* environment, wv2::ICoreWebView2WebResourceRequestedEventArgs* args,
                    wv2::ICoreWebView2Deferral* deferral, const HttpReply& reply) {
    ComPtr<IStream> body;
    if (!reply.body.empty()) {
        body = ComPtr<IStream>::adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(reply.body.data()),
                                                          static_cast<UINT>(reply.body.size())));
    }
    const std::wstring reason = to_wide(response_reason_phrase(reply.status));
    const std::wstring headers = to_wide(response_header_block(reply.headers));
    ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
    HRESULT hr = environment->CreateWebResourceResponse(body.get(), reply.status, reason.c_str(), headers.c_str(),
                                                        response.put());
    if (FAILED(hr) || !response) {
        const std::wstring error =
            to_wide(hresult_error("CreateWebResourceResponse", FAILED(hr) ? hr : E_POINTER).message());
        (void)environment->CreateWebResourceResponse(nullptr, 400, L"Bad Request", error.c_str(), response.put());
    }
    if (response) (void)args->put_Response(response.get());
    (void)deferral->Complete();
}

}  // namespace

void WinHost::handle_resource_request(View& view, wv2::ICoreWebView2WebResourceRequestedEventArgs* raw_args) {
    auto args = ComPtr<wv2::ICoreWebView2WebResourceRequestedEventArgs>::borrow(raw_args);
    ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    CoTaskString uri, method;
    if (FAILED(request->get_Uri(uri.put())) || uri.get() == nullptr) return;
    const std::string url = utf8_or_empty(uri.get());

    // Which private scheme: the one whose http://N. form the address starts with.
    const SchemeHandler* handler = nullptr;
    std::string scheme;
    for (const auto& [name, h] : view.hooks.schemes) {
        const std::string filter = private_scheme_filter(name, view.use_https_scheme);
        const std::string prefix = filter.substr(0, filter.size() - 1);  // without '*'
        if (url.starts_with(prefix)) {
            handler = &h;
            scheme = name;
            break;
        }
    }
    if (handler == nullptr) return;  // not ours: the runtime goes on as usual

    HttpRequest req;
    req.method =
        SUCCEEDED(request->get_Method(method.put())) && method.get() != nullptr ? utf8_or_empty(method.get()) : "GET";
    req.url = handler_url(url, scheme, view.use_https_scheme);
    req.headers = read_headers(request.get());
    ComPtr<IStream> content;
    if (SUCCEEDED(request->get_Content(content.put())) && content) req.body = read_stream(content.get());

    Caller caller{view.label, view.label, {}, view.use_https_scheme};
    CoTaskString source;
    if (SUCCEEDED(view.webview->get_Source(source.put()))) caller.url = utf8_or_empty(source.get());

    ComPtr<wv2::ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return;
    // The responder carries only the entry's id: the runtime's objects are
    // copied here, on the main thread, and released there once answered.
    HttpResponder respond =
        m_pending->add(view.label, [environment = view.environment, args, deferral](const HttpReply& reply) {
            finish_request(environment.get(), args.get(), deferral.get(), reply);
        });
    (*handler)(std::move(req), caller, std::move(respond));
}

}  // namespace varnel::host::win
