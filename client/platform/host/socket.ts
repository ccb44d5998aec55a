import type { HostChannel } from "./channel";
import type { HeaderPairs, HostSocketMessage } from "./protocol";

export interface HostSocket {
  send(text: string): void;
  disconnect(): void;
}

/** Opens a WebSocket through the host; every message, the final "Close" included, goes to `onMessage`. */
export type HostSocketConnect = (
  url: string,
  headers: HeaderPairs,
  onMessage: (message: HostSocketMessage) => void,
) => Promise<HostSocket>;

export function createHostSocketConnect(channel: HostChannel): HostSocketConnect {
  return async (url, headers, onMessage) => {
    const id = await channel.socketConnect(url, headers, onMessage);
    return {
      send: (text) => channel.socketSend(id, text),
      disconnect: () => channel.socketDisconnect(id),
    };
  };
}
