#pragma once

// Host rules that are plain text work, shared by the hosts and tested on
// every platform: where a window starts, how the private schemes are
// reached, what the web view runtime is told at start, and how a scheme
// answer becomes a response.

#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "host/host.hpp"

namespace varnel::host {

// The address a window's web view is sent to first. Application pages and
// private-scheme URLs take the form of `form`.
[[nodiscard]] std::string start_url(const WindowConfig& config, std::string_view app_scheme, SchemeForm form);

// The origin of the window's application pages under `form`.
[[nodiscard]] std::string app_origin(std::string_view app_scheme, SchemeForm form, bool use_https_scheme);

// The resource filter that catches every request for private scheme N:
// "http://N.*" ("https://N.*" with use_https_scheme).
[[nodiscard]] std::string private_scheme_filter(std::string_view scheme, bool use_https_scheme);

// A request URL as the scheme's handler reads it: every "http://N." (or
// "https://N.") becomes "N://", so http://N.localhost/x reaches the handler
// as N://localhost/x.
[[nodiscard]] std::string handler_url(std::string_view request_url, std::string_view scheme, bool use_https_scheme);

// True when `text` holds only visible ASCII characters and tabs, the only
// header values handed on to a web view.
[[nodiscard]] bool is_header_text(std::string_view text);

// The response headers as one text: "Name: value\n" per header, in order;
// a header whose value holds anything but visible ASCII and tabs is left
// out.
[[nodiscard]] std::string response_header_block(const HeaderList& headers);

// The status's standard reason phrase, "OK" for a code without one. The
// view is of a string literal: static, and followed by a NUL.
[[nodiscard]] std::string_view response_reason_phrase(int status);

// The answer to a private-scheme request whose responder was dropped
// without an answer: 500, text/plain "the shell did not answer", readable
// from any origin. The page's fetch then settles with that text; a failed
// fetch would instead make the page give up the HTTP transport for good.
[[nodiscard]] HttpReply unanswered_reply();

// The line the shell writes when a page could not be loaded into a web
// view: "varnel: the page at <address> could not be loaded: <reason>". The
// address goes without its query and fragment, which may carry a token.
[[nodiscard]] std::string failed_load_report(std::string_view address, std::string_view reason);

// The additional browser arguments for the web view runtime of a window.
[[nodiscard]] std::string browser_arguments(const WindowConfig& config);

}  // namespace varnel::host
