#pragma once
// Operating-system specifics behind small functions; one implementation per system
// (platform_linux.cpp, platform_windows.cpp).
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>

#include <functional>
#include <optional>

namespace nalvek::platform {

// nullopt on success, else the error text.
using Failure = std::optional<QString>;

// Start at login with the given arguments (Linux: XDG autostart entry; Windows: the per-user Run key).
class Autostart {
 public:
  Autostart(QString executable, QStringList arguments);
  bool isEnabled() const;
  Failure enable() const;
  Failure disable() const;

 private:
  QString executable_;
  QStringList arguments_;
};

// Shows a system notification; done is called on the main thread with the outcome. Systems that
// show notifications through the notification-area icon use trayIcon (Windows); others ignore it.
void showNotification(QSystemTrayIcon& trayIcon, const QString& title, const std::optional<QString>& body,
                      std::function<void(Failure)> done);

// Opens the system's page of notification settings.
Failure openNotificationSettings();

// Where the single-instance socket named name lives: a per-user place no other user can take.
QString localSocketName(const QString& name);

// Marks a saved file as downloaded from the Internet. Best effort: errors are ignored.
void markDownloaded(const QString& path, const QUrl& origin);

// Quits the event loop when the system asks the program to end (Linux: SIGTERM, SIGINT, SIGHUP, as
// at log-out or shutdown), so the web profile writes what it still holds before the process goes.
// Windows: nothing; the session ends a GUI program through its windows. Call once, after the
// application object exists.
void quitOnEndRequest();

// Ends the process at once, tearing nothing down, but still doing what must happen as it ends
// (Linux: the restart an update install arranged, run by std::quick_exit; Windows: nothing, its
// setup program starts the new version itself).
[[noreturn]] void endProcessNow(int code);

}  // namespace nalvek::platform
