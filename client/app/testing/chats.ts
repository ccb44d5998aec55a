// A chat record as the engine normalises it, for tests of the read models; `extra` overrides fields.
import type { Chat } from "../../messaging/types";

export function testChat(id: string, extra: Partial<Chat> = {}): Chat {
  return {
    id,
    as: null,
    me: "me",
    kind: "direct",
    epoch: 0,
    autoDeleteSeconds: 0,
    pinned: false,
    archived: false,
    markedUnread: false,
    mutedUntil: null,
    peer: { id: `peer-${id}`, username: `user_${id}`, badges: [] },
    devices: [],
    joinInfo: false,
    ...extra,
  };
}
