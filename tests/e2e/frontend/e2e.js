// Drives one end-to-end scenario from a local page. The harness on
// 127.0.0.1:47615 says which scenario runs and collects the reports.
(async function () {
  const harness = 'http://127.0.0.1:47615';
  const internals = window.__VARNEL_INTERNALS__;
  const status = document.getElementById('status');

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

  const scenario = await (await fetch(harness + '/scenario')).text();
  const onCspPage = location.pathname.endsWith('csp.html');

  if (scenario === 'invoke_http') {
    await report('invoke', await call('plugin:event|emit', { event: 'e2e-ping', payload: { n: 1 } }));
    await call('plugin:process|exit', { code: 0 });
  } else if (scenario === 'invoke_message') {
    if (!onCspPage) {
      location.href = 'varnel://localhost/csp.html';
      return;
    }
    await report('invoke', await call('plugin:event|emit', { event: 'e2e-ping', payload: { n: 2 } }));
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
    await call(runs === 1 ? 'plugin:process|restart' : 'plugin:process|exit', runs === 1 ? {} : { code: 0 });
  } else if (scenario === 'dialog_escape') {
    await report('dialog', await call('plugin:dialog|message', { message: 'Press Esc', title: 'E2E dialog' }));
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
    });
    await call('plugin:process|exit', { code: 0 });
  } else if (scenario === 'new_window') {
    const opened = window.open('varnel://localhost/index.html', '_blank');
    const link = document.createElement('a');
    link.href = 'varnel://localhost/csp.html';
    link.target = '_blank';
    document.body.appendChild(link);
    link.click();
    await new Promise((resolve) => setTimeout(resolve, 300));
    await report('new_window', { opened: opened === null ? null : 'window', page_now: location.href });
    await call('plugin:process|exit', { code: 0 });
  }
})();
