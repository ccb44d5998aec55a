// Marks a user-visible text made below the screens (an error's message, a status line) so the
// catalogue tool finds it; screens translate it with `t` when they show it.
export const msg = (text: string): string => text;

/** The screens' translation, handed down for texts that leave the page (notifications). */
export type Translate = (text: string, values?: Record<string, string | number>) => string;
