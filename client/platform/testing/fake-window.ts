/** The few members of a window that the platform reads, on a plain EventTarget for Node tests. */
export interface FakeWindowState {
  hidden: boolean;
  hasFocus: boolean;
  coarsePointer: boolean;
  userAgent: string;
}

export function fakeWindow(state: Partial<FakeWindowState> = {}): Window & { state: FakeWindowState } {
  const full: FakeWindowState = { hidden: false, hasFocus: true, coarsePointer: false, userAgent: "Mozilla/5.0 (X11; Linux x86_64)", ...state };
  const target = new EventTarget() as EventTarget & Record<string, unknown>;
  target["state"] = full;
  target["document"] = {
    get hidden() {
      return full.hidden;
    },
    hasFocus: () => full.hasFocus,
  };
  target["navigator"] = {
    get userAgent() {
      return full.userAgent;
    },
  };
  target["matchMedia"] = (query: string) => ({ matches: query === "(pointer: coarse)" && full.coarsePointer });
  return target as unknown as Window & { state: FakeWindowState };
}
