import type { Runtime } from "./runtime";
import type { Marks, PersonaId } from "./types";

const markNames = ["read", "peerRead", "peerDelivered"] as const;
const maxDraft = 4096;

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** Each member the larger of the two; members that end at 0 are left out. */
export function mergeMarks(stored: unknown, update: Marks): Marks {
  const old = (typeof stored === "object" && stored !== null ? stored : {}) as Record<string, unknown>;
  const merged: Marks = {};
  for (const name of markNames) {
    const value = Math.max(num(old[name]), num(update[name]));
    if (value > 0) merged[name] = value;
  }
  return merged;
}

/** Read marks and drafts per chat, and the time this device first started the engine. */
export class MarksAndDrafts {
  constructor(private readonly runtime: Runtime) {}

  /** The main record's marks overlaid with every anonymous profile's. */
  async readMarks(): Promise<Record<string, Marks>> {
    const all: Record<string, Marks> = {};
    for (const persona of this.runtime.personaIds()) {
      const { marks } = await this.runtime.recordOf(persona).read();
      for (const [chatId, value] of await marks.all()) all[chatId] = mergeMarks(value, {});
    }
    return all;
  }

  async marksOf(chatId: string): Promise<Marks> {
    const { marks } = await this.runtime.recordOf(this.runtime.personaOf(chatId)).read();
    return mergeMarks(await marks.get(chatId), {});
  }

  updateMarks(chatId: string, update: Marks, persona: PersonaId = this.runtime.personaOf(chatId)): Promise<Marks> {
    return this.runtime.recordOf(persona).update(async (record) => {
      const merged = mergeMarks(await record.marks.get(chatId), update);
      if (Object.keys(merged).length > 0) record.marks.set(chatId, merged);
      else record.marks.delete(chatId);
      return { record, result: merged };
    });
  }

  async readDraft(chatId: string): Promise<string> {
    const { drafts } = await this.runtime.recordOf(this.runtime.personaOf(chatId)).read();
    const draft = drafts[chatId];
    return typeof draft === "string" ? draft : "";
  }

  saveDraft(chatId: string, text: string): Promise<void> {
    return this.runtime.recordOf(this.runtime.personaOf(chatId)).update((record) => {
      const drafts = { ...record.drafts };
      if (text.trim() === "") delete drafts[chatId];
      else drafts[chatId] = text.slice(0, maxDraft);
      return { record: { ...record, drafts }, result: undefined };
    });
  }

  async firstStart(): Promise<number> {
    // Set at the first start; every later start only reads it, without the write of an update.
    const known = (await this.runtime.recordOf(null).read()).prefs["since"];
    if (typeof known === "number") return known;
    return this.runtime.recordOf(null).update((record) => {
      const since = record.prefs["since"];
      if (typeof since === "number") return { record, result: since };
      const now = this.runtime.now();
      return { record: { ...record, prefs: { ...record.prefs, since: now } }, result: now };
    });
  }
}
