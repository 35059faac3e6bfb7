// Paths by the rules of the machine the shell runs on (Windows: both
// slashes separate, the shell writes backslashes).

import { BaseDirectory } from './commands.js';
import { internals, invoke } from './core.js';

function constants(): { sep: string; delimiter: string } {
  const path = internals('path').plugins.path;
  if (path === undefined) throw new Error('the shell did not define its path separators');
  return path;
}

/** The path separator of the shell's platform ("\\" on Windows). */
export function sep(): string {
  return constants().sep;
}

/** The list delimiter of the shell's platform (";" on Windows). */
export function delimiter(): string {
  return constants().delimiter;
}

/** A base folder, with `path` joined onto it when given. Some folders do
 *  not exist on every platform: the call then fails with "unknown path". */
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path });
}

export const appDataDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppData);
export const appLocalDataDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppLocalData);
export const appConfigDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppConfig);
export const appCacheDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppCache);
export const appLogDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppLog);
export const homeDir = (): Promise<string> => resolveDirectory(BaseDirectory.Home);
export const tempDir = (): Promise<string> => resolveDirectory(BaseDirectory.Temp);
export const documentDir = (): Promise<string> => resolveDirectory(BaseDirectory.Document);
export const downloadDir = (): Promise<string> => resolveDirectory(BaseDirectory.Download);
export const desktopDir = (): Promise<string> => resolveDirectory(BaseDirectory.Desktop);
export const resourceDir = (): Promise<string> => resolveDirectory(BaseDirectory.Resource);

/** The current folder with each path joined onto it in turn, normalised. */
export function resolve(...paths: string[]): Promise<string> {
  return invoke('plugin:path|resolve', { paths });
}

export function normalize(path: string): Promise<string> {
  return invoke('plugin:path|normalize', { path });
}

/** The paths joined with the separator and normalised; "." when empty. */
export function join(...paths: string[]): Promise<string> {
  return invoke('plugin:path|join', { paths });
}

/** The path without its last part. */
export function dirname(path: string): Promise<string> {
  return invoke('plugin:path|dirname', { path });
}

/** The extension of the last part, without the dot. */
export function extname(path: string): Promise<string> {
  return invoke('plugin:path|extname', { path });
}

/** The last part, with `ext` removed from its end when it ends so. */
export function basename(path: string, ext?: string): Promise<string> {
  return invoke('plugin:path|basename', ext === undefined ? { path } : { path, ext });
}

export function isAbsolute(path: string): Promise<boolean> {
  return invoke('plugin:path|is_absolute', { path });
}

/** A URL under which the page can load a file through one of the shell's
 *  private schemes ("asset" by default). */
export function convertFileSrc(filePath: string, protocol = 'asset'): string {
  return internals('convertFileSrc').convertFileSrc(filePath, protocol);
}
