#include "update/curl_library.hpp"

#include <mutex>

#if VARNEL_LOAD_CURL
#include <dlfcn.h>
#include <openssl/crypto.h>
#endif

namespace varnel::update {

namespace {

#if VARNEL_LOAD_CURL

// The libraries' ABI names, as Debian ships them (libcurl4, libssl3).
constexpr const char* k_curl = "libcurl.so.4";
constexpr const char* k_crypto = "libcrypto.so.3";

template <typename Function>
bool find(void* library, const char* name, Function*& slot) {
    slot = reinterpret_cast<Function*>(::dlsym(library, name));
    return slot != nullptr;
}

Result<CurlLibrary> load() {
    const auto failed = [](const char* what) {
        const char* reason = ::dlerror();
        return fail(std::string("libcurl could not be loaded: ") + (reason != nullptr ? reason : what));
    };
    // OpenSSL frees its global state from an atexit handler by default.
    // Update workers are detached and may still be ending when the process
    // exits, and a thread that has used TLS releases its OpenSSL state as it
    // ends: the two at once crash the exit. The state stays until the
    // process is gone, which must be asked for before libcurl sets OpenSSL up.
    void* crypto = ::dlopen(k_crypto, RTLD_NOW | RTLD_LOCAL);
    decltype(&OPENSSL_init_crypto) init_crypto = nullptr;
    if (crypto == nullptr || !find(crypto, "OPENSSL_init_crypto", init_crypto)) return failed(k_crypto);
    init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

    // Neither library is ever closed: libcurl's global state lives as long
    // as the process.
    void* curl = ::dlopen(k_curl, RTLD_NOW | RTLD_LOCAL);
    if (curl == nullptr) return failed(k_curl);
    CurlLibrary table{};
    decltype(&curl_global_init) global_init = nullptr;
    const bool found =
        find(curl, "curl_global_init", global_init) && find(curl, "curl_easy_init", table.easy_init) &&
        find(curl, "curl_easy_cleanup", table.easy_cleanup) && find(curl, "curl_easy_setopt", table.easy_setopt) &&
        find(curl, "curl_easy_getinfo", table.easy_getinfo) && find(curl, "curl_easy_perform", table.easy_perform) &&
        find(curl, "curl_slist_append", table.slist_append) && find(curl, "curl_slist_free_all", table.slist_free_all);
    if (!found) return failed("a function is missing");
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl could not be loaded: its set-up failed");
    return table;
}

#else

Result<CurlLibrary> load() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return fail("libcurl could not be loaded: its set-up failed");
    }
    return CurlLibrary{&curl_easy_init,    &curl_easy_cleanup, &curl_easy_setopt,   &curl_easy_getinfo,
                       &curl_easy_perform, &curl_slist_append, &curl_slist_free_all};
}

#endif

}  // namespace

Result<const CurlLibrary*> curl_library() {
    static std::once_flag once;
    static Result<CurlLibrary> loaded = fail("not loaded");
    std::call_once(once, [] { loaded = load(); });
    if (!loaded) return propagate(loaded);
    return &*loaded;
}

}  // namespace varnel::update
