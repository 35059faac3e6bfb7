// Events: named notifications with a JSON payload, both ways.

import type { EventTarget, PhysicalPosition, PhysicalSize, Theme } from './commands.js';
import { internals, invoke, unregisterListenerNow } from './core.js';

/** The events the shell raises for its windows and web views. */
export const ShellEvent = {
  WindowResized: 'varnel://resize',
  WindowMoved: 'varnel://move',
  WindowCloseRequested: 'varnel://close-requested',
  WindowDestroyed: 'varnel://destroyed',
  WindowFocus: 'varnel://focus',
  WindowBlur: 'varnel://blur',
  WindowScaleFactorChanged: 'varnel://scale-change',
  WindowThemeChanged: 'varnel://theme-changed',
  DragEnter: 'varnel://drag-enter',
  DragOver: 'varnel://drag-over',
  DragDrop: 'varnel://drag-drop',
  DragLeave: 'varnel://drag-leave',
  WindowCreated: 'varnel://window-created',
  WebviewCreated: 'varnel://webview-created',
} as const;

/** Drag positions are physical pixels relative to the web view, fractions allowed. */
export interface DragPosition {
  x: number;
  y: number;
}

/** The payload of each event the shell raises. */
export interface ShellEventPayloads {
  'varnel://resize': PhysicalSize;
  'varnel://move': PhysicalPosition;
  'varnel://close-requested': null;
  'varnel://destroyed': null;
  'varnel://focus': null;
  'varnel://blur': null;
  'varnel://scale-change': { scaleFactor: number; size: PhysicalSize };
  'varnel://theme-changed': Theme;
  'varnel://drag-enter': { paths: string[]; position: DragPosition };
  'varnel://drag-over': { position: DragPosition };
  'varnel://drag-drop': { paths: string[]; position: DragPosition };
  'varnel://drag-leave': null;
  'varnel://window-created': { label: string };
  'varnel://webview-created': { label: string };
}

export type ShellEventName = keyof ShellEventPayloads;

/** What a handler receives. */
export interface Event<T> {
  /** The event name. */
  event: string;
  /** The listener id this handler was registered under. */
  id: number;
  /** The emitted payload; null when the emitter gave none. */
  payload: T;
}

export type EventCallback<T> = (event: Event<T>) => void;
/** Stops a listener. Safe to call more than once. */
export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
  /** Which emits reach this listener; every emit of the name when absent. A
   *  label alone means { kind: 'AnyLabel', label }. */
  target?: EventTarget | string;
}

// Names of events the page raises itself must not pass for the shell's
// (a handler typed for some other payload would be wrong for them).
type OwnEventName<E extends string> = E extends ShellEventName ? never : E;

const NAME_RULE = /^[\p{L}\p{N}\-/:_]*$/u;

function targetOf(target: EventTarget | string | undefined): EventTarget {
  if (target === undefined) return { kind: 'Any' };
  return typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target;
}

function checkName(event: string): void {
  // The shell refuses such names too; saying so here names the culprit
  // before anything is registered.
  if (!NAME_RULE.test(event)) {
    throw new Error(`Event name must include only alphanumeric characters, \`-\`, \`/\`, \`:\` and \`_\`: ${event}`);
  }
}

/** Listens to one of the shell's own events, typed by its payload. */
export function listen<E extends ShellEventName>(
  event: E,
  handler: EventCallback<ShellEventPayloads[E]>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
/** Listens to an event the pages emit; the payload type is yours to give. */
export function listen<T = unknown, E extends string = string>(
  event: OwnEventName<E>,
  handler: EventCallback<T>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export async function listen(
  event: string,
  handler: EventCallback<unknown>,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  checkName(event);
  const shell = internals('listen');
  const handlerId = shell.transformCallback(handler as (data: never) => void);
  let eventId: number;
  try {
    eventId = await invoke('plugin:event|listen', { event, target: targetOf(options?.target), handler: handlerId });
  } catch (error) {
    shell.unregisterCallback(handlerId);
    throw error;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    unregisterListenerNow(event, eventId);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

/** Like `listen`, for the first event only. */
export function once<E extends ShellEventName>(
  event: E,
  handler: EventCallback<ShellEventPayloads[E]>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export function once<T = unknown, E extends string = string>(
  event: OwnEventName<E>,
  handler: EventCallback<T>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export async function once(
  event: string,
  handler: EventCallback<unknown>,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  let fired = false;
  let registered: Promise<UnlistenFn> | null = null;
  const stopAfterFirst = (): void => {
    // The event can arrive before the listen call has answered; the stop
    // then waits for it.
    void Promise.resolve()
      .then(() => registered)
      .then((unlisten) => unlisten?.())
      .catch(() => {});
  };
  registered = (listen as (e: string, h: EventCallback<unknown>, o?: ListenOptions) => Promise<UnlistenFn>)(
    event,
    (e) => {
      if (fired) return;
      fired = true;
      stopAfterFirst();
      handler(e);
    },
    options,
  );
  return registered;
}

/** Emits an event to every listener of its name. */
export async function emit<T = unknown>(event: string, payload?: T): Promise<void> {
  checkName(event);
  await invoke('plugin:event|emit', payload === undefined ? { event } : { event, payload });
}

/** Emits an event to the listeners the target accepts (and every "Any" listener). */
export async function emitTo<T = unknown>(target: EventTarget | string, event: string, payload?: T): Promise<void> {
  checkName(event);
  const to = targetOf(target);
  await invoke('plugin:event|emit_to', payload === undefined ? { target: to, event } : { target: to, event, payload });
}
