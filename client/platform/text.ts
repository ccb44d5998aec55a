// Marks a user-visible text made below the screens (an error's message, a status line) so the
// catalogue tool finds it; screens translate it with `t` when they show it.
export const msg = (text: string): string => text;
