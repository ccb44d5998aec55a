import type { EngineEvents } from "./types";

type Listener<K extends keyof EngineEvents> = (detail: EngineEvents[K]) => void;

/** The in-page event bus through which the engine tells the screens what changed. */
export class EventBus {
  private readonly listeners = new Map<keyof EngineEvents, Set<Listener<never>>>();

  on<K extends keyof EngineEvents>(name: K, listener: Listener<K>): () => void {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    set.add(listener as Listener<never>);
    return () => set.delete(listener as Listener<never>);
  }

  emit<K extends keyof EngineEvents>(name: K, detail: EngineEvents[K]): void {
    for (const listener of this.listeners.get(name) ?? []) {
      try {
        (listener as Listener<K>)(detail);
      } catch (error) {
        console.error(`"${name}" listener failed:`, error);
      }
    }
  }
}
