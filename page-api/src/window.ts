// Windows and web views: queries, and the shell's window events.

import type { Monitor, PhysicalPosition, PhysicalSize, Theme, WebviewRef, WindowQueries } from './commands.js';
import { internals, invoke } from './core.js';
import {
  listen as listenTo,
  once as onceTo,
  type EventCallback,
  type ShellEventName,
  type ShellEventPayloads,
  type UnlistenFn,
} from './event.js';

type Query = keyof WindowQueries;

/** A window of the shell, by label. */
export class Window {
  constructor(readonly label: string) {}

  /** The window this document lives in. */
  static getCurrent(): Window {
    return new Window(internals('Window.getCurrent').metadata.currentWindow.label);
  }

  /** Every open window. */
  static async getAll(): Promise<Window[]> {
    return (await invoke('plugin:window|get_all_windows')).map((label) => new Window(label));
  }

  #ask<Q extends Query>(query: Q): Promise<WindowQueries[Q]> {
    // The mapped command table has one entry per query; TypeScript cannot
    // follow a template literal key through it, so the result is restated.
    return invoke(`plugin:window|${query}` as 'plugin:window|title', { label: this.label }) as Promise<
      WindowQueries[Q]
    >;
  }

  scaleFactor(): Promise<number> {
    return this.#ask('scale_factor');
  }
  innerPosition(): Promise<PhysicalPosition> {
    return this.#ask('inner_position');
  }
  outerPosition(): Promise<PhysicalPosition> {
    return this.#ask('outer_position');
  }
  innerSize(): Promise<PhysicalSize> {
    return this.#ask('inner_size');
  }
  outerSize(): Promise<PhysicalSize> {
    return this.#ask('outer_size');
  }
  isFullscreen(): Promise<boolean> {
    return this.#ask('is_fullscreen');
  }
  isMinimized(): Promise<boolean> {
    return this.#ask('is_minimized');
  }
  isMaximized(): Promise<boolean> {
    return this.#ask('is_maximized');
  }
  isFocused(): Promise<boolean> {
    return this.#ask('is_focused');
  }
  isDecorated(): Promise<boolean> {
    return this.#ask('is_decorated');
  }
  isResizable(): Promise<boolean> {
    return this.#ask('is_resizable');
  }
  isMaximizable(): Promise<boolean> {
    return this.#ask('is_maximizable');
  }
  isMinimizable(): Promise<boolean> {
    return this.#ask('is_minimizable');
  }
  isClosable(): Promise<boolean> {
    return this.#ask('is_closable');
  }
  isVisible(): Promise<boolean> {
    return this.#ask('is_visible');
  }
  isEnabled(): Promise<boolean> {
    return this.#ask('is_enabled');
  }
  isAlwaysOnTop(): Promise<boolean> {
    return this.#ask('is_always_on_top');
  }
  title(): Promise<string> {
    return this.#ask('title');
  }
  theme(): Promise<Theme> {
    return this.#ask('theme');
  }
  currentMonitor(): Promise<Monitor | null> {
    return this.#ask('current_monitor');
  }
  primaryMonitor(): Promise<Monitor | null> {
    return this.#ask('primary_monitor');
  }
  availableMonitors(): Promise<Monitor[]> {
    return this.#ask('available_monitors');
  }
  /** The mouse pointer on the screen, physical pixels. */
  cursorPosition(): Promise<PhysicalPosition> {
    return this.#ask('cursor_position');
  }
  /** The monitor that holds the point, or null. */
  monitorFromPoint(x: number, y: number): Promise<Monitor | null> {
    return invoke('plugin:window|monitor_from_point', { label: this.label, x, y });
  }
  /** Maximises or restores a resizable window (the drag region's double click). */
  async toggleMaximize(): Promise<void> {
    await this.#ask('internal_toggle_maximize');
  }

  /** Listens to one of the shell's events for this window. */
  listen<E extends ShellEventName>(event: E, handler: EventCallback<ShellEventPayloads[E]>): Promise<UnlistenFn> {
    return listenTo(event, handler, { target: { kind: 'Window', label: this.label } });
  }

  once<E extends ShellEventName>(event: E, handler: EventCallback<ShellEventPayloads[E]>): Promise<UnlistenFn> {
    return onceTo(event, handler, { target: { kind: 'Window', label: this.label } });
  }

  onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn> {
    return this.listen('varnel://resize', handler);
  }
  onMoved(handler: EventCallback<PhysicalPosition>): Promise<UnlistenFn> {
    return this.listen('varnel://move', handler);
  }
  /** While such a listener is registered, the close box does not close the
   *  window: the page decides (and this application's pages can only end
   *  the program, through `exit`). */
  onCloseRequested(handler: EventCallback<null>): Promise<UnlistenFn> {
    return this.listen('varnel://close-requested', handler);
  }
  /** Focus gained (true) or lost (false). */
  async onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
    const stops = await Promise.all([
      this.listen('varnel://focus', () => handler(true)),
      this.listen('varnel://blur', () => handler(false)),
    ]);
    return async () => {
      await Promise.all(stops.map((stop) => stop()));
    };
  }
  onScaleChanged(handler: EventCallback<ShellEventPayloads['varnel://scale-change']>): Promise<UnlistenFn> {
    return this.listen('varnel://scale-change', handler);
  }
  onThemeChanged(handler: EventCallback<Theme>): Promise<UnlistenFn> {
    return this.listen('varnel://theme-changed', handler);
  }
}

/** The window this document lives in. */
export function getCurrentWindow(): Window {
  return Window.getCurrent();
}

/** A web view of the shell. */
export class Webview {
  constructor(
    readonly label: string,
    readonly windowLabel: string,
  ) {}

  /** The web view this document lives in. */
  static getCurrent(): Webview {
    const { metadata } = internals('Webview.getCurrent');
    return new Webview(metadata.currentWebview.label, metadata.currentWindow.label);
  }

  /** Every open web view. */
  static async getAll(): Promise<Webview[]> {
    const all: WebviewRef[] = await invoke('plugin:webview|get_all_webviews');
    return all.map((ref) => new Webview(ref.label, ref.window_label));
  }

  /** Where the web view sits inside its window. */
  position(): Promise<PhysicalPosition> {
    return invoke('plugin:webview|webview_position', { label: this.label });
  }

  size(): Promise<PhysicalSize> {
    return invoke('plugin:webview|webview_size', { label: this.label });
  }

  window(): Window {
    return new Window(this.windowLabel);
  }
}

export function getCurrentWebview(): Webview {
  return Webview.getCurrent();
}
