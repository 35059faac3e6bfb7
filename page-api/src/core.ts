// The one place that touches the shell's injected internals. Everything else
// in this module calls `invoke` and `Channel` from here, so the transport
// (HTTP to the private IPC host, or the message channel when the page's
// content security policy blocks it) stays the shell's business.

import type { CommandArgs, CommandId, CommandResult } from './commands.js';

/** Options of one call, passed on to the shell's transport. */
export interface InvokeOptions {
  /** Extra request headers sent with the call. */
  headers?: Record<string, string>;
}

/** What the shell injects into every document of its web views. */
export interface ShellInternals {
  invoke(cmd: string, payload?: unknown, options?: InvokeOptions): Promise<unknown>;
  transformCallback(callback: (data: never) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  convertFileSrc(filePath: string, protocol?: string): string;
  readonly metadata: {
    readonly currentWindow: { readonly label: string };
    readonly currentWebview: { readonly label: string };
  };
  readonly plugins: { readonly path?: { readonly sep: string; readonly delimiter: string } };
}

const INTERNALS = '__VARNEL_INTERNALS__';
const EVENT_INTERNALS = '__VARNEL_EVENT_PLUGIN_INTERNALS__';
const TO_IPC_KEY = '__VARNEL_TO_IPC_KEY__';
const CHANNEL_PREFIX = '__CHANNEL__:';

/** A call the shell answered with a failure; `message` is the shell's text. */
export class ShellError extends Error {
  /** The command identifier of the failed call, e.g. "plugin:window|title". */
  readonly command: string;

  constructor(command: string, message: string) {
    super(message);
    this.name = 'ShellError';
    this.command = command;
  }
}

/** The page is not running inside the Varnel shell (a plain browser tab, a
 *  frame of another origin, a test runner). */
export class NotInShellError extends Error {
  constructor(what: string) {
    super(
      `${what} needs the Varnel shell, but this document has no ${INTERNALS}: ` +
        'it is not running inside the Varnel application (or is a frame the shell does not serve)',
    );
    this.name = 'NotInShellError';
  }
}

type Global = Record<string, unknown>;

/** True when this document runs inside the Varnel shell. */
export function isVarnel(): boolean {
  return (globalThis as Global)['isVarnel'] === true && internalsOrNull() !== null;
}

function internalsOrNull(): ShellInternals | null {
  const value = (globalThis as Global)[INTERNALS];
  if (value === null || typeof value !== 'object') return null;
  return typeof (value as Partial<ShellInternals>).invoke === 'function' ? (value as ShellInternals) : null;
}

/** The shell's internals object; throws `NotInShellError` outside the shell. */
export function internals(what = 'this call'): ShellInternals {
  const found = internalsOrNull();
  if (found === null) throw new NotInShellError(what);
  return found;
}

/** Turns whatever the shell rejected with into a real `Error`. The shell
 *  rejects with its message text; anything else is written as JSON. */
export function toError(command: string, reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new ShellError(command, reason);
  let text: string;
  try {
    text = JSON.stringify(reason) ?? String(reason);
  } catch {
    text = String(reason);
  }
  return new ShellError(command, text);
}

type InvokeRest<C extends CommandId> =
  {} extends CommandArgs<C>
    ? [args?: CommandArgs<C>, options?: InvokeOptions]
    : [args: CommandArgs<C>, options?: InvokeOptions];

/**
 * Calls one shell command, typed by its identifier. Resolves with the
 * command's result; rejects with a `ShellError` carrying the shell's text
 * (a refusal reads "Command <identifier> not allowed by ACL"), or with a
 * `NotInShellError` outside the shell.
 */
export async function invoke<C extends CommandId>(cmd: C, ...rest: InvokeRest<C>): Promise<CommandResult<C>> {
  const [args, options] = rest;
  const shell = internals(cmd);
  try {
    return (await shell.invoke(cmd, args ?? {}, options)) as CommandResult<C>;
  } catch (reason) {
    throw toError(cmd, reason);
  }
}

/**
 * Calls a command this module has no type for (a facility of your own
 * build). Prefer adding it to `Commands` by declaration merging.
 */
export async function invokeUntyped(cmd: string, args: unknown = {}, options?: InvokeOptions): Promise<unknown> {
  const shell = internals(cmd);
  try {
    return await shell.invoke(cmd, args, options);
  } catch (reason) {
    throw toError(cmd, reason);
  }
}

/** One delivery to a channel's page callback, as the shell sends it. */
type ChannelDelivery<T> = { message: T; index: number; end?: undefined } | { end: true; index: number };

/**
 * An ordered stream of messages from one command back to the page. Pass
 * the channel itself as the command's argument. Messages reach `onmessage`
 * in the order the shell sent them, whichever route each took (large
 * messages are pulled by the shell's scripts and may arrive late; they
 * still come out in order). `closed` settles once the shell has released
 * the channel and every message was handed on.
 */
export class Channel<T = unknown> {
  /** The page callback id the shell sends to. */
  readonly id: number;
  /** Resolves when the shell has released the channel and every message was delivered. */
  readonly closed: Promise<void>;
  onmessage: (message: T) => void;

  #next = 0;
  #waiting = new Map<number, T>();
  #end: number | null = null;
  #resolveClosed!: () => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.closed = new Promise<void>((resolve) => {
      this.#resolveClosed = resolve;
    });
    this.id = internals('Channel').transformCallback((data: ChannelDelivery<T>) => this.#receive(data));
  }

  #receive(data: ChannelDelivery<T>): void {
    if (data.end === true) {
      this.#end = data.index;
    } else {
      this.#waiting.set(data.index, data.message);
    }
    while (this.#waiting.has(this.#next)) {
      const message = this.#waiting.get(this.#next) as T;
      this.#waiting.delete(this.#next);
      this.#next += 1;
      this.onmessage(message);
    }
    if (this.#end !== null && this.#next >= this.#end) {
      internals('Channel').unregisterCallback(this.id);
      this.#resolveClosed();
    }
  }

  /** The channel argument form the shell reads. */
  toString(): string {
    return CHANNEL_PREFIX + this.id;
  }

  toJSON(): string {
    return this.toString();
  }

  [TO_IPC_KEY](): string {
    return this.toString();
  }
}

/** An object the shell keeps for this page (an update, a downloaded
 *  package), named by a resource id until the page closes it. */
export class Resource {
  readonly #rid: number;

  constructor(rid: number) {
    this.#rid = rid;
  }

  get rid(): number {
    return this.#rid;
  }

  /** Releases the shell's object; the id is invalid afterwards. */
  async close(): Promise<void> {
    await invoke('plugin:resources|close', { rid: this.#rid });
  }
}

/** The event facility's page hook: stops a handler at once, before the
 *  shell has processed the unlisten call. */
export function unregisterListenerNow(event: string, eventId: number): void {
  const hook = (globalThis as Global)[EVENT_INTERNALS] as
    | { unregisterListener?: (event: string, eventId: number) => void }
    | undefined;
  hook?.unregisterListener?.(event, eventId);
}
