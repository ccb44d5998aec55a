// The chats page's address fragments: "#with=" a username opens (or creates) the direct chat with
// that person, "#chat=" a chat id or "official" opens that chat. They name chats of the list, so
// none is taken before the first listing, except a chat the cached list already shows (the listing
// of many chats takes seconds); a taken fragment leaves the address as "/chats/".
export type DeepLink = { username: string } | { chatId: string };

export const chatsPath = "/chats/";

export function deepLink(hash: string): DeepLink | null {
  const withUser = /^#with=([A-Za-z0-9_]{3,32})$/.exec(hash);
  if (withUser) return { username: withUser[1]! };
  const chat = /^#chat=([0-9a-f-]{36}|official)$/.exec(hash);
  return chat ? { chatId: chat[1]! } : null;
}

export interface Address {
  hash(): string;
  /** Replaces the address without a new history entry. */
  replace(path: string): void;
}

/** Takes the fragment of the address once the chat list is there, and every new one after. */
export class DeepLinks {
  private listed = false;
  private cached: (chatId: string) => boolean = () => false;

  constructor(
    private readonly address: Address,
    private readonly open: (link: DeepLink) => void,
  ) {}

  /** The chat list has loaded (again). */
  listLoaded(): void {
    this.listed = true;
    this.take();
  }

  /** The cached chat list is shown: a link to one of its chats is taken from now on. */
  cachedShown(holds: (chatId: string) => boolean): void {
    this.cached = holds;
    this.take();
  }

  /** The fragment changed (the host navigates to "/chats/#with=…" for a link opened elsewhere). */
  hashChanged(): void {
    this.take();
  }

  private take(): void {
    const link = deepLink(this.address.hash());
    if (!link || !(this.listed || ("chatId" in link && this.cached(link.chatId)))) return;
    this.address.replace(chatsPath);
    this.open(link);
  }
}
