#pragma once
// Desktop entries (freedesktop Desktop Entry Specification), for the start-at-login entry.
#include <QString>
#include <QStringList>

namespace nalvek::platform {

// The value of an Exec key that runs program with arguments exactly as given, whatever
// characters a path holds.
QString desktopEntryExec(const QString& program, const QStringList& arguments);

}  // namespace nalvek::platform
