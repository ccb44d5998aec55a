import { openChatsApp } from "../../app";
import { t } from "../i18n";
import { mount } from "../shell";
import { ChatsPage } from "./chats-page";

const app = await openChatsApp(t);
void app.start();
mount(() => <ChatsPage app={app} />);
