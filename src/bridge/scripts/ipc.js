// Hands one call message to the current pattern's route.
Object.defineProperty(window.__VARNEL_INTERNALS__, 'ipc', {
  value: function ipc(message) {
    const internals = window.__VARNEL_INTERNALS__;
    const pattern = internals.__VARNEL_PATTERN__.pattern;
    if (pattern === 'brownfield') {
      internals.postMessage(message);
      return;
    }
    console.error('[varnel] unsupported IPC pattern "' + pattern + '"; the call was not sent');
  },
});
