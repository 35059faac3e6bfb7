// A DLL that another test DLL imports: where the loader finds it tells which
// folders it searched.
__declspec(dllexport) int varnel_dll_search_dependency(void) { return 7; }
