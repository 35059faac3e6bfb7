// A runtime client DLL whose only import beyond the system is
// dll_search_dependency.dll: it loads only where that is found.
#include <windows.h>

__declspec(dllimport) int varnel_dll_search_dependency(void);

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOLEAN check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options, void* handler) {
    (void)check_running_instance;
    (void)runtime_type;
    (void)user_data_folder;
    (void)options;
    (void)handler;
    return varnel_dll_search_dependency() == 7 ? E_NOTIMPL : E_UNEXPECTED;
}
