// The chats screen: the list beside the open chat, and the chat information beside that when asked.
// A narrow window shows one of them at a time: the list, or the open chat with a way back to it.
import { useEffect, useState } from "preact/hooks";
import type { ChatsApp } from "../../app";
import { EmptyState, Toaster } from "../components";
import { classes } from "../components/classes";
import { t } from "../i18n";
import { MessageBanner } from "../media";
import { OldChatsPromptView } from "../signin";
import { ChatList } from "./chat-list";
import { ChatView } from "./chat-view";
import { InfoPanel } from "./info-panel";
import "./chats.css";

export function ChatsScreen(props: { app: ChatsApp }) {
  const { app } = props;
  const chat = app.selectedChat.value;
  const [info, setInfo] = useState(false);
  useEffect(() => {
    if (!chat || chat.kind === "official") setInfo(false);
  }, [chat?.id]);
  return (
    <div class={classes("chats-shell", chat && "chats-shell-open", info && chat && "chats-shell-info")}>
      <ChatList app={app} />
      <main class="chats-main">
        {app.accountPrompts.value && <OldChatsPromptView prompt={app.accountPrompts.value.oldChats} />}
        {chat ? (
          <ChatView key={chat.id} app={app} chat={chat} infoOpen={info} onInfo={() => setInfo(!info)} />
        ) : (
          <EmptyState title={t("Choose a chat")} />
        )}
      </main>
      {info && chat && <InfoPanel app={app} chat={chat} onClose={() => setInfo(false)} />}
      <MessageBanner />
      <Toaster />
    </div>
  );
}
