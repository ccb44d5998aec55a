#pragma once

#include "update_state.h"

#include <QString>
#include <QStringList>

namespace nalvek::update {

// Puts the verified package in place and arranges for the new version to start; the caller then
// ends the application so the replacement can take over.
//   Linux: the package is the new program file. It replaces programPath atomically (written beside
//   it, then renamed over it, keeping its permissions); once this process has exited normally or
//   by std::quick_exit, the new program is started in its place with `arguments`.
//   Windows: the package is the setup program. It is written to the temporary folder and started in
//   passive mode; it replaces the installed files after this process has ended and starts the new
//   version itself.
Result<std::monostate> installPackage(const PendingUpdate& pending, const QString& programPath, const QStringList& arguments);

}  // namespace nalvek::update
