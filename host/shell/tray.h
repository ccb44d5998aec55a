#pragma once
// The notification-area icon "main" with its menu: "Open" shows the window, "Quit" ends.
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>

namespace nalvek::shell {

class Tray : public QObject {
  Q_OBJECT
 public:
  Tray(std::function<void()> show, std::function<void()> quit, QObject* parent = nullptr);

  // Puts the icon in the notification area.
  void show() { icon_.show(); }
  QSystemTrayIcon& icon() { return icon_; }

 private:
  QMenu menu_;
  QSystemTrayIcon icon_;
};

}  // namespace nalvek::shell
