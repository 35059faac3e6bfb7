/*
 * Holds the settings a WebView2 environment is created with and offers them through six COM
 * interfaces. make_environment_options moves the settings into a new object, whose getters then
 * hand them to the runtime. Apart from the custom scheme pair, getters and setters go through four
 * helpers, so the rules for null pointers, string ownership and BOOL conversion each stand in one
 * place. The object keeps its own strings, so nothing the caller passed in has to outlive the
 * call.
 */
#include "host/win/environment_options.hpp"

#include <cstring>

namespace varnel::host::win {

namespace {

// The oldest runtime whose interfaces the host needs at the least; newer
// interfaces are asked for one by one and skipped when absent.
constexpr const wchar_t* k_target_browser_version = L"86.0.616.0";

// Getters hand the caller a copy it frees with CoTaskMemFree.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    // The terminator is counted and copied too: L"en" takes (2 + 1) * 2 = 6 bytes with the
    // two-byte wchar_t of Windows.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
    // The caller's pointer is written only once the copy is complete, so a failure leaves it as it
    // was.
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), bytes);
    *out = copy;
    return S_OK;
}

HRESULT copy_in(LPCWSTR text, std::wstring& into) {
    // Null is stored as empty text, because a wstring must not be assigned a null pointer. The
    // characters are copied, so the caller may free its buffer afterwards.
    into = text != nullptr ? text : L"";
    return S_OK;
}

HRESULT bool_out(bool value, BOOL* out) {
    if (out == nullptr) return E_POINTER;
    *out = value ? TRUE : FALSE;
    return S_OK;
}

HRESULT bool_in(BOOL value, bool& into) {
    // BOOL is an integer, and any nonzero value counts as true: a 2 put in here is read back as
    // TRUE, which is 1.
    into = value != FALSE;
    return S_OK;
}

// QueryInterface answers from this base list, so an options interface that is not named here is
// refused with E_NOINTERFACE. Supporting a further one means adding it to the list as well as
// writing its methods.
class EnvironmentOptions final
    : public ComObject<EnvironmentOptions, wv2::ICoreWebView2EnvironmentOptions, wv2::ICoreWebView2EnvironmentOptions2,
                       wv2::ICoreWebView2EnvironmentOptions3, wv2::ICoreWebView2EnvironmentOptions4,
                       wv2::ICoreWebView2EnvironmentOptions5, wv2::ICoreWebView2EnvironmentOptions6> {
public:
    explicit EnvironmentOptions(EnvironmentSettings settings)
        : m_arguments(std::move(settings.browser_arguments)),
          m_language(std::move(settings.language)),
          m_target_version(k_target_browser_version),
          m_tracking_prevention(settings.tracking_prevention),
          m_extensions(settings.browser_extensions) {}

    // ICoreWebView2EnvironmentOptions
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return copy_out(m_arguments, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        return copy_in(value, m_arguments);
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(m_language, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return copy_in(value, m_language); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy_out(m_target_version, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return copy_in(value, m_target_version);
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        return bool_out(m_single_sign_on, value);
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
        return bool_in(value, m_single_sign_on);
    }
    // ICoreWebView2EnvironmentOptions2
    HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* value) override {
        return bool_out(m_exclusive_folder, value);
    }
    HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL value) override {
        return bool_in(value, m_exclusive_folder);
    }
    // ICoreWebView2EnvironmentOptions3
    HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* value) override {
        return bool_out(m_custom_crash_reporting, value);
    }
    HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL value) override {
        return bool_in(value, m_custom_crash_reporting);
    }
    // ICoreWebView2EnvironmentOptions4: the shell registers no custom
    // schemes with the runtime (its private schemes are served through
    // resource filters).
    HRESULT STDMETHODCALLTYPE
    GetCustomSchemeRegistrations(UINT32* count, wv2::ICoreWebView2CustomSchemeRegistration*** list) override {
        // Both pointers are checked before either is written, so a refused call changes nothing. A
        // count of 0 with a null list leaves the caller nothing to release.
        if (count == nullptr || list == nullptr) return E_POINTER;
        *count = 0;
        *list = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32,
                                                           wv2::ICoreWebView2CustomSchemeRegistration**) override {
        // Refused rather than ignored, so a caller is not led to believe its schemes were kept.
        return E_NOTIMPL;
    }
    // ICoreWebView2EnvironmentOptions5
    HRESULT STDMETHODCALLTYPE get_EnableTrackingPrevention(BOOL* value) override {
        return bool_out(m_tracking_prevention, value);
    }
    HRESULT STDMETHODCALLTYPE put_EnableTrackingPrevention(BOOL value) override {
        return bool_in(value, m_tracking_prevention);
    }
    // ICoreWebView2EnvironmentOptions6
    HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override {
        return bool_out(m_extensions, value);
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override {
        return bool_in(value, m_extensions);
    }

private:
    std::wstring m_arguments;
    std::wstring m_language;
    // Filled from k_target_browser_version and not from the settings; only the setter changes it
    // later.
    std::wstring m_target_version;
    // The constructor takes no setting for this flag or the next two, so they stay false unless a
    // setter is called.
    bool m_single_sign_on = false;
    bool m_exclusive_folder = false;
    bool m_custom_crash_reporting = false;
    // The constructor initialises this flag and the next from the settings, which overrides the
    // defaults written here; changing these defaults has no effect.
    bool m_tracking_prevention = true;
    bool m_extensions = false;
};

}  // namespace

ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options(EnvironmentSettings settings) {
    // The new object already counts one reference, and adopt takes it over. With borrow there
    // would be a second one that nobody releases, and the object would not be deleted.
    return ComPtr<wv2::ICoreWebView2EnvironmentOptions>::adopt(
        static_cast<wv2::ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions(std::move(settings))));
}

}  // namespace varnel::host::win
