// Runs the page scripts a host added to its web view, in the order it
// added them, once as the top-level document and once as a child frame of
// it, in node's vm with a small stand-in for the browser's window. WebView2
// runs such scripts in every frame; only the top-level document may get the
// bridge. Reads {"scripts": [...]} on standard input and prints what each
// document ended up with, as JSON.
'use strict';

const vm = require('vm');

function documentWith(scripts, asChildFrame) {
  const requests = [];
  const messages = [];
  const originalAlert = function alert() {};
  const win = {
    console: { log() {}, warn() {}, error() {} },
    alert: originalAlert,
    confirm: function confirm() { return false; },
    crypto: {
      getRandomValues: (array) => {
        for (let i = 0; i < array.length; ++i) array[i] = Math.floor(Math.random() * 0x100000000);
        return array;
      },
    },
    document: { addEventListener() {} },
    navigator: { userAgent: 'frames.js' },
    location: { href: 'http://127.0.0.1:27615/start.html', protocol: 'http:' },
    chrome: { webview: { postMessage: (text) => messages.push(text) } },
    Headers: class {
      constructor(init) { this.map = new Map(Object.entries(init || {})); }
      set(name, value) { this.map.set(name, value); }
    },
    fetch: (url, init) => {
      // A Headers object, or a plain one when the call brings no headers.
      const headers = init.headers.map ? Object.fromEntries(init.headers.map) : init.headers;
      requests.push({ url, key: headers['Varnel-Invoke-Key'] });
      return new Promise(() => {});
    },
    setTimeout, clearTimeout, setInterval, clearInterval, Promise, Map, Uint8Array, Uint32Array, ArrayBuffer,
  };
  win.window = win;
  win.self = win;
  win.top = asChildFrame ? { window: 'the top-level document' } : win;
  win.parent = win.top;
  const context = vm.createContext(win);
  const errors = [];
  for (const source of scripts) {
    try {
      vm.runInContext(source, context);
    } catch (error) {
      errors.push(String(error));
    }
  }
  const internals = win.__VARNEL_INTERNALS__;
  if (internals && typeof internals.invoke === 'function') {
    internals.invoke('plugin:frames|probe', {}).catch(() => {});
  }
  return {
    errors,
    marker: win.isVarnel === true,
    internals: internals !== undefined,
    ipc: win.ipc !== undefined,
    alert_replaced: win.alert !== originalAlert,
    requests,
    messages,
  };
}

let input = '';
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  const { scripts } = JSON.parse(input);
  const top = documentWith(scripts, false);
  const child = documentWith(scripts, true);
  // The probe call goes out on the next turn of the event loop at most;
  // timers the scripts started would keep node running.
  setTimeout(() => process.stdout.write(JSON.stringify({ top, child }), () => process.exit(0)), 0);
});
