#pragma once

// The stand-in runtime's plumbing: the call log, the UI thread, posted
// completions, and the COM object base every runtime object derives from.
//
// Every call into a stand-in object is written to the log (one JSON object
// per line) with the calling thread, whether that is the UI thread, the
// object's name and reference count, and the arguments. The UI thread is
// the one that first called into the loader exports; the real runtime
// raises everything on that thread and expects every call there.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "standin_abi.hpp"

namespace standin {

using json = nlohmann::json;

// --- log ----------------------------------------------------------------------

// Appends one line; adds "seq", "pid", "tid" and "ui". Safe from any thread.
// Every process that loads the stand-in appends to the same log.
void record(json entry);
void set_ui_thread();
// From DllMain at process detach: log writes no longer wait for the lock.
void note_process_exit();
bool on_ui_thread();

std::string narrow(const wchar_t* text);
std::wstring widen(const std::string& text);
// A CoTaskMemAlloc copy, as string out parameters are handed over.
LPWSTR co_string(const std::string& text);

// --- switches -----------------------------------------------------------------

// VARNEL_STANDIN_FAILED_CALL=Call[:N][,...]: the Nth call (the first when
// no N is given) of Call fails with k_refused, logged as "refused". For an
// asynchronous creation it is the completion that reports the failure.
// S_OK for every other call. UI thread.
inline constexpr HRESULT k_refused = static_cast<HRESULT>(0x8007139FL);  // ERROR_INVALID_STATE
HRESULT refused(const std::string& call);

// Whether this process is a later start of the program under test than the
// first one that logged (a restart, a program started by an installer):
// decided once, by the first to create a mark beside the log.
bool later_start();

// Interfaces the test removed (VARNEL_STANDIN_WITHOUT, comma separated). A
// removed interface takes every later version of its chain with it, as an
// older runtime lacks them all.
bool removed(const char* interface_name);

// --- posted work -----------------------------------------------------------------

// Runs `work` later on the UI thread, from its message loop: completions and
// events never arrive inside the call that caused them.
void post(std::function<void()> work);
// Runs `work` on the UI thread from a timer, which the thread's loop takes
// only when nothing posted is waiting, its quit included.
void post_late(std::function<void()> work);
// Creates the message window; called on the UI thread before the first post.
void start_posting();

// --- the user, while the runtime takes its time -----------------------------------

// VARNEL_STANDIN_SLOW_CREATION=environment, =controller or =scripts (the
// addition of the first page script), with ":late" added to complete only
// after the host has seen its loop end (from a timer: timers come after
// everything posted): the first such creation takes its time, and
// meanwhile the user acts as the scenario's "while_creating" steps say
// ({"do": "close_window"}: the user closes `window`'s top-level window, or
// every shown top-level window of the UI thread when none is given).
// `complete` then runs behind what those steps caused. False when this
// creation is not the slow one: the caller completes as usual.
bool hold_creation(const char* what, HWND window, std::function<void()> complete);

// --- references ------------------------------------------------------------------

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(const Ref& other) : m_ptr(other.m_ptr) {
        if (m_ptr != nullptr) m_ptr->AddRef();
    }
    Ref(Ref&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~Ref() { reset(); }
    static Ref adopt(T* ptr) {
        Ref out;
        out.m_ptr = ptr;
        return out;
    }
    static Ref borrow(T* ptr) {
        if (ptr != nullptr) ptr->AddRef();
        return adopt(ptr);
    }
    void reset() {
        if (m_ptr != nullptr) std::exchange(m_ptr, nullptr)->Release();
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    T** put() {
        reset();
        return &m_ptr;
    }
    // Hands the reference to an out parameter.
    T* detach() { return std::exchange(m_ptr, nullptr); }

private:
    T* m_ptr = nullptr;
};

// --- objects ---------------------------------------------------------------------

// Name and reference count of one stand-in object, with the log lines for
// its reference traffic. Objects are counted so the log can say at exit
// which ones were never released.
class Tracked {
public:
    explicit Tracked(const char* kind);
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    virtual ~Tracked();

    const std::string& name() const { return m_name; }
    ULONG refs() const { return m_refs.load(); }

    // One log line for a call on this object.
    void note(const char* call, json args = json::object()) const;

protected:
    ULONG add_ref();
    // Returns the count left; the caller deletes at 0. An off-thread release
    // is logged and held for a moment, every time, so races show.
    ULONG release();

private:
    std::string m_name;
    std::atomic<ULONG> m_refs{1};
};

// Live object names, for the exit record.
json live_objects();

template <class I>
bool chain_removed() {
    if constexpr (std::is_same_v<I, IUnknown>) {
        return false;
    } else {
        return removed(I::interface_name) || chain_removed<typename I::base_interface>();
    }
}

template <class I>
bool answers_in_chain(REFIID riid) {
    if constexpr (std::is_same_v<I, IUnknown>) {
        return false;
    } else {
        if (IsEqualIID(riid, I::iid)) {
            return !chain_removed<I>();
        }
        return answers_in_chain<typename I::base_interface>(riid);
    }
}

// A stand-in COM object implementing the interface chain that ends in Top.
// QueryInterface answers IUnknown and every link of the chain the test did
// not remove, with the same pointer, as a chain's vtable holds them all.
template <class Top>
class Object : public Top, public Tracked {
public:
    explicit Object(const char* kind) : Tracked(kind) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        const bool yes = IsEqualIID(riid, IID_IUnknown) || answers_in_chain<Top>(riid);
        note("QueryInterface", {{"iid", iid_text(riid)}, {"answered", yes}});
        if (!yes) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Top*>(this);
        add_ref();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = release();
        if (left == 0) delete this;
        return left;
    }

    Top* as_interface() { return static_cast<Top*>(this); }

    static std::string iid_text(REFIID riid) {
        char text[40];
        std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                      static_cast<unsigned long>(riid.Data1), riid.Data2, riid.Data3, riid.Data4[0], riid.Data4[1],
                      riid.Data4[2], riid.Data4[3], riid.Data4[4], riid.Data4[5], riid.Data4[6], riid.Data4[7]);
        return text;
    }
};

}  // namespace standin
