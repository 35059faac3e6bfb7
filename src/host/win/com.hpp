#pragma once

// Small COM helpers for the Windows host: an owning interface pointer, the
// HRESULT-to-Error conversion, the IUnknown part of our own COM objects,
// and handler objects made from lambdas.

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"

namespace varnel::host::win {

// Owns one reference to a COM interface.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& other) : m_ptr(other.m_ptr) {
        if (m_ptr != nullptr) m_ptr->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes a reference the caller already owns (an out parameter's).
    static ComPtr adopt(T* ptr) {
        ComPtr out;
        out.m_ptr = ptr;
        return out;
    }
    // Adds a reference of its own to a borrowed pointer.
    static ComPtr borrow(T* ptr) {
        if (ptr != nullptr) ptr->AddRef();
        return adopt(ptr);
    }

    void reset() {
        if (m_ptr != nullptr) std::exchange(m_ptr, nullptr)->Release();
    }
    [[nodiscard]] T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // For out parameters: releases what is held first.
    T** put() {
        reset();
        return &m_ptr;
    }

    // QueryInterface for another interface that declares its `iid`; empty
    // when the object does not answer it (an older runtime).
    template <class U>
    [[nodiscard]] ComPtr<U> as() const {
        ComPtr<U> out;
        if (m_ptr != nullptr) {
            void* raw = nullptr;
            if (SUCCEEDED(m_ptr->QueryInterface(U::iid, &raw))) out = ComPtr<U>::adopt(static_cast<U*>(raw));
        }
        return out;
    }

private:
    T* m_ptr = nullptr;
};

// "<call> failed (0x80070005)"
[[nodiscard]] inline Error hresult_error(std::string_view call, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return Error(std::string(call) + " failed (" + code + ")");
}

// A string the callee allocated with CoTaskMemAlloc.
class CoTaskString {
public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { ::CoTaskMemFree(m_text); }
    LPWSTR* put() {
        ::CoTaskMemFree(std::exchange(m_text, nullptr));
        return &m_text;
    }
    [[nodiscard]] const wchar_t* get() const { return m_text; }

private:
    LPWSTR m_text = nullptr;
};

// The id of interface `I`: the `iid` our own declarations carry, else the
// one the system headers declare for it.
template <class I>
[[nodiscard]] const IID& iid_of() {
    if constexpr (requires { I::iid; }) {
        return I::iid;
    } else {
        return __uuidof(I);
    }
}

// The IUnknown part of every COM object of ours. `Derived` is the final
// class that implements `First` and `Rest`; QueryInterface answers IUnknown
// (through `First`) and each of them, and refuses the rest. Reference
// counts are real, from any thread: the runtime and OLE may keep an object,
// which is deleted when its last reference goes. An object starts with one
// reference, the one ComPtr::adopt takes.
template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<First*>(this);
        } else if (!(answer_as<First>(riid, out) || ... || answer_as<Rest>(riid, out))) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    ComObject() = default;
    ~ComObject() = default;

private:
    // Points `out` at this object as `I` when `riid` names `I`.
    template <class I>
    bool answer_as(REFIID riid, void** out) {
        if (!IsEqualIID(riid, iid_of<I>())) return false;
        *out = static_cast<I*>(this);
        return true;
    }

    std::atomic<ULONG> m_refs{1};
};

// A COM object implementing one handler interface (IUnknown + Invoke) with
// a callable.
template <class Interface, class Fn, class... Args>
class CallbackHandlerImpl final : public ComObject<CallbackHandlerImpl<Interface, Fn, Args...>, Interface> {
public:
    explicit CallbackHandlerImpl(Fn fn) : m_fn(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // Nothing may unwind into the runtime.
        try {
            return m_fn(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    Fn m_fn;
};

template <class Interface>
struct HandlerTraits;

template <template <const GUID&, class...> class H, const GUID& Iid, class... Args>
struct HandlerTraits<H<Iid, Args...>> {
    template <class Fn>
    using Impl = CallbackHandlerImpl<H<Iid, Args...>, Fn, Args...>;
};

// make_handler<wv2::ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) { ... })
template <class Interface, class Fn>
[[nodiscard]] ComPtr<Interface> make_handler(Fn fn) {
    using Impl = typename HandlerTraits<Interface>::template Impl<Fn>;
    return ComPtr<Interface>::adopt(new Impl(std::move(fn)));
}

}  // namespace varnel::host::win
