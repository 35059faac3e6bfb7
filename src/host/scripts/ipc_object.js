// Injected once per web view at document start, before the bridge's own
// scripts: a frozen window.ipc whose postMessage reaches the shell. WebView2
// offers its channel as window.chrome.webview, WebKitGTK as the script
// message handler named "ipc". Which one this web view has is read here,
// before any script of the page runs, so a page cannot plant the other.
(function () {
  const webview2 = Boolean(window.chrome && window.chrome.webview);
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function (message) {
        if (webview2) {
          window.chrome.webview.postMessage(message);
        } else {
          window.webkit.messageHandlers.ipc.postMessage(message);
        }
      },
    }),
    writable: false,
    configurable: false,
  });
})();
