// The module's own logic against a fake of the shell's injected internals:
// errors, channel ordering, the update flow's progress, listener
// bookkeeping. The real shell runs the same module in the end-to-end tests.

import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import {
  Channel,
  NotInShellError,
  ShellError,
  dialog,
  event,
  invoke,
  isVarnel,
  updater,
} from '../dist/index.js';

// A shell that answers from a table of handlers and records every call, as
// it arrives after the transport's JSON encoding.
function fakeShell(handlers) {
  const callbacks = new Map();
  let nextId = 1;
  const calls = [];
  const unregisteredListeners = [];
  const shell = {
    calls,
    callbacks,
    unregisteredListeners,
    run(id, data) {
      const callback = callbacks.get(id);
      if (callback) callback(data);
    },
  };
  globalThis.isVarnel = true;
  globalThis.__VARNEL_EVENT_PLUGIN_INTERNALS__ = {
    unregisterListener: (name, eventId) => unregisteredListeners.push([name, eventId]),
  };
  globalThis.__VARNEL_INTERNALS__ = {
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
    plugins: { path: { sep: '\\', delimiter: ';' } },
    transformCallback(callback, once = false) {
      const id = nextId++;
      callbacks.set(id, (data) => {
        if (once) callbacks.delete(id);
        callback(data);
      });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    async invoke(cmd, payload = {}, options) {
      const args = JSON.parse(JSON.stringify(payload));
      calls.push({ cmd, args, options });
      const handler = handlers[cmd];
      if (!handler) throw 'Command ' + cmd + ' not allowed by ACL';
      return handler(args, shell);
    },
  };
  return shell;
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  delete globalThis.__VARNEL_INTERNALS__;
  delete globalThis.__VARNEL_EVENT_PLUGIN_INTERNALS__;
  delete globalThis.isVarnel;
});

describe('errors', () => {
  test('outside the shell every facility fails with a clear Error', async () => {
    assert.equal(isVarnel(), false);
    await assert.rejects(invoke('plugin:app|version'), (error) => {
      assert.ok(error instanceof NotInShellError && error instanceof Error);
      assert.match(error.message, /plugin:app\|version needs the Varnel shell/);
      assert.match(error.message, /__VARNEL_INTERNALS__/);
      return true;
    });
    await assert.rejects(updater.check(), NotInShellError);
    assert.throws(() => new Channel(), NotInShellError);
  });

  test('rejections become Errors carrying the shell text and the command', async () => {
    fakeShell({
      'plugin:window|title': () => {
        throw 'window not found';
      },
      'plugin:app|name': () => {
        throw { code: 7 };
      },
    });
    assert.equal(isVarnel(), true);
    const cases = [
      ['plugin:window|title', 'window not found'],
      ['plugin:app|version', 'Command plugin:app|version not allowed by ACL'],
      ['plugin:app|name', '{"code":7}'],
    ];
    for (const [cmd, text] of cases) {
      await assert.rejects(invoke(cmd, {}), (error) => {
        assert.ok(error instanceof ShellError && error instanceof Error, cmd);
        assert.deepEqual([error.message, error.command, error.name], [text, cmd, 'ShellError']);
        return true;
      });
    }
  });
});

describe('channel', () => {
  test('messages come out in index order, and the stream closes after the last', async () => {
    const shell = fakeShell({});
    const seen = [];
    const channel = new Channel((message) => seen.push(message));
    assert.equal(JSON.stringify({ onEvent: channel }), `{"onEvent":"__CHANNEL__:${channel.id}"}`);
    let closed = false;
    channel.closed.then(() => (closed = true));
    // A large message pulled late, after the end marker has arrived.
    for (const delivery of [{ message: 'b', index: 1 }, { end: true, index: 3 }, { message: 'c', index: 2 }]) {
      shell.run(channel.id, delivery);
    }
    await tick();
    assert.deepEqual(seen, []);
    assert.equal(closed, false);
    shell.run(channel.id, { message: 'a', index: 0 });
    await tick();
    assert.deepEqual(seen, ['a', 'b', 'c']);
    assert.equal(closed, true);
    assert.equal(shell.callbacks.has(channel.id), false, 'the callback stays registered');
  });
});

describe('updater', () => {
  const metadata = { rid: 11, currentVersion: '0.1.0', version: '0.2.0', date: null, body: 'notes', rawJson: {} };

  // The shell's download: progress on the channel, partly late, the end
  // before the answer; the answer itself comes first, as the HTTP answer
  // may overtake the channel's scripts.
  function downloadingShell({ fail } = {}) {
    return fakeShell({
      'plugin:updater|check': () => metadata,
      'plugin:updater|download': (args, shell) => {
        const id = Number(args.onEvent.slice('__CHANNEL__:'.length));
        const messages = [
          { event: 'Started', data: { contentLength: 5 } },
          { event: 'Progress', data: { chunkLength: 2 } },
          { event: 'Progress', data: { chunkLength: 3 } },
          { event: 'Finished' },
        ];
        setTimeout(() => {
          shell.run(id, { message: messages[2], index: 2 });
          shell.run(id, { message: messages[0], index: 0 });
          shell.run(id, { message: messages[1], index: 1 });
          shell.run(id, { end: true, index: 4 });
          setTimeout(() => shell.run(id, { message: messages[3], index: 3 }), 5);
        }, 5);
        if (fail) throw fail;
        return 12;
      },
      'plugin:updater|install': () => {
        throw 'the installer could not be started';
      },
      'plugin:resources|close': () => null,
    });
  }

  test('check, download with progress, install, close', async () => {
    const shell = downloadingShell();
    const update = await updater.check({ headers: { 'X-A': '1' }, allowDowngrades: true, timeout: 500 });
    assert.deepEqual(shell.calls[0].args, { headers: [['X-A', '1']], timeout: 500, allowDowngrades: true });
    assert.deepEqual([update.rid, update.version, update.currentVersion, update.body], [11, '0.2.0', '0.1.0', 'notes']);

    const progress = [];
    await update.download((e) => progress.push(e.event), { headers: [['X-B', '1'], ['X-B', '2']] });
    assert.deepEqual(progress, ['Started', 'Progress', 'Progress', 'Finished'], 'every message before the answer');
    const download = shell.calls[1];
    assert.equal(download.cmd, 'plugin:updater|download');
    assert.deepEqual(download.args.headers, [['X-B', '1'], ['X-B', '2']]);
    assert.match(download.args.onEvent, /^__CHANNEL__:\d+$/);
    assert.equal(update.downloaded, true);

    await assert.rejects(update.install(), { name: 'ShellError', message: 'the installer could not be started' });
    assert.deepEqual(shell.calls[2].args, { updateRid: 11, bytesRid: 12 });

    await update.close();
    assert.deepEqual(shell.calls.slice(3).map((c) => c.args.rid), [12, 11]);
  });

  test('a failed download rejects after the progress it made', async () => {
    downloadingShell({ fail: 'signature verification failed' });
    const update = await updater.check();
    const progress = [];
    await assert.rejects(update.download((e) => progress.push(e.event)), {
      message: 'signature verification failed',
    });
    assert.deepEqual(progress, ['Started', 'Progress', 'Progress', 'Finished']);
    await assert.rejects(update.install(), /download\(\) first/);
  });

  test('no update is null', async () => {
    fakeShell({ 'plugin:updater|check': () => null });
    assert.equal(await updater.check(), null);
  });
});

describe('events', () => {
  test('listen, emit and unlisten', async () => {
    let nextListener = 40;
    const shell = fakeShell({
      'plugin:event|listen': () => nextListener++,
      'plugin:event|unlisten': () => null,
      'plugin:event|emit': () => null,
      'plugin:event|emit_to': () => null,
    });
    const got = [];
    const stop = await event.listen('my-event', (e) => got.push(e.payload), { target: 'main' });
    const listen = shell.calls[0].args;
    assert.deepEqual(listen.target, { kind: 'AnyLabel', label: 'main' });
    shell.run(listen.handler, { event: 'my-event', payload: 1, id: 40 });
    assert.deepEqual(got, [1]);
    await stop();
    await stop();
    assert.deepEqual(shell.unregisteredListeners, [['my-event', 40]]);
    assert.deepEqual(shell.calls.filter((c) => c.cmd === 'plugin:event|unlisten').map((c) => c.args), [
      { event: 'my-event', eventId: 40 },
    ]);

    await event.emit('my-event');
    await event.emitTo('main', 'my-event', { a: 1 });
    assert.deepEqual(shell.calls.slice(-2).map((c) => c.args), [
      { event: 'my-event' },
      { target: { kind: 'AnyLabel', label: 'main' }, event: 'my-event', payload: { a: 1 } },
    ]);
  });

  test('once stops after the first event, even one that beats the answer', async () => {
    const shell = fakeShell({
      'plugin:event|listen': (args, s) => {
        s.run(args.handler, { event: 'e', payload: 'early', id: 5 });
        return 5;
      },
      'plugin:event|unlisten': () => null,
    });
    const got = [];
    await event.once('e', (e) => got.push(e.payload));
    const handler = shell.calls[0].args.handler;
    shell.run(handler, { event: 'e', payload: 'late', id: 5 });
    await tick();
    assert.deepEqual(got, ['early']);
    assert.ok(shell.calls.some((c) => c.cmd === 'plugin:event|unlisten'));
  });

  test('a name the shell would refuse is refused before anything is sent', async () => {
    const shell = fakeShell({});
    await assert.rejects(event.listen('bad name!', () => {}), /only alphanumeric characters/);
    assert.deepEqual(shell.calls, []);
    assert.equal(shell.callbacks.size, 0);
  });
});

test('dialog arguments leave out what was not given', async () => {
  const shell = fakeShell({ 'plugin:dialog|message': () => 'Discard', 'plugin:dialog|open': () => ['a', 'b'] });
  assert.equal(await dialog.message('Keep?', { buttons: { OkCancelCustom: ['Save', 'Discard'] } }), 'Discard');
  assert.deepEqual(await dialog.open({ multiple: true }), ['a', 'b']);
  assert.deepEqual(shell.calls.map((c) => c.args), [
    { message: 'Keep?', buttons: { OkCancelCustom: ['Save', 'Discard'] } },
    { options: { multiple: true } },
  ]);
});
