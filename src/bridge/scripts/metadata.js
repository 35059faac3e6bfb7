// Where this document lives.
Object.defineProperty(window.__VARNEL_INTERNALS__, 'metadata', {
  value: {
    currentWindow: { label: __VARNEL_TEMPLATE_window_label__ },
    currentWebview: { label: __VARNEL_TEMPLATE_webview_label__ },
  },
});
