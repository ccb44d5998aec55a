#include "app/identity.h"

#include <QDir>
#include <QStandardPaths>

namespace nalvek::app {

QString dataFolder() {
  // The application name is the identifier, so this is ".../com.nalvek.desktop" (roaming on Windows).
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

}  // namespace nalvek::app
