#pragma once
// The autostart desktop entry: the Exec line quoted and escaped as desktop entries require, for start at login.
#include <QString>
#include <QStringList>

namespace nalvek::platform {

// The value of an Exec key that runs program with arguments exactly as given, whatever
// characters a path holds.
QString desktopEntryExec(const QString& program, const QStringList& arguments);

}  // namespace nalvek::platform
