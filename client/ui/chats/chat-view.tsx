// The open chat: its header, the pinned message, the thread, and at the foot the composer, the
// answer to a message request, or the note of a channel that is only read. Files dropped anywhere
// on the chat join the composer.
import { useEffect, useMemo, useState } from "preact/hooks";
import type { ChatsApp, SelectedChat, ThreadEntry } from "../../app";
import { brand, officialId } from "../../app";
import { Avatar, Button, Dialog, ErrorLine, IconButton, LinkButton, Spinner } from "../components";
import { t } from "../i18n";
import { Composer, offered } from "./composer";
import type { ChatUi } from "./context";
import { ChatUiContext } from "./context";
import { ForwardDialog } from "./forward-dialog";
import { VerifiedMark } from "./safety-number";
import { ChatIcon, ChatIconButton } from "./icons";
import type { JumpRequest } from "./thread";
import { Thread } from "./thread";
import { chatTitle } from "./titles";
import { presenceText } from "./words";

function Header(props: { app: ChatsApp; chat: SelectedChat; infoOpen: boolean; onInfo: () => void }) {
  const { app, chat } = props;
  const persona = chat.persona ? app.screens.personas.value.get(chat.persona) : undefined;
  const status = chat.typing ? t("typing…") : chat.kind === "official" ? t("Official channel") : chat.presence ? presenceText(chat.presence) : "";
  const title = chatTitle(chat);
  return (
    <header class="chat-header">
      <span class="chat-back">
        <IconButton label={t("Back to chats")} icon="back" onClick={() => app.closeChat()} />
      </span>
      <Avatar name={chat.name ?? title} icon={chat.kind === "self" ? "saved" : undefined} size="small" />
      <div class="chat-header-text">
        <h1 id="thread-title" dir="auto">
          {title}
        </h1>
        <p class={chat.typing ? "chat-status chat-status-typing" : "chat-status"} aria-live="polite">
          {status}
        </p>
      </div>
      <VerifiedMark app={app} chat={chat} />
      {persona && (
        <span class="chat-persona" title={t("You write here as {name}", { name: persona.name })}>
          <ChatIcon name="mask" />
          <span dir="auto">{persona.name}</span>
        </span>
      )}
      {chat.kind !== "official" && <ChatIconButton label={t("Chat information")} icon="info" pressed={props.infoOpen} onClick={props.onInfo} />}
    </header>
  );
}

function PinnedBar(props: { app: ChatsApp; onJump: (id: string) => void }) {
  const pinned = props.app.pinnedMessages.value;
  const [shown, setShown] = useState(0);
  if (pinned.length === 0) return null;
  // The newest pin first; each choice jumps to the message and shows the one pinned before it.
  const index = pinned.length - 1 - (shown % pinned.length);
  const message = pinned[index]!;
  const label = pinned.length > 1 ? t("Pinned message {n} of {total}", { n: index + 1, total: pinned.length }) : t("Pinned message");
  return (
    <button
      type="button"
      class="pinned-bar"
      aria-label={`${label}: ${message.text || t("a photo or file")}`}
      onClick={() => {
        props.onJump(message.id);
        setShown(shown + 1);
      }}
    >
      <ChatIcon name="pin" />
      <span class="pinned-bar-text">
        <span class="pinned-bar-title">{label}</span>
        <span class="pinned-bar-quote" dir="auto">
          {message.text || t("a photo or file")}
        </span>
      </span>
    </button>
  );
}

function RequestBar(props: { app: ChatsApp; chat: SelectedChat }) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const answer = async (work: () => Promise<string | null>) => {
    setBusy(true);
    setError(await work());
    setBusy(false);
  };
  return (
    <div class="request-bar" role="region" aria-label={t("Message request")}>
      <p>
        {t("@{name} wants to chat with you. Accept to reply; until then they don’t see that you read their messages.", { name: props.chat.username })}
      </p>
      <ErrorLine message={error && t(error)} />
      <div class="request-actions">
        <Button disabled={busy} onClick={() => void answer(() => props.app.screens.declineRequest())}>
          {t("Decline")}
        </Button>
        <Button variant="primary" disabled={busy} onClick={() => void answer(() => props.app.screens.acceptRequest())}>
          {t("Accept")}
        </Button>
      </div>
    </div>
  );
}

function LinkWarning(props: { href: string; onOpen: () => void; onClose: () => void }) {
  return (
    <Dialog
      title={t("Open this link?")}
      onClose={props.onClose}
      actions={
        <>
          <Button onClick={props.onClose}>{t("Cancel")}</Button>
          <Button variant="primary" onClick={props.onOpen}>
            {t("Open link")}
          </Button>
        </>
      }
    >
      <p>{t("It opens outside {app}. Check that it goes where you expect:", { app: brand.name })}</p>
      <p class="link-address" dir="ltr">
        {props.href}
      </p>
    </Dialog>
  );
}

function HistoryNotice(props: { app: ChatsApp }) {
  const { app } = props;
  if (app.hasHistoryKey.value) return null;
  return (
    <p class="thread-notice">
      {t("Your messages aren’t on this device yet. They open once a device where you’re logged in approves this one.")}{" "}
      <LinkButton
        href="#"
        variant="plain"
        class="thread-notice-action"
        onClick={(event) => {
          event.preventDefault();
          app.screens.getHistory();
        }}
      >
        {t("Get them")}
      </LinkButton>
    </p>
  );
}

export function ChatView(props: { app: ChatsApp; chat: SelectedChat; infoOpen: boolean; onInfo: () => void }) {
  const { app, chat } = props;
  const [link, setLink] = useState<string | null>(null);
  const [forwarding, setForwarding] = useState<ThreadEntry | null>(null);
  const [jump, setJump] = useState<JumpRequest | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dropping, setDropping] = useState(false);
  const history = app.history.value;
  const ui: ChatUi = useMemo(
    () => ({
      app,
      openLink: setLink,
      jumpTo: (messageId) => setJump((before) => ({ messageId, seq: (before?.seq ?? 0) + 1 })),
      forward: setForwarding,
      failed: (failure) => setError(failure && t(failure)),
    }),
    [app],
  );
  const writable = !chat.readOnly && chat.requestId === null;
  // A message chosen among the search's hits: the thread scrolls to it once the chat is open.
  const wanted = app.messageSearch.target.value;
  useEffect(() => {
    const messageId = app.messageSearch.take(chat.id);
    if (messageId) ui.jumpTo(messageId);
  }, [wanted]);

  return (
    <ChatUiContext.Provider value={ui}>
      <section
        class="chat-view"
        aria-labelledby="thread-title"
        data-dropping={dropping || undefined}
        onDragOver={(event) => {
          if (!writable || !event.dataTransfer?.types.includes("Files")) return;
          event.preventDefault();
          setDropping(true);
        }}
        onDragLeave={(event) => {
          if (event.currentTarget === event.target) setDropping(false);
        }}
        onDrop={(event) => {
          setDropping(false);
          const files = offered(event.dataTransfer?.files);
          if (!writable || files.length === 0) return;
          event.preventDefault();
          void app.composer.addFiles(files);
        }}
      >
        <Header app={app} chat={chat} infoOpen={props.infoOpen} onInfo={props.onInfo} />
        <PinnedBar app={app} onJump={ui.jumpTo} />
        <HistoryNotice app={app} />
        {history.loading && app.thread.value.length === 0 ? (
          <div class="thread-scroll thread-waiting">
            <Spinner />
          </div>
        ) : history.error && chat.id !== officialId ? (
          <div class="thread-scroll thread-waiting">
            <p role="alert">{t(history.error)}</p>
          </div>
        ) : (
          <Thread app={app} chat={chat} jump={jump} onJumpMissed={() => setError(t("The original message isn’t on this device."))} />
        )}
        <ErrorLine message={error} />
        {chat.readOnly ? (
          <p class="chat-readonly">{t("Only {app} posts here.", { app: brand.name })}</p>
        ) : chat.requestId !== null ? (
          <RequestBar app={app} chat={chat} />
        ) : (
          <Composer app={app} chat={chat} />
        )}
        {link && (
          <LinkWarning
            href={link}
            onClose={() => setLink(null)}
            onOpen={() => {
              void app.screens.openLink(link);
              setLink(null);
            }}
          />
        )}
        {forwarding && <ForwardDialog app={app} entry={forwarding} onClose={() => setForwarding(null)} />}
      </section>
    </ChatUiContext.Provider>
  );
}
