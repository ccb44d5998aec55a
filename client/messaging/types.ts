import type { Change, TextContent } from "./content";

/** One identity of the signed-in user: the account, or an anonymous profile (whose user id is its persona id). */
export interface Identity {
  userId: string;
  deviceId: string;
}

/** Names an identity: a persona id, or null for the account. */
export type PersonaId = string | null;

export interface Person {
  id: string;
  username: string;
  badges: unknown[];
}

export interface ChatDevice {
  deviceId: string;
  userId: string;
}

/** The engine's normalised chat record. */
export interface Chat {
  id: string;
  as: PersonaId;
  me: string;
  kind: string;
  epoch: number;
  autoDeleteSeconds: number;
  pinned: boolean;
  archived: boolean;
  markedUnread: boolean;
  mutedUntil: string | null;
  peer: Person | null;
  devices: ChatDevice[];
  joinInfo: boolean;
}

/** The engine's record of one message or change: a text's optional members as decoded, and its own. */
export interface HistoryEntry extends Pick<TextContent, "exp" | "files" | "reply" | "fwd" | "fwdName" | "silent" | "fa" | "emoji"> {
  messageId: string;
  chatId: string;
  from: string;
  at: number;
  text: string;
  deleteToken?: string;
  op?: Change;
  unsupported?: true;
  pending?: true;
}

export interface Marks {
  read?: number;
  peerRead?: number;
  peerDelivered?: number;
}

export interface Privacy {
  readReceipts: boolean;
  typingIndicators: boolean;
  forwards: "everyone" | "connections" | "nobody";
}

export interface ReadOutcome {
  kind: "read" | "delivered" | "myread";
  chatId: string;
  upTo: number;
  msg?: string;
}

export interface EngineEvents {
  chats: undefined;
  message: HistoryEntry;
  /** A send saved before a stop that could not go out after all (its text goes back to its sender). */
  unsent: HistoryEntry;
  revoked: { chatId: string; messageId: string };
  cleared: { chatId: string };
  read: ReadOutcome;
  profile: { userId: string };
}
