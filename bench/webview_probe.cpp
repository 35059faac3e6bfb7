// Preloaded into both programs of the web view benchmark
// (LD_PRELOAD=libvarnel_bench_probe.so): times the native handling of each
// page call, from the moment WebKit hands it to the program to the moment
// the program hands the answer back, without touching either program.
// - ipc scheme: from the scheme callback's entry to the request's finish;
// - message channel: from the handler reading the message's value to the
//   evaluation of the answer script.
// Writes {"ipc": {...}, "message": {...}} to $VARNEL_PROBE_OUT at exit.

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using SchemeCallback = void (*)(void* request, void* data);

struct Wrapped {
    SchemeCallback callback;
    void* data;
    bool ipc;
};

struct Samples {
    std::mutex mutex;
    std::map<void*, Clock::time_point> open_requests;
    std::vector<double> ipc_us;
    std::vector<double> message_us;
    bool message_open = false;
    Clock::time_point message_start;
    // Only the program that registers schemes reports: WebKit's own
    // processes (and a display server) inherit the preload too.
    bool registered = false;

    ~Samples() {
        const char* out = std::getenv("VARNEL_PROBE_OUT");
        if (out == nullptr || !registered) return;
        FILE* file = std::fopen(out, "w");
        if (file == nullptr) return;
        std::fprintf(file, "{\"ipc\": %s, \"message\": %s}\n", summary(ipc_us).c_str(), summary(message_us).c_str());
        std::fclose(file);
    }

    static std::string summary(std::vector<double> us) {
        if (us.empty()) return "null";
        std::sort(us.begin(), us.end());
        double sum = 0;
        for (double u : us) sum += u;
        char text[160];
        std::snprintf(text, sizeof text, "{\"count\": %zu, \"mean_us\": %.2f, \"median_us\": %.2f, \"p90_us\": %.2f}",
                      us.size(), sum / static_cast<double>(us.size()), us[us.size() / 2], us[us.size() * 9 / 10]);
        return text;
    }
};

Samples samples;

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void wrapped_callback(void* request, void* data) {
    auto* wrapped = static_cast<Wrapped*>(data);
    if (wrapped->ipc) {
        std::lock_guard lock(samples.mutex);
        samples.open_requests[request] = Clock::now();
    }
    wrapped->callback(request, wrapped->data);
}

void request_finished(void* request) {
    std::lock_guard lock(samples.mutex);
    auto it = samples.open_requests.find(request);
    if (it == samples.open_requests.end()) return;
    samples.ipc_us.push_back(micros_since(it->second));
    samples.open_requests.erase(it);
}

}  // namespace

extern "C" {

void webkit_web_context_register_uri_scheme(void* context, const char* scheme, SchemeCallback callback, void* data,
                                            void (*destroy)(void*)) {
    static auto real = next<void (*)(void*, const char*, SchemeCallback, void*, void (*)(void*))>(
        "webkit_web_context_register_uri_scheme");
    // Kept for the process's life, like the registration.
    auto* wrapped = new Wrapped{callback, data, std::strcmp(scheme, "ipc") == 0};
    samples.registered = true;
    real(context, scheme, wrapped_callback, wrapped, destroy);
}

void webkit_uri_scheme_request_finish_with_response(void* request, void* response) {
    static auto real = next<void (*)(void*, void*)>("webkit_uri_scheme_request_finish_with_response");
    request_finished(request);
    real(request, response);
}

void webkit_uri_scheme_request_finish(void* request, void* stream, long length, const char* content_type) {
    static auto real = next<void (*)(void*, void*, long, const char*)>("webkit_uri_scheme_request_finish");
    request_finished(request);
    real(request, stream, length, content_type);
}

void* webkit_javascript_result_get_js_value(void* result) {
    static auto real = next<void* (*)(void*)>("webkit_javascript_result_get_js_value");
    {
        std::lock_guard lock(samples.mutex);
        samples.message_open = true;
        samples.message_start = Clock::now();
    }
    return real(result);
}

void webkit_web_view_evaluate_javascript(void* webview, const char* script, long length, const char* world,
                                         const char* source_uri, void* cancellable, void* callback, void* data) {
    static auto real = next<void (*)(void*, const char*, long, const char*, const char*, void*, void*, void*)>(
        "webkit_web_view_evaluate_javascript");
    {
        std::lock_guard lock(samples.mutex);
        if (samples.message_open) {
            samples.message_us.push_back(micros_since(samples.message_start));
            samples.message_open = false;
        }
    }
    real(webview, script, length, world, source_uri, cancellable, callback, data);
}

}  // extern "C"
