// The runtime's own part of every document when the stand-in drives a real
// browser: the page-side `window.chrome.webview` object, and the page calls
// whose outcome the runtime's host decides (window.open, window.close).
// Added before any script of the host's, so it runs first in every frame.
(function () {
  'use strict';
  const binding = globalThis.__varnelStandinHost;
  if (typeof binding !== 'function') return;
  // The binding is the runtime's, not the page's.
  delete globalThis.__varnelStandinHost;
  const send = (message) => binding(JSON.stringify(message));
  const top = window.top === window;

  const target = new EventTarget();
  const webview = {
    // As the runtime does: a string goes as a string, anything else as its JSON.
    postMessage(value) {
      const json = JSON.stringify(value);
      if (json === undefined) throw new TypeError('the message cannot be serialized');
      send(typeof value === 'string' ? { kind: 'message', json, text: value } : { kind: 'message', json });
    },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
  };
  Object.defineProperty(webview, Symbol.for('varnel.standin.dispatch'), {
    value(data) {
      target.dispatchEvent(new MessageEvent('message', { data }));
    },
  });
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });

  // The page waits for the host's answer, as in the runtime, where the
  // renderer is held while the host's handler decides: a synchronous
  // request that the stand-in answers once the handler is done.
  const open = window.open;
  window.open = function (url, name, features) {
    const resolved = url === undefined || url === '' ? 'about:blank' : new URL(String(url), location.href).href;
    let decision = 'allowed';
    try {
      const ask = new XMLHttpRequest();
      ask.open('GET', 'http://standin.localhost/new-window?url=' + encodeURIComponent(resolved), false);
      ask.send();
      decision = ask.responseText;
    } catch (error) {
      send({ kind: 'log', text: 'new-window decision not reached: ' + error });
    }
    return decision === 'refused' ? null : open.call(window, url, name, features);
  };

  if (top) {
    window.close = function () {
      send({ kind: 'close' });
    };
  }
})();
