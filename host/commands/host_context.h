#pragma once
// What a part of the host that offers commands gets at start-up.
//
// host/update (CMake target host_update, when present) provides, in "update/updates.h":
//   void nalvek::update::registerCommands(const nalvek::commands::HostContext&);  // set-up step 2
//   void nalvek::update::startBackgroundTask();                                   // last set-up step
// The app calls both on the main thread. HTTPS made with any QNetworkAccessManager of the process
// already trusts the development CA when one was given, so the update code needs nothing more.
#include "commands/dispatcher.h"

#include <QUrl>

namespace nalvek::commands {

struct HostContext {
  Dispatcher& commands;
  EmitEvent emitEvent;
  QUrl apiOrigin;     // https://api.<domain>, or the loopback origin of a development build
  QString appVersion; // semantic version of this build
};

}  // namespace nalvek::commands
