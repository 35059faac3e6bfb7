// Every command a page may call, with its arguments and its result, as the
// shell reads and answers them. Argument and result keys are the shell's
// (camelCase); command names are the shell's (snake_case).
//
// A build that adds a facility of its own can type its commands here by
// declaration merging:
//
//   declare module '@varnel/api' {
//     interface Commands { 'plugin:mine|ping': { args: { n: number }; result: number } }
//   }

import type { Channel } from './core.js';

/** Physical pixels, signed. */
export interface PhysicalPosition {
  x: number;
  y: number;
}

/** Physical pixels, unsigned. */
export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  size: PhysicalSize;
  position: PhysicalPosition;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

export type Theme = 'light' | 'dark';

/** One web view as the shell names it. */
export interface WebviewRef {
  window_label: string;
  label: string;
}

/** Whom an emitted event reaches, and what a listener listens to. */
export type EventTarget =
  | { kind: 'Any' }
  | { kind: 'App' }
  | { kind: 'AnyLabel'; label: string }
  | { kind: 'Window'; label: string }
  | { kind: 'Webview'; label: string }
  | { kind: 'WebviewWindow'; label: string };

export type MessageKind = 'info' | 'warning' | 'error';

/** The button sets of a message dialog, in the form the shell reads. */
export type MessageButtons =
  | 'Ok'
  | 'OkCancel'
  | 'YesNo'
  | 'YesNoCancel'
  | { OkCustom: string }
  | { OkCancelCustom: readonly [ok: string, cancel: string] }
  | { YesNoCancelCustom: readonly [yes: string, no: string, cancel: string] };

export interface FileFilter {
  name: string;
  /** Extensions without the dot. */
  extensions: readonly string[];
}

export interface SaveDialogOptions {
  title?: string;
  filters?: readonly FileFilter[];
  /** Starting folder, or a file whose folder is the start and whose name is filled in. */
  defaultPath?: string;
  canCreateDirectories?: boolean;
}

export interface OpenDialogOptions extends SaveDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  recursive?: boolean;
  pickerMode?: 'document' | 'media' | 'image' | 'video';
  fileAccessMode?: 'copy' | 'scoped';
}

/** What the update package kind of this build is. */
export type BundleType = 'nsis' | 'msi' | 'deb' | 'rpm' | 'appimage';

/** Request headers in the shell's form: [name, value] pairs, in order. */
export type HeaderPairs = ReadonlyArray<readonly [name: string, value: string]>;

/** What `check` answers when an update is published. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  /** RFC 3339, or null when the manifest has no date. */
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

/** The progress messages of a download, in order: Started once at the
 *  first chunk, Progress per chunk, Finished after the last one (before the
 *  signature check). An empty body gives only Finished. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** The base folders of `plugin:path|resolve_directory`, by number. */
export const BaseDirectory = {
  Audio: 1,
  Cache: 2,
  Config: 3,
  Data: 4,
  LocalData: 5,
  Document: 6,
  Download: 7,
  Picture: 8,
  Public: 9,
  Video: 10,
  Resource: 11,
  Temp: 12,
  AppConfig: 13,
  AppData: 14,
  AppLocalData: 15,
  AppCache: 16,
  AppLog: 17,
  Desktop: 18,
  Executable: 19,
  Font: 20,
  Home: 21,
  Runtime: 22,
  Template: 23,
} as const;
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

/** The window queries: each takes an optional "label" (the caller's own
 *  window when absent or empty). */
export interface WindowQueries {
  scale_factor: number;
  inner_position: PhysicalPosition;
  outer_position: PhysicalPosition;
  inner_size: PhysicalSize;
  outer_size: PhysicalSize;
  is_fullscreen: boolean;
  is_minimized: boolean;
  is_maximized: boolean;
  is_focused: boolean;
  is_decorated: boolean;
  is_resizable: boolean;
  is_maximizable: boolean;
  is_minimizable: boolean;
  is_closable: boolean;
  is_visible: boolean;
  is_enabled: boolean;
  is_always_on_top: boolean;
  title: string;
  theme: Theme;
  current_monitor: Monitor | null;
  primary_monitor: Monitor | null;
  available_monitors: Monitor[];
  cursor_position: PhysicalPosition;
  internal_toggle_maximize: null;
}

type WindowCommands = {
  [K in keyof WindowQueries as `plugin:window|${K}`]: { args: { label?: string }; result: WindowQueries[K] };
};

type NoArgs = Record<string, never>;

interface DownloadArgs {
  rid: number;
  onEvent: Channel<DownloadEvent>;
  headers?: HeaderPairs;
  timeout?: number;
}

export interface Commands extends WindowCommands {
  'plugin:event|listen': { args: { event: string; target: EventTarget; handler: number }; result: number };
  'plugin:event|unlisten': { args: { event: string; eventId: number }; result: null };
  'plugin:event|emit': { args: { event: string; payload?: unknown }; result: null };
  'plugin:event|emit_to': { args: { target: EventTarget; event: string; payload?: unknown }; result: null };

  'plugin:dialog|message': {
    args: { message: string; title?: string; kind?: MessageKind; buttons?: MessageButtons };
    result: string;
  };
  'plugin:dialog|open': { args: { options: OpenDialogOptions }; result: string | string[] | null };
  'plugin:dialog|save': { args: { options: SaveDialogOptions }; result: string | null };

  'plugin:window|monitor_from_point': { args: { label?: string; x: number; y: number }; result: Monitor | null };
  'plugin:window|get_all_windows': { args: NoArgs; result: string[] };

  'plugin:webview|get_all_webviews': { args: NoArgs; result: WebviewRef[] };
  'plugin:webview|webview_position': { args: { label?: string }; result: PhysicalPosition };
  'plugin:webview|webview_size': { args: { label?: string }; result: PhysicalSize };

  'plugin:app|name': { args: NoArgs; result: string };
  'plugin:app|version': { args: NoArgs; result: string };
  'plugin:app|identifier': { args: NoArgs; result: string };
  'plugin:app|bundle_type': { args: NoArgs; result: BundleType | null };
  'plugin:app|varnel_version': { args: NoArgs; result: string };

  'plugin:path|resolve_directory': { args: { directory: BaseDirectory; path?: string }; result: string };
  'plugin:path|resolve': { args: { paths: readonly string[] }; result: string };
  'plugin:path|normalize': { args: { path: string }; result: string };
  'plugin:path|join': { args: { paths: readonly string[] }; result: string };
  'plugin:path|dirname': { args: { path: string }; result: string };
  'plugin:path|extname': { args: { path: string }; result: string };
  'plugin:path|basename': { args: { path: string; ext?: string }; result: string };
  'plugin:path|is_absolute': { args: { path: string }; result: boolean };

  'plugin:resources|close': { args: { rid: number }; result: null };

  'plugin:updater|check': {
    args: {
      headers?: HeaderPairs;
      timeout?: number;
      proxy?: string;
      target?: string;
      allowDowngrades?: boolean;
    };
    result: UpdateMetadata | null;
  };
  'plugin:updater|download': { args: DownloadArgs; result: number };
  /** Never answers on success: the process ends and the installer takes over. */
  'plugin:updater|install': { args: { updateRid: number; bytesRid: number }; result: never };
  /** Never answers on success: the process ends and the installer takes over. */
  'plugin:updater|download_and_install': { args: DownloadArgs; result: never };

  /** Never answers on success: the process ends with the code. */
  'plugin:process|exit': { args: { code: number }; result: never };
  /** Never answers on success: the process starts again. */
  'plugin:process|restart': { args: NoArgs; result: never };
}

export type CommandId = keyof Commands & string;
export type CommandArgs<C extends CommandId> = Commands[C] extends { args: infer A } ? A : never;
export type CommandResult<C extends CommandId> = Commands[C] extends { result: infer R } ? R : never;
