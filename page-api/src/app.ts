// The application's identity, and ending or restarting it.

import type { BundleType } from './commands.js';
import { invoke } from './core.js';

/** The package name. */
export function getName(): Promise<string> {
  return invoke('plugin:app|name');
}

/** The application's version, e.g. "0.1.0". */
export function getVersion(): Promise<string> {
  return invoke('plugin:app|version');
}

/** The application identifier, e.g. "net.brimdal.varnel". */
export function getIdentifier(): Promise<string> {
  return invoke('plugin:app|identifier');
}

/** The update package kind of this build, or null when it has none. */
export function getBundleType(): Promise<BundleType | null> {
  return invoke('plugin:app|bundle_type');
}

/** The shell's own version. */
export function getShellVersion(): Promise<string> {
  return invoke('plugin:app|varnel_version');
}

/** Ends the application with the exit code. Never resolves when admitted. */
export function exit(code = 0): Promise<never> {
  return invoke('plugin:process|exit', { code });
}

/** Starts the application again with the same arguments. Never resolves when admitted. */
export function relaunch(): Promise<never> {
  return invoke('plugin:process|restart');
}
