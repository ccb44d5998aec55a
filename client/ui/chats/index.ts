// The chat screens: the list, the open chat with its thread and composer, and the chat information.
export { ChatsScreen } from "./chats-screen";
