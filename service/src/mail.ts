import type { Mailbox } from "./store/mailbox.ts";

/**
 * Sends the service's one-time codes by e-mail. In development nothing leaves the machine: the
 * mail goes to the development mailbox and one line with the code to the service's output, so a
 * person trying the client by hand can sign in. Codes are the one thing ever written there.
 */
export class Mailer {
  constructor(private readonly mailbox: Mailbox) {}

  sendCode(to: string, subject: string, text: string, code: string, now = Date.now()): void {
    this.mailbox.add({ to, subject, text, code, at: now });
    console.log(`mail to ${to}: ${code}`);
  }
}
