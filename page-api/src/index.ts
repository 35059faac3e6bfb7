// The page's typed access to the Varnel shell.
//
//   import { app, dialog, event, path, updater, window } from '@varnel/api';

export {
  Channel,
  NotInShellError,
  Resource,
  ShellError,
  internals,
  invoke,
  invokeUntyped,
  isVarnel,
  type InvokeOptions,
  type ShellInternals,
} from './core.js';
export * from './commands.js';
export {
  ShellEvent,
  type DragPosition,
  type Event,
  type EventCallback,
  type ListenOptions,
  type ShellEventName,
  type ShellEventPayloads,
  type UnlistenFn,
} from './event.js';
export { Window, Webview, getCurrentWindow, getCurrentWebview } from './window.js';
export type { MessageAnswer, MessageOptions } from './dialog.js';
export { Update, type CheckOptions, type DownloadOptions, type ProgressCallback, type RequestHeaders } from './updater.js';

export * as app from './app.js';
export * as dialog from './dialog.js';
export * as event from './event.js';
export * as path from './path.js';
export * as updater from './updater.js';
export * as window from './window.js';
