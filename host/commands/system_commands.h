#pragma once
// notify, notify_allowed, open_notify_settings, set_badge, open_url, app_version, api_origin and
// the start-at-login commands.
#include "commands/dispatcher.h"
#include "platform/platform.h"

#include <QUrl>

namespace nalvek::commands {

struct SystemInfo {
  QString appVersion;
  QUrl apiOrigin;
};

// trayIcon outlives the dispatcher.
void registerSystemCommands(Dispatcher& dispatcher, const SystemInfo& info, const platform::Autostart& autostart,
                            QSystemTrayIcon& trayIcon);

}  // namespace nalvek::commands
