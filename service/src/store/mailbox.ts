import type { Db } from "./database.ts";

export interface Mail {
  to: string;
  subject: string;
  text: string;
  code: string;
  at: number;
}

/** The development service's outgoing e-mail, kept here instead of sent. */
export class Mailbox {
  constructor(private readonly db: Db) {}

  add(mail: Mail): void {
    this.db.prepare("INSERT INTO dev_mail (recipient, subject, text, code, at) VALUES (?, ?, ?, ?, ?)").run(mail.to, mail.subject, mail.text, mail.code, mail.at);
  }

  /** Mail to an address (compared without case), newest first. */
  to(address: string, limit: number): Mail[] {
    return this.db.prepare("SELECT recipient AS \"to\", subject, text, code, at FROM dev_mail WHERE recipient = ? ORDER BY id DESC LIMIT ?").all(address, limit) as Mail[];
  }
}
