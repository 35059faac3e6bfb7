// Served by both programs of the web view benchmark: varnel_bench_program
// (the real program, built with the benchmark's configuration) and
// varnel_bench_webview_bare (WebKitGTK alone, with handlers that do nothing
// but answer). The page does the same work in both; only the call differs:
// our page's invoke, or the bare transport it rides on.
//
// bench.html measures calls over the ipc scheme, then goes to channel.html,
// whose content security policy refuses the ipc scheme, so that our page
// falls back to the message channel; it measures those and reports.
(function () {
  const firstScriptMs = Date.now();
  const internals = window.__VARNEL_INTERNALS__;
  const channelMode = location.pathname.endsWith('/channel.html');
  const rounds = 2000;
  const warmup = 200;
  const payload = { event: 'bench', payload: 1 };

  // The bare program's calls: the same POST our page makes (body, headers)
  // answered by a handler that only answers, and the same message our page
  // posts, answered by a script that runs the call's callback.
  const answers = new Map();
  let nextId = 1;
  window.__bareAnswer = (id, value) => {
    const resolve = answers.get(id);
    answers.delete(id);
    resolve(value);
  };
  function bareFetch() {
    const body = JSON.stringify(payload);
    const headers = {
      'Content-Type': 'application/json',
      'Varnel-Callback': '1',
      'Varnel-Error': '2',
      'Varnel-Invoke-Key': 'xxxxxxxxxxxxxxxxxxxx',
    };
    return fetch('ipc://localhost/plugin%3Aevent%7Cemit', { method: 'POST', body, headers }).then((r) => {
      r.headers.get('Varnel-Response');
      return r.json();
    });
  }
  function bareMessage() {
    return new Promise((resolve) => {
      const id = nextId;
      nextId += 2;
      answers.set(id, resolve);
      window.webkit.messageHandlers.ipc.postMessage(
        JSON.stringify({ cmd: 'plugin:event|emit', callback: id, error: id + 1, payload, options: {} }),
      );
    });
  }

  async function measure(step) {
    for (let i = 0; i < warmup; ++i) await step();
    const started = performance.now();
    for (let i = 0; i < rounds; ++i) await step();
    // WebKit coarsens performance.now() to whole milliseconds: only the
    // mean over the whole run is precise.
    return (performance.now() - started) / rounds;
  }

  async function report(figures) {
    document.getElementById('status').textContent = 'done';
    if (internals) {
      await internals.invoke('plugin:bench|report', { figures });
      await internals.invoke('plugin:process|exit', { code: 0 });
    } else {
      await fetch('bench://localhost/result', { method: 'POST', body: JSON.stringify(figures) });
    }
  }

  const call = internals ? () => internals.invoke('plugin:event|emit', payload) : channelMode ? bareMessage : bareFetch;
  (async function () {
    const meanMs = await measure(call);
    if (!channelMode) {
      const first = { first_script_ms: firstScriptMs, ipc_mean_ms: meanMs };
      location.href = 'channel.html#' + encodeURIComponent(JSON.stringify(first));
      return;
    }
    const figures = JSON.parse(decodeURIComponent(location.hash.slice(1)));
    figures.channel_mean_ms = meanMs;
    figures.policy = Boolean(document.querySelector('meta[http-equiv]'));
    await report(figures);
  })();
})();
