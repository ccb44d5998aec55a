declare module "qwebchannel" {
  export interface QWebChannelInstance {
    objects: Record<string, unknown>;
  }
  export class QWebChannel {
    constructor(transport: unknown, ready: (channel: QWebChannelInstance) => void);
  }
}
