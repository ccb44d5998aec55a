import type { App } from "../app.ts";
import type { Route } from "../http/router.ts";
import { sessionRoutes } from "./sessions.ts";
import { deviceRoutes } from "./devices.ts";
import { chatRoutes } from "./chats.ts";
import { peopleRoutes } from "./people.ts";
import { messageRoutes } from "./messages.ts";
import { archiveRoutes } from "./archive.ts";
import { profileRoutes } from "./profiles.ts";
import { fileRoutes } from "./files.ts";
import { updateRoutes } from "./updates.ts";
import { devRoutes } from "./dev.ts";
import { signInRoutes } from "./signin.ts";
import { qrLoginRoutes } from "./qr-login.ts";
import { approvalRoutes } from "./approvals.ts";
import { linkingRoutes } from "./linking.ts";
import { recoveryKeyRoutes } from "./recovery-key.ts";
import { passwordRoutes } from "./passwords.ts";
import { reauthRoutes } from "./reauth.ts";
import { totpRoutes } from "./totp.ts";
import { accountSettingsRoutes } from "./account-settings.ts";

export function allRoutes(app: App): Route[] {
  return [
    ...signInRoutes(app),
    ...qrLoginRoutes(app),
    ...approvalRoutes(app),
    ...linkingRoutes(app),
    ...sessionRoutes(app),
    ...recoveryKeyRoutes(app),
    ...passwordRoutes(app),
    ...reauthRoutes(app),
    ...totpRoutes(app),
    ...accountSettingsRoutes(app),
    ...deviceRoutes(app),
    ...chatRoutes(app),
    ...peopleRoutes(app),
    ...messageRoutes(app),
    ...archiveRoutes(app),
    ...profileRoutes(app),
    ...fileRoutes(app),
    ...updateRoutes(app),
    ...devRoutes(app),
  ];
}
