/*
 * Builds the tray icon and its menu, and wires both to the two callbacks it is given.
 */
#include "shell/tray.h"

#include "app/identity.h"

namespace nalvek::shell {

Tray::Tray(std::function<void()> show, std::function<void()> quit, QObject* parent) : QObject(parent) {
  icon_.setObjectName(QStringLiteral("main"));
  icon_.setIcon(QIcon(QStringLiteral(":/icons/app.png")));
  icon_.setToolTip(app::kProductName);

  QAction* open = menu_.addAction(QStringLiteral("Open"));
  open->setObjectName(QStringLiteral("open"));
  // Here show is the constructor's callback, which hides the method of that name that displays the
  // icon.
  connect(open, &QAction::triggered, this, show);
  QAction* quitAction = menu_.addAction(QStringLiteral("Quit"));
  quitAction->setObjectName(QStringLiteral("quit"));
  connect(quitAction, &QAction::triggered, this, quit);
  // The icon does not take ownership of the menu; menu_ is declared before icon_ and so is
  // destroyed after it.
  icon_.setContextMenu(&menu_);

  // Trigger is the primary (left) button's click; the other activations do nothing.
  connect(&icon_, &QSystemTrayIcon::activated, this, [show](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) show();
  });
}

}  // namespace nalvek::shell
