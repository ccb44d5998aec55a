/** Where the platform raises and hears window events; a plain target where there is no window (Node tests). */
export const pageEvents: EventTarget = typeof window !== "undefined" ? window : new EventTarget();
