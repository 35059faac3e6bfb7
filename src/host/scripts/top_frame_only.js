// WebView2 runs a document-created script in every frame of the page, child
// frames of any origin included. The bridge belongs to the top-level
// document alone (a frame must not get the invoke key, window.ipc or the
// shell's alert), so each of them runs only where the window is its own
// top. window.top cannot be replaced by a page, and these scripts run before
// the page's own.
if (window === window.top) {
__VARNEL_TEMPLATE_script__
}
