// The page API module (page-api/, compiled into page-api/ beside this page)
// against the real shell, from a local page: every facility a local page
// may call, once over the HTTP transport (api.html) and once over the
// message channel (api-csp.html, whose content security policy blocks the
// HTTP route). The harness on 127.0.0.1:27615 answers the dialogs and
// checks the reports.
import {
  Channel,
  Resource,
  Webview,
  Window,
  app,
  dialog,
  event,
  invokeUntyped,
  isVarnel,
  path,
  updater,
} from './page-api/index.js';

const harness = 'http://127.0.0.1:27615';
const status = document.getElementById('status');
const onCspPage = location.pathname.endsWith('api-csp.html');

// Which transport carried the calls, as e2e.js counts it: IPC requests
// answered over HTTP, and the bridge's warnings when it switches to the
// message channel.
const transport = { http_answers: 0, fallbacks: 0 };
const pageFetch = window.fetch;
window.fetch = function (input, init) {
  const answer = pageFetch.call(this, input, init);
  const url = String(typeof input === 'string' ? input : input.url);
  if (/^(ipc:|https?:\/\/ipc\.localhost\/)/.test(url)) answer.then(() => (transport.http_answers += 1), () => {});
  return answer;
};
const pageWarn = console.warn;
console.warn = function (...args) {
  if (String(args[0]).startsWith('[varnel]')) transport.fallbacks += 1;
  return pageWarn.apply(this, args);
};

async function report(step, data) {
  status.textContent = step;
  await pageFetch(harness + '/report', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(Object.assign({ step, page: location.href }, data)),
  });
}

// A call's outcome as the harness reads it: the value, or what was thrown
// (and whether it was a real Error).
async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return error instanceof Error
      ? { ok: false, name: error.name, message: error.message, command: error.command ?? null }
      : { ok: false, not_an_error: String(error) };
  }
}

// Streams messages of the given sizes through the test build's own
// facility; large ones are pulled by the shell's scripts and arrive late.
async function stream(sizes) {
  const messages = [];
  const channel = new Channel((message) => messages.push(message));
  const answer = await settle(invokeUntyped('plugin:e2e|stream', { onMessage: channel, sizes }));
  await channel.closed;
  return { answer, lengths: messages.map((m) => m.length), letters: messages.map((m) => m[0]).join('') };
}

async function events() {
  const seen = { any: [], window: [], once: [], dropped: [], end: [] };
  const stopAny = await event.listen('api-ping', (e) => seen.any.push(e.payload));
  const stopWindow = await Window.getCurrent().listen('api-ping', (e) => seen.window.push(e.payload));
  await event.once('api-once', (e) => seen.once.push(e.payload));
  const stopDropped = await event.listen('api-dropped', (e) => seen.dropped.push(e.payload));
  await stopDropped();
  // The shell's own window events register and stop like any other.
  const stopResized = await Window.getCurrent().onResized(() => {});
  await stopResized();
  const ended = new Promise((resolve) => {
    event.once('api-end', (e) => {
      seen.end.push(e.payload);
      resolve();
    });
  });
  await new Promise((resolve) => setTimeout(resolve, 0));
  await event.emit('api-ping', { n: 1 });
  await event.emitTo({ kind: 'App' }, 'api-ping', { n: 2 });
  await event.emitTo('main', 'api-ping', { n: 3 });
  await event.emit('api-once', 1);
  await event.emit('api-once', 2);
  await event.emit('api-dropped', 1);
  await event.emit('api-end');
  await ended;
  await stopAny();
  await stopWindow();
  return seen;
}

async function overHttp() {
  const current = Window.getCurrent();
  const result = {
    in_shell: isVarnel(),
    app: {
      name: await settle(app.getName()),
      version: await settle(app.getVersion()),
      identifier: await settle(app.getIdentifier()),
      bundle_type: await settle(app.getBundleType()),
      shell_version: await settle(app.getShellVersion()),
    },
    window: {
      label: current.label,
      inner_size: await settle(current.innerSize()),
      title: await settle(current.title()),
      theme: await settle(current.theme()),
      scale_factor: await settle(current.scaleFactor()),
      resizable: await settle(current.isResizable()),
      monitors: await settle(current.availableMonitors().then((all) => all.length)),
      all: await settle(Window.getAll().then((all) => all.map((w) => w.label))),
      missing: await settle(new Window('nope').title()),
    },
    webview: {
      all: await settle(Webview.getAll().then((all) => all.map((w) => [w.windowLabel, w.label]))),
      size: await settle(Webview.getCurrent().size()),
    },
    path: {
      sep: path.sep(),
      join: await settle(path.join('a', '', 'b')),
      basename: await settle(path.basename('dir/report.txt', '.txt')),
      extname: await settle(path.extname('report.txt')),
      app_local_data: await settle(path.appLocalDataDir()),
      no_extension: await settle(path.extname('README')),
    },
    events: await events(),
    channel: await stream([20000, 10, 30000, 5]),
  };
  // Native dialogs, one at a time; the harness answers each by its title.
  result.dialog = {
    message: await settle(
      dialog.message('Keep the draft?', { title: 'API message', buttons: { OkCancelCustom: ['Save', 'Discard'] } }),
    ),
    open: await settle(dialog.open({ title: 'API open', filters: [{ name: 'Text', extensions: ['txt'] }] })),
    save: await settle(dialog.save({ title: 'API save' })),
  };
  // Nothing serves the test build's update endpoint: the shell's own error.
  result.update = await settle(updater.check({ timeout: 5000 }));
  result.resource = await settle(new Resource(12345).close());
  result.transport = transport;
  return result;
}

async function overMessages() {
  return {
    version: await settle(app.getVersion()),
    join: await settle(path.join('a', 'b')),
    missing: await settle(new Window('nope').title()),
    channel: await stream([9000, 3]),
    transport,
  };
}

(async function () {
  if (!onCspPage) {
    await report('api_local', await overHttp());
    location.href = 'api-csp.html';
    return;
  }
  await report('api_messages', await overMessages());
  await app.exit(5);
})().catch((error) => report('api_failed', { error: String(error && error.stack ? error.stack : error) }));
