// The safety number of a direct chat: its section in the chat information, and the verified mark
// of the chat's header. Each asks the application layer to compute the number when it appears.
import { useEffect } from "preact/hooks";
import type { ChatsApp, SelectedChat } from "../../app";
import { hasSafetyNumber, isVerified, numberGroups } from "../../app";
import { t } from "../i18n";
import { ChatIcon } from "./icons";
import "./safety-number.css";

/** Computes the chat's number whenever the chat, or how many devices are in it, changes. */
function useSafetyCheck(app: ChatsApp, chat: SelectedChat): void {
  useEffect(() => void app.safety.check(chat), [chat.id, chat.peerId, chat.devices.mine, chat.devices.peer]);
}

function stateOf(app: ChatsApp, chat: SelectedChat) {
  return hasSafetyNumber(chat) && chat.peerId !== null ? (app.safety.states.value.get(chat.peerId) ?? null) : null;
}

export function SafetySection(props: { app: ChatsApp; chat: SelectedChat }) {
  const { app, chat } = props;
  useSafetyCheck(app, chat);
  const state = stateOf(app, chat);
  if (!state) return null;
  return (
    <section class="info-section" aria-label={t("Encryption")}>
      <h3 class="info-heading">{t("Encryption")}</h3>
      {isVerified(state) && (
        <p class="safety-verified">
          <ChatIcon name="shield" />
          {t("Verified")}
        </p>
      )}
      <p class="safety-number" role="group" aria-label={t("Safety number")} dir="ltr">
        {numberGroups(state.number).map((group, i) => (
          <span key={i}>{group}</span>
        ))}
      </p>
      <p class="info-text">{t("Every message is checked automatically. You both see the same number in this chat.")}</p>
    </section>
  );
}

/** The header's mark: shown while the peer's number is the one first seen. */
export function VerifiedMark(props: { app: ChatsApp; chat: SelectedChat }) {
  const { app, chat } = props;
  useSafetyCheck(app, chat);
  if (!isVerified(stateOf(app, chat))) return null;
  return (
    <span class="chat-verified" role="img" aria-label={t("Verified")} title={t("Verified")}>
      <ChatIcon name="shield" />
    </span>
  );
}
