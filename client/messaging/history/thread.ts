import type { HistoryEntry } from "../types";

export interface ThreadMessage extends HistoryEntry {
  edited?: number;
  reactions?: Record<string, string[]>;
  reactionRefs?: Record<string, unknown>;
}

export interface PinNote {
  at: number;
  from: string;
  target: string;
  id: string;
}

export interface Thread {
  messages: ThreadMessage[];
  pinned: string[];
  pinNotes: PinNote[];
}

/** Messages with their edits, reactions and pins applied, in time order. */
export function reduceThread(entries: readonly HistoryEntry[], myUserId: string): Thread {
  const messages: ThreadMessage[] = [];
  const byId = new Map<string, ThreadMessage>();
  let pinned: string[] = [];
  const pinNotes: PinNote[] = [];

  for (const entry of [...entries].sort((a, b) => a.at - b.at)) {
    const op = entry.op;
    if (!op) {
      const message: ThreadMessage = { ...entry };
      messages.push(message);
      byId.set(entry.messageId, message);
      continue;
    }
    const target = byId.get(op.target);
    if (op.kind === "pin") {
      if (op.me && entry.from !== myUserId) continue;
      pinned = pinned.filter((id) => id !== op.target);
      if (op.on && target) {
        pinned.push(op.target);
        if (!op.me) pinNotes.push({ at: entry.at, from: entry.from, target: op.target, id: entry.messageId });
      }
    } else if (op.kind === "edit") {
      if (!target || target.from !== entry.from) continue;
      target.text = op.text;
      target.edited = entry.at;
      if (op.emoji) target.emoji = op.emoji;
      else delete target.emoji;
    } else if (target) {
      const reactions: Record<string, string[]> = {};
      for (const [emoji, people] of Object.entries(target.reactions ?? {})) {
        const left = people.filter((p) => p !== entry.from);
        if (left.length > 0) reactions[emoji] = left;
      }
      if (op.on) {
        reactions[op.emoji] = [...(reactions[op.emoji] ?? []), entry.from];
        if (op.ref) target.reactionRefs = { ...target.reactionRefs, [op.emoji]: op.ref };
      }
      target.reactions = reactions;
    }
  }
  return { messages, pinned, pinNotes };
}
