// Typed uses of the module: what must compile, and what must not (each
// such line is marked as an expected error). Checked by `tsc --noEmit`;
// never run.

import {
  BaseDirectory,
  Channel,
  ShellError,
  ShellEvent,
  Update,
  Window,
  app,
  dialog,
  event,
  invoke,
  path,
  updater,
  type DownloadEvent,
  type Monitor,
  type PhysicalSize,
} from '../src/index.js';

type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
function expectType<T>(_value: T): void {}
function same<A, B>(_proof: Equal<A, B>): void {}

export async function invokeTyping(): Promise<void> {
  const size = await invoke('plugin:window|inner_size');
  same<typeof size, PhysicalSize>(true);
  const titled = await invoke('plugin:window|title', { label: 'main' });
  same<typeof titled, string>(true);
  const monitors = await invoke('plugin:window|available_monitors', {});
  same<typeof monitors, Monitor[]>(true);
  const listener = await invoke('plugin:event|listen', { event: 'x', target: { kind: 'Any' }, handler: 1 });
  same<typeof listener, number>(true);
  const found = await invoke('plugin:updater|check', { allowDowngrades: true, headers: [['X-A', '1']] });
  if (found !== null) same<typeof found.currentVersion, string>(true);

  // @ts-expect-error: an unknown command
  await invoke('plugin:window|set_title', { title: 'no' });
  // @ts-expect-error: required arguments missing
  await invoke('plugin:path|join');
  // @ts-expect-error: an argument of the wrong type
  await invoke('plugin:path|join', { paths: 'a/b' });
  // @ts-expect-error: a misspelt argument name
  await invoke('plugin:window|title', { lable: 'main' });
  // @ts-expect-error: a target kind that needs a label
  await invoke('plugin:event|emit_to', { target: { kind: 'Window' }, event: 'x' });
  // @ts-expect-error: the directory is a number of the table, not a name
  await invoke('plugin:path|resolve_directory', { directory: 'AppData' });
  // @ts-expect-error: the exit code is required
  await invoke('plugin:process|exit', {});
  // @ts-expect-error: commands take an argument object, not positional values
  await invoke('plugin:dialog|message', 'hi');
}

export async function eventTyping(): Promise<void> {
  const stop = await event.listen(ShellEvent.WindowResized, (e) => {
    same<typeof e.payload, PhysicalSize>(true);
  });
  await stop();
  await event.listen('varnel://drag-drop', (e) => expectType<string[]>(e.payload.paths));
  await event.listen('varnel://theme-changed', (e) => same<typeof e.payload, 'light' | 'dark'>(true));
  // Events of the pages' own: the payload type is the caller's.
  await event.listen<{ n: number }>('my-event', (e) => expectType<number>(e.payload.n));
  await event.once('my-event', (e) => same<typeof e.payload, unknown>(true), { target: 'main' });
  await event.emit('my-event', { n: 1 });
  await event.emitTo({ kind: 'Window', label: 'main' }, 'my-event');

  // @ts-expect-error: the resize payload has no "x"
  await event.listen('varnel://resize', (e) => e.payload.x);
  // @ts-expect-error: a shell event cannot be given another payload type
  await event.listen('varnel://move', (e: { payload: string; event: string; id: number }) => e.payload);
  // @ts-expect-error: targets are kinds of the shell's table
  await event.emitTo({ kind: 'Everyone' }, 'x');

  const win = Window.getCurrent();
  await win.onResized((e) => expectType<number>(e.payload.width));
  await win.onFocusChanged((focused) => same<typeof focused, boolean>(true));
  // @ts-expect-error: window listeners take the shell's events only
  await win.listen('my-event', () => {});
}

export async function dialogTyping(): Promise<void> {
  const plain = await dialog.message('Hi');
  same<typeof plain, 'Ok' | 'Cancel'>(true);
  const yesNo = await dialog.message('Sure?', { buttons: 'YesNoCancel', kind: 'warning' });
  same<typeof yesNo, 'Yes' | 'No' | 'Cancel'>(true);
  const custom = await dialog.message('Keep?', { buttons: { OkCancelCustom: ['Save', 'Discard'] } });
  same<typeof custom, 'Save' | 'Discard' | 'Cancel'>(true);
  const three = await dialog.message('?', { buttons: { YesNoCancelCustom: ['A', 'B', 'C'] } });
  same<typeof three, 'A' | 'B' | 'C' | 'Cancel'>(true);
  const one = await dialog.open({ filters: [{ name: 'Text', extensions: ['txt'] }] });
  same<typeof one, string | null>(true);
  const many = await dialog.open({ multiple: true, directory: true });
  same<typeof many, string[] | null>(true);
  const saved = await dialog.save({ defaultPath: 'a.txt' });
  same<typeof saved, string | null>(true);
  expectType<boolean>(await dialog.confirm('Go on?'));

  // @ts-expect-error: "fatal" is no message kind
  await dialog.message('x', { kind: 'fatal' });
  // @ts-expect-error: OkCancelCustom takes two labels
  await dialog.message('x', { buttons: { OkCancelCustom: ['only one'] } });
  // @ts-expect-error: not a button set
  await dialog.message('x', { buttons: 'OkNo' });
  // @ts-expect-error: a filter needs a name
  await dialog.open({ filters: [{ extensions: ['txt'] }] });
  // @ts-expect-error: save has no multiple pick
  await dialog.save({ multiple: true });
}

export async function queryTyping(): Promise<void> {
  expectType<string>(await app.getVersion());
  const kind = await app.getBundleType();
  same<typeof kind, 'nsis' | 'msi' | 'deb' | 'rpm' | 'appimage' | null>(true);
  expectType<string>(await path.resolveDirectory(BaseDirectory.AppLog, 'today.log'));
  expectType<string>(await path.join('a', 'b'));
  expectType<boolean>(await path.isAbsolute('C:\\x'));
  expectType<string>(path.sep());
  const monitor = await Window.getCurrent().currentMonitor();
  if (monitor) expectType<number>(monitor.workArea.size.width);

  // @ts-expect-error: not a base directory number
  await path.resolveDirectory(42);
  // @ts-expect-error: join takes texts
  await path.join('a', 3);
  // @ts-expect-error: the version is a text
  expectType<number>(await app.getVersion());
}

export async function updateTyping(): Promise<void> {
  const update = await updater.check({ timeout: 30000, headers: { Authorization: 'Bearer x' } });
  if (update === null) return;
  expectType<Update>(update);
  expectType<string | null>(update.date);
  await update.download(
    (progress) => {
      switch (progress.event) {
        case 'Started':
          expectType<number | null>(progress.data.contentLength);
          break;
        case 'Progress':
          expectType<number>(progress.data.chunkLength);
          break;
        case 'Finished':
          // @ts-expect-error: Finished carries no data
          progress.data;
          break;
      }
    },
    { headers: [['X-Trace', '1'], ['X-Trace', '2']] },
  );
  const never: never = await update.install();
  void never;
  await update.close();

  // @ts-expect-error: a progress event is no number
  await update.downloadAndInstall((progress: number) => progress);
  // @ts-expect-error: the time limit is a number of milliseconds
  await updater.check({ timeout: '30s' });
  // @ts-expect-error: no such progress message
  const wrong: DownloadEvent = { event: 'Done' };
  void wrong;
}

export function channelTyping(): void {
  const channel = new Channel<{ n: number }>((message) => expectType<number>(message.n));
  expectType<string>(channel.toString());
  // @ts-expect-error: the message type is the channel's
  channel.onmessage = (message: string) => message;
}

export function errorTyping(error: unknown): void {
  if (error instanceof ShellError) {
    expectType<string>(error.command);
    expectType<Error>(error);
  }
}

// The README's update flow, as written there.
export async function readmeUpdateFlow(show: (text: string, fraction?: number) => void): Promise<void> {
  const update = await updater.check({ timeout: 30_000 });
  if (update === null) {
    show('Up to date');
    return;
  }
  show(`Version ${update.version} is available (running ${update.currentVersion})`);
  if (update.body) show(update.body);

  let total = 0;
  let received = 0;
  const onProgress = (progress: DownloadEvent) => {
    switch (progress.event) {
      case 'Started':
        total = progress.data.contentLength ?? 0;
        break;
      case 'Progress':
        received += progress.data.chunkLength;
        show(`Downloading: ${received} of ${total || '?'} bytes`, total ? received / total : undefined);
        break;
      case 'Finished':
        show('Checking the signature…');
        break;
    }
  };

  try {
    await update.downloadAndInstall(onProgress);
  } catch (error) {
    show(`Update failed: ${(error as Error).message}`);
    await update.close();
  }
}
