// Native dialogs: the message dialog with its button sets, and the open and
// save dialogs.

import type { MessageButtons, MessageKind, OpenDialogOptions, SaveDialogOptions } from './commands.js';
import { invoke } from './core.js';

/** What the dialog answers for a button set. Closing the dialog (Esc, the
 *  close box) always answers "Cancel", also for the one-button sets. */
export type MessageAnswer<B extends MessageButtons> = B extends 'Ok' | 'OkCancel'
  ? 'Ok' | 'Cancel'
  : B extends 'YesNo' | 'YesNoCancel'
    ? 'Yes' | 'No' | 'Cancel'
    : B extends { OkCustom: infer L extends string }
      ? L | 'Cancel'
      : B extends { OkCancelCustom: readonly [infer O extends string, infer C extends string] }
        ? O | C | 'Cancel'
        : B extends { YesNoCancelCustom: readonly [infer Y extends string, infer N extends string, infer C extends string] }
          ? Y | N | C | 'Cancel'
          : string;

export interface MessageOptions<B extends MessageButtons> {
  /** The caption; the product's name when absent. */
  title?: string;
  kind?: MessageKind;
  /** "Ok" when absent. */
  buttons?: B;
}

/** Shows a message dialog and resolves with the pressed button. */
export async function message<const B extends MessageButtons = 'Ok'>(
  text: string,
  options: MessageOptions<B> = {},
): Promise<MessageAnswer<B>> {
  const args: { message: string; title?: string; kind?: MessageKind; buttons?: MessageButtons } = { message: text };
  if (options.title !== undefined) args.title = options.title;
  if (options.kind !== undefined) args.kind = options.kind;
  if (options.buttons !== undefined) args.buttons = options.buttons;
  return (await invoke('plugin:dialog|message', args)) as MessageAnswer<B>;
}

/** A Yes/No question: true for Yes. */
export async function ask(text: string, options: { title?: string; kind?: MessageKind } = {}): Promise<boolean> {
  return (await message(text, { ...options, buttons: 'YesNo' })) === 'Yes';
}

/** An OK/Cancel confirmation: true for OK. */
export async function confirm(text: string, options: { title?: string; kind?: MessageKind } = {}): Promise<boolean> {
  return (await message(text, { ...options, buttons: 'OkCancel' })) === 'Ok';
}

/** The open dialog: a path (or paths with `multiple`), or null when cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
export function open(options?: OpenDialogOptions): Promise<string | string[] | null>;
export async function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}

/** The save dialog: the chosen path, or null when cancelled. */
export async function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { options });
}
