#include "app/identity.h"
#include "platform/platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSystemTrayIcon>

#include <cstdlib>

namespace nalvek::platform {
namespace {

const QString kRunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

}  // namespace

Autostart::Autostart(QString executable, QStringList arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

bool Autostart::isEnabled() const { return QSettings(kRunKey, QSettings::NativeFormat).contains(app::kProductName); }

Failure Autostart::enable() const {
  QStringList command{u'"' + QDir::toNativeSeparators(executable_) + u'"'};
  command.append(arguments_);
  QSettings run(kRunKey, QSettings::NativeFormat);
  run.setValue(app::kProductName, command.join(u' '));
  run.sync();
  if (run.status() != QSettings::NoError) return QStringLiteral("cannot write the Run key");
  return std::nullopt;
}

Failure Autostart::disable() const {
  QSettings run(kRunKey, QSettings::NativeFormat);
  run.remove(app::kProductName);
  run.sync();
  if (run.status() != QSettings::NoError) return QStringLiteral("cannot write the Run key");
  return std::nullopt;
}

void showNotification(QSystemTrayIcon& trayIcon, const QString& title, const std::optional<QString>& body,
                      std::function<void(Failure)> done) {
  // Toasts come from the notification-area icon. Title and body go to the shell as plain text, and
  // the shell writes them into the toast itself, so what peers wrote is never read as toast XML.
  if (!QSystemTrayIcon::supportsMessages() || !trayIcon.isVisible()) {
    done(QStringLiteral("notifications are not available"));
    return;
  }
  trayIcon.showMessage(title, body.value_or(QString()));
  done(std::nullopt);
}

Failure openNotificationSettings() {
  if (!QDesktopServices::openUrl(QUrl(QStringLiteral("ms-settings:notifications")))) {
    return QStringLiteral("cannot open ms-settings:notifications");
  }
  return std::nullopt;
}

QString localSocketName(const QString& name) {
  // A named pipe; the server only admits the current user.
  return name;
}

void markDownloaded(const QString& path, const QUrl&) {
  QFile zone(path + QStringLiteral(":Zone.Identifier"));
  if (zone.open(QIODevice::WriteOnly | QIODevice::Truncate)) zone.write("[ZoneTransfer]\r\nZoneId=3\r\n");
}

void quitOnEndRequest() {}

// MinGW's C library has no quick_exit, and nothing has to run on the way out.
void endProcessNow(int code) { std::_Exit(code); }

}  // namespace nalvek::platform
