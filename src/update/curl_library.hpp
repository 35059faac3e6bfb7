#pragma once

// libcurl's functions as the HTTP client calls them.
//
// The Linux build loads libcurl the first time a request is made, not when
// the program starts: libcurl brings the TLS stack and a dozen libraries of
// its own (OpenSSL, GnuTLS through LDAP and RTMP, SSH, SASL), which cost the
// start some twelve milliseconds and the process some five MiB. Loaded here,
// they come on the worker that checks for updates, after the first page has
// been asked for, and never in a program that does not check. The Windows
// build links libcurl in (a static library over Schannel) and fills the table
// with its functions.

#include <curl/curl.h>

#include "common/error.hpp"

namespace varnel::update {

struct CurlLibrary {
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

// The library, loaded and set up once (later calls answer the same table or
// the same error). Fails with "libcurl could not be loaded: REASON".
[[nodiscard]] Result<const CurlLibrary*> curl_library();

}  // namespace varnel::update
