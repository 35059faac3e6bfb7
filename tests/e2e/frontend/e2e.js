// Drives one end-to-end scenario from a local page. The harness on
// 127.0.0.1:27615 says which scenario runs and collects the reports. The
// page runs in either host: its own files are named relative to it, as the
// application scheme's address differs (varnel://localhost on Linux,
// http://varnel.localhost on Windows), and so does the IPC endpoint's.
(async function () {
  const harness = 'http://127.0.0.1:27615';
  const internals = window.__VARNEL_INTERNALS__;
  const status = document.getElementById('status');

  // Which transport carried the calls: the IPC requests the HTTP route
  // answered, and the bridge's switches to the message channel (it warns
  // on the console when it switches). Without this a broken HTTP route
  // would go unseen behind the fallback.
  const transport = { http_answers: 0, fallbacks: 0, channel_fetches: 0 };
  const pageFetch = window.fetch;
  window.fetch = function (input, init) {
    const url = typeof input === 'string' ? input : input.url;
    const answer = pageFetch.call(this, input, init);
    if (/^(ipc:|https?:\/\/ipc\.localhost\/)/.test(String(url))) {
      const pulled = String(url).includes('__VARNEL_CHANNEL__');
      answer.then(() => {
        transport.http_answers += 1;
        if (pulled) transport.channel_fetches += 1;
      }, () => {});
    }
    return answer;
  };
  const pageWarn = console.warn;
  console.warn = function (...args) {
    if (String(args[0]).startsWith('[varnel]')) transport.fallbacks += 1;
    return pageWarn.apply(this, args);
  };

  async function report(step, data) {
    status.textContent = step;
    await fetch(harness + '/report', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(Object.assign({ step, page: location.href }, data)),
    });
  }

  async function call(cmd, args) {
    try {
      return { ok: true, value: await internals.invoke(cmd, args) };
    } catch (error) {
      return { ok: false, value: String(error) };
    }
  }

  // The page_listeners scenario counts its documents. Its reloaded page
  // registers its close listener at once, while its document still loads:
  // a picture that the harness answers only after that page has reported
  // holds the load open, so a shell that forgot listeners when a load ends
  // rather than when it commits would drop this one.
  const load = Number(sessionStorage.getItem('e2e-load') || '0') + 1;
  const listenForClose = (handler) => call('plugin:event|listen', {
    event: 'varnel://close-requested', target: { kind: 'Window', label: 'main' },
    handler: internals.transformCallback(handler),
  });
  let earlyListener = null;
  if (load > 1) sessionStorage.setItem('e2e-load', String(load));
  if (load === 2) {
    const picture = document.createElement('img');
    picture.src = harness + '/held-picture';
    document.body.appendChild(picture);
    earlyListener = listenForClose(async () => {
      await report('close_requested', { load });
      location.href = 'index.html?third';
    });
  }

  const scenario = await (await fetch(harness + '/scenario')).text();
  const onCspPage = location.pathname.endsWith('csp.html');

  if (scenario === 'invoke_http') {
    const answer = await call('plugin:event|emit', { event: 'e2e-ping', payload: { n: 1 } });
    await report('invoke', Object.assign(answer, { transport }));
    await call('plugin:process|exit', { code: 0 });
  } else if (scenario === 'invoke_message') {
    if (!onCspPage) {
      location.href = 'csp.html';
      return;
    }
    const answer = await call('plugin:event|emit', { event: 'e2e-ping', payload: { n: 2 } });
    await report('invoke', Object.assign(answer, { transport }));
    await call('plugin:process|exit', { code: 0 });
  } else if (scenario === 'exit_code') {
    await report('exiting', {});
    await call('plugin:process|exit', { code: 3 });
  } else if (scenario === 'exit_without_code') {
    await report('exit', await call('plugin:process|exit', {}));
    await call('plugin:process|exit', { code: 0 });
  } else if (scenario === 'restart') {
    const runs = Number(localStorage.getItem('e2e-runs') || '0') + 1;
    localStorage.setItem('e2e-runs', String(runs));
    await report('run', { runs });
    if (runs === 1) {
      await call('plugin:process|restart', {});
    } else {
      // The harness looks at the relaunched process before it goes.
      await fetch(harness + '/gate/relaunch-checked');
      await call('plugin:process|exit', { code: 0 });
    }
  } else if (scenario === 'dialogs') {
    // Each native dialog is answered by the harness.
    await report('dialog', await call('plugin:dialog|message', { message: 'Press Esc', title: 'E2E dialog' }));
    // alert returns while its dialog is still open.
    window.alert('E2E alert');
    await report('alerted', {});
    await fetch(harness + '/gate/alert-answered');
    await report('ask', await call('plugin:dialog|message', {
      message: 'Go on?', title: 'E2E ask', buttons: 'OkCancel',
    }));
    const folder = await (await fetch(harness + '/dialog-folder')).text();
    await report('open', await call('plugin:dialog|open', {
      options: { title: 'E2E open', defaultPath: folder + '/later.txt' },
    }));
    await report('save', await call('plugin:dialog|save', {
      options: { title: 'E2E save', defaultPath: folder + '/saved', filters: [{ name: 'Text', extensions: ['txt'] }] },
    }));
    await call('plugin:process|exit', { code: 0 });
  } else if (scenario === 'channel') {
    // Large messages are pulled through the channel-data fetch and arrive
    // after the small ones sent after them; the indexes put them in order,
    // as the page's channel does, and the end message gives the count.
    const sizes = [20000, 10, 30000, 5, 9000, 1];
    const messages = [];
    const arrival = [];
    let channelArgument = null;
    const ended = new Promise((resolve) => {
      let end = null;
      const settle = () => {
        if (end !== null && arrival.length === end) resolve(end);
      };
      const id = internals.transformCallback((data) => {
        if (data.end) {
          end = data.index;
        } else {
          messages[data.index] = data.message;
          arrival.push(data.index);
        }
        settle();
      });
      channelArgument = '__CHANNEL__:' + id;
    });
    const answer = await call('plugin:e2e|stream', { onMessage: channelArgument, sizes });
    const end = await ended;
    await report('channel', {
      answer, end, arrival, transport,
      lengths: messages.map((m) => m.length),
      letters: messages.map((m) => m[0]).join(''),
      uniform: messages.every((m) => m === m[0].repeat(m.length)),
    });
    await call('plugin:process|exit', { code: 0 });
  } else if (scenario === 'close_listener') {
    // A listener on this window keeps it open when the user closes it; the
    // page decides, and here it ends the program itself.
    const events = [];
    const handler = internals.transformCallback(async (event) => {
      events.push(event.event);
      if (event.event === 'varnel://close-requested') {
        await report('close_requested', { event });
        await call('plugin:process|exit', { code: 7 });
      }
    });
    await call('plugin:event|listen', {
      event: 'varnel://close-requested', target: { kind: 'Window', label: 'main' }, handler,
    });
    await report('listening', {});
  } else if (scenario === 'page_listeners') {
    // Listeners belong to the page that made them: after a reload or a
    // navigation only the new page's own listeners keep the window open.
    if (load === 1) {
      sessionStorage.setItem('e2e-load', '1');
      await listenForClose(() => {});
      await report('listening', { load });
      location.reload();
    } else if (load === 2) {
      await earlyListener;
      await report('listening', { load, release_picture: true });
    } else {
      const kept = await listenForClose(() => {});
      await report('unlisten', await call('plugin:event|unlisten', {
        event: 'varnel://close-requested', eventId: kept.value,
      }));
      await report('ready', { load });
    }
  } else if (scenario === 'failed_navigation') {
    // The page leaves for an address nobody answers, with a close listener
    // that must not outlive it.
    const listening = await listenForClose(() => report('close_requested', {}));
    const port = await (await fetch(harness + '/closed-port')).text();
    await report('leaving', { listening });
    location.href = 'http://127.0.0.1:' + port + '/nowhere?token=not-for-logs#part';
  } else if (scenario === 'queries') {
    await report('queries', {
      inner_size: await call('plugin:window|inner_size', {}),
      title: await call('plugin:window|title', { label: '' }),
      theme: await call('plugin:window|theme', {}),
      monitors: await call('plugin:window|available_monitors', {}),
      missing: await call('plugin:window|title', { label: 'nope' }),
      webviews: await call('plugin:webview|get_all_webviews', {}),
      bundle_type: await call('plugin:app|bundle_type', {}),
      tray: await call('plugin:tray|new', {}),
      version: await call('plugin:app|version', {}),
      identifier: await call('plugin:app|identifier', {}),
      app_local_data: await call('plugin:path|resolve_directory', { directory: 16 }),
      joined: await call('plugin:path|join', { paths: ['a', 'b'] }),
    });
    await call('plugin:process|exit', { code: 0 });
  } else if (scenario === 'events') {
    // A page's own emit reaches its listeners; a once-handler runs once;
    // after unlisten nothing more arrives. Each handler's calls are
    // counted, and one last emit to a fresh listener marks the end.
    const seen = { kept: [], once: [], dropped: [] };
    const listen = (event, handler, once = false) => call('plugin:event|listen', {
      event, target: { kind: 'Any' }, handler: internals.transformCallback(handler, once),
    });
    const kept = await listen('e2e-kept', (e) => seen.kept.push(e.payload));
    const once = await listen('e2e-once', (e) => {
      seen.once.push(e.payload);
      call('plugin:event|unlisten', { event: 'e2e-once', eventId: once.value });
    }, true);
    const dropped = await listen('e2e-dropped', (e) => seen.dropped.push(e.payload));
    const unlisten = await call('plugin:event|unlisten', { event: 'e2e-dropped', eventId: dropped.value });
    const ended = new Promise((resolve) => { listen('e2e-end', resolve); });
    for (const n of [1, 2]) {
      await call('plugin:event|emit', { event: 'e2e-kept', payload: { n } });
      await call('plugin:event|emit', { event: 'e2e-once', payload: n });
      await call('plugin:event|emit', { event: 'e2e-dropped', payload: n });
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
    await call('plugin:event|emit', { event: 'e2e-end', payload: null });
    await ended;
    await report('events', { kept_listen: kept.ok, once_listen: once.ok, unlisten, seen });
    await call('plugin:process|exit', { code: 0 });
  } else if (scenario === 'sub_frame') {
    // A frame of another origin inside the local page gets no bridge, and
    // a call it makes to the IPC endpoint by itself, without the key,
    // does nothing.
    const ipc = location.protocol === 'varnel:' ? 'ipc://localhost' : 'http://ipc.localhost';
    const frame = document.createElement('iframe');
    frame.src = harness + '/frame.html?ipc=' + encodeURIComponent(ipc);
    document.body.appendChild(frame);
    await fetch(harness + '/gate/frame-reported');
    await report('top', { bridge: typeof internals === 'object' });
    await call('plugin:process|exit', { code: 0 });
  } else if (scenario === 'window') {
    // The harness looks at the main window as the desktop sees it.
    await report('window', {
      outer_position: await call('plugin:window|outer_position', {}),
      outer_size: await call('plugin:window|outer_size', {}),
      inner_position: await call('plugin:window|inner_position', {}),
    });
    await fetch(harness + '/gate/window-checked');
    await call('plugin:process|exit', { code: 0 });
  } else if (scenario === 'update') {
    // Check, download with progress on a channel, then install. The check
    // names itself with a header: the startup check at start sends none and
    // is told there is no update.
    const check = await call('plugin:updater|check', { headers: [['X-Varnel-E2E', 'page']] });
    const events = [];
    const progress = internals.transformCallback((data) => {
      if (!data.end) events[data.index] = data.message;
    });
    const onEvent = '__CHANNEL__:' + progress;
    const unknown = await call('plugin:updater|download', { rid: 4242, onEvent });
    const download = check.ok ? await call('plugin:updater|download', { rid: check.value.rid, onEvent }) : null;
    await report('update', { check, unknown, download, events });
    await fetch(harness + '/gate/update-checked');
    // On success the program ends and this call is never answered.
    const installed = await call('plugin:updater|install', { updateRid: check.value.rid, bytesRid: download.value });
    await report('installed', { installed });
  } else if (scenario === 'new_window') {
    const opened = window.open('index.html', '_blank');
    const link = document.createElement('a');
    link.href = 'csp.html';
    link.target = '_blank';
    document.body.appendChild(link);
    link.click();
    await new Promise((resolve) => setTimeout(resolve, 300));
    await report('new_window', { opened: opened === null ? null : 'window', page_now: location.href });
    await call('plugin:process|exit', { code: 0 });
  }
})();
