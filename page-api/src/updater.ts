// Self-update from the page: check, then download and install with
// progress.

import type { DownloadEvent, HeaderPairs, UpdateMetadata } from './commands.js';
import { Channel, Resource, invoke } from './core.js';

/** Request headers: [name, value] pairs in order (repeated names allowed),
 *  or an object of names to values. */
export type RequestHeaders = HeaderPairs | Readonly<Record<string, string>>;

export interface CheckOptions {
  /** Headers sent with the manifest request. */
  headers?: RequestHeaders;
  /** Time limit of the request, in milliseconds. */
  timeout?: number;
  /** A proxy URL. */
  proxy?: string;
  /** The platform entry of the manifest to use, in place of the shell's own. */
  target?: string;
  /** Accept any version different from the running one, also a lower one. */
  allowDowngrades?: boolean;
}

export interface DownloadOptions {
  /** Headers of the package request; replace those given to `check`. */
  headers?: RequestHeaders;
  /** Time limit in milliseconds; none when absent. */
  timeout?: number;
}

export type { DownloadEvent };
export type ProgressCallback = (event: DownloadEvent) => void;

// How long a failed download waits for progress messages still on their
// way: the shell ends the channel before it answers, but the answer may
// overtake the channel's last deliveries.
const LATE_MESSAGES_MS = 2000;

function headerPairs(headers: RequestHeaders): Array<[string, string]> {
  if (Array.isArray(headers)) return (headers as HeaderPairs).map(([name, value]) => [name, value]);
  return Object.entries(headers as Record<string, string>);
}

function requestArgs(options: DownloadOptions): { headers?: Array<[string, string]>; timeout?: number } {
  const args: { headers?: Array<[string, string]>; timeout?: number } = {};
  if (options.headers !== undefined) args.headers = headerPairs(options.headers);
  if (options.timeout !== undefined) args.timeout = options.timeout;
  return args;
}

// Runs one download command with a progress channel, and settles only
// once every progress message has been handed to `onEvent`.
async function withProgress<R>(
  onEvent: ProgressCallback | undefined,
  call: (channel: Channel<DownloadEvent>) => Promise<R>,
): Promise<R> {
  const channel = new Channel<DownloadEvent>(onEvent);
  let result: R;
  try {
    result = await call(channel);
  } catch (error) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([channel.closed, new Promise<void>((r) => (timer = setTimeout(r, LATE_MESSAGES_MS)))]);
    clearTimeout(timer);
    throw error;
  }
  await channel.closed;
  return result;
}

/** A published update, held by the shell until `close`. */
export class Update extends Resource {
  /** The running version. */
  readonly currentVersion: string;
  /** The announced version. */
  readonly version: string;
  /** Publication date (RFC 3339), or null. */
  readonly date: string | null;
  /** Release notes, or null. */
  readonly body: string | null;
  /** The manifest as the endpoint sent it. */
  readonly rawJson: unknown;

  #package: Resource | null = null;

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid);
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  /** True once `download` has a verified package ready for `install`. */
  get downloaded(): boolean {
    return this.#package !== null;
  }

  /** Downloads the package and checks its signature. `onEvent` receives
   *  Started, Progress per chunk and Finished, in order, all before this
   *  resolves (or rejects, for example on a bad signature). */
  async download(onEvent?: ProgressCallback, options: DownloadOptions = {}): Promise<void> {
    const rid = await withProgress(onEvent, (onEvent) =>
      invoke('plugin:updater|download', { rid: this.rid, onEvent, ...requestArgs(options) }),
    );
    const previous = this.#package;
    this.#package = new Resource(rid);
    if (previous !== null) await previous.close();
  }

  /** Hands the downloaded package to the installer; the application ends.
   *  Resolves never; rejects when the hand-off fails. */
  async install(): Promise<never> {
    if (this.#package === null) throw new Error('Update.install: nothing downloaded; call download() first');
    return invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: this.#package.rid });
  }

  /** `download` and `install` in one call. Resolves never; rejects when the
   *  download, the signature check or the hand-off fails. */
  async downloadAndInstall(onEvent?: ProgressCallback, options: DownloadOptions = {}): Promise<never> {
    return withProgress(onEvent, (onEvent) =>
      invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent, ...requestArgs(options) }),
    );
  }

  /** Releases the update and any downloaded package in the shell. */
  override async close(): Promise<void> {
    const held = this.#package;
    this.#package = null;
    if (held !== null) await held.close();
    await super.close();
  }
}

/** Asks the update endpoint: an `Update` when a newer version is published
 *  (any different one with `allowDowngrades`), else null. */
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const args: {
    headers?: Array<[string, string]>;
    timeout?: number;
    proxy?: string;
    target?: string;
    allowDowngrades?: boolean;
  } = requestArgs(options);
  if (options.proxy !== undefined) args.proxy = options.proxy;
  if (options.target !== undefined) args.target = options.target;
  if (options.allowDowngrades !== undefined) args.allowDowngrades = options.allowDowngrades;
  const metadata = await invoke('plugin:updater|check', args);
  return metadata === null ? null : new Update(metadata);
}
