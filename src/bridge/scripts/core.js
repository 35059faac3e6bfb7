// The page's calling interface: URLs of private hosts, the callback
// registry, invoke, and the drag region.
(function () {
  const internals = window.__VARNEL_INTERNALS__;
  // WebKitGTK registers private schemes as real URI schemes ("ipc://localhost/");
  // WebView2 only intercepts hosts, so there they are "http://ipc.localhost/".
  const customSchemes = __VARNEL_TEMPLATE_custom_schemes__;
  const httpScheme = __VARNEL_TEMPLATE_http_scheme__;

  function convertFileSrc(filePath, protocol = 'asset') {
    const path = encodeURIComponent(filePath);
    return customSchemes ? protocol + '://localhost/' + path : httpScheme + '://' + protocol + '.localhost/' + path;
  }

  const callbacks = new Map();

  // Random ids, drawn from the system's generator a block at a time: one
  // draw per call was a measurable part of a call's cost.
  const randomIds = new Uint32Array(64);
  let nextRandom = randomIds.length;

  function newCallbackId() {
    let id;
    do {
      if (nextRandom === randomIds.length) {
        window.crypto.getRandomValues(randomIds);
        nextRandom = 0;
      }
      id = randomIds[nextRandom++];
    } while (callbacks.has(id));
    return id;
  }

  function transformCallback(callback, once = false) {
    const id = newCallbackId();
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
      return;
    }
    console.warn(
      '[varnel] no callback with id ' + id + '; this can happen when the application is reloaded ' +
        'while an asynchronous operation is running',
    );
  }

  // Calls made before `ipc` exists wait here and go out in call order.
  let waitingSteps = [];
  let waitTimer = null;

  function whenIpcReady(step) {
    waitingSteps.push(step);
    if (waitTimer !== null) return;
    waitTimer = setInterval(() => {
      if (typeof internals.ipc !== 'function') return;
      clearInterval(waitTimer);
      waitTimer = null;
      const steps = waitingSteps;
      waitingSteps = [];
      for (const s of steps) s();
    }, 50);
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((reason) => {
        reject(reason);
        unregisterCallback(callback);
      }, true);
      const message = { cmd, callback, error, payload, options };
      if (typeof internals.ipc === 'function') {
        internals.ipc(message);
      } else {
        whenIpcReady(() => internals.ipc(message));
      }
    });
  }

  Object.defineProperty(internals, 'convertFileSrc', { value: convertFileSrc });
  Object.defineProperty(internals, 'transformCallback', { value: transformCallback });
  Object.defineProperty(internals, 'unregisterCallback', { value: unregisterCallback });
  Object.defineProperty(internals, 'runCallback', { value: runCallback });
  Object.defineProperty(internals, 'callbacks', { value: callbacks });
  Object.defineProperty(internals, 'invoke', { value: invoke });

  document.addEventListener('mousedown', (e) => {
    const target = e.target;
    if (!target || typeof target.getAttribute !== 'function') return;
    const region = target.getAttribute('data-varnel-drag-region');
    if (region === null || region === 'false') return;
    if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');
  });
})();
