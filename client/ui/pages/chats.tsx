// The page's application layer is imported here, not through the app's index, so that it loads
// with the page's first scripts while the other pages never carry the engine.
import { chatsApp } from "../../app/chats-page";
import { t } from "../i18n";
import { mount } from "../shell";
import { ChatsPage } from "./chats-page";

const app = chatsApp(t);
void app.start();
mount(() => <ChatsPage app={app} />);
