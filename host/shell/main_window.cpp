/*
 * Sets up the main window, turns a close request into hiding, and reports window activation as
 * focusChanged.
 */
#include "shell/main_window.h"

#include "app/identity.h"

#include <QCloseEvent>

namespace nalvek::shell {

MainWindow::MainWindow(QWidget* parent) : QWebEngineView(parent) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(app::kProductName);
  setWindowIcon(QIcon(QStringLiteral(":/icons/app.png")));
  resize(1180, 760);
  setMinimumSize(380, 560);
}

void MainWindow::bringForward() {
  // Clears only the minimised bit, so a maximised window comes back maximised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The program lives on in the tray; only the tray's "Quit" ends it.
  event->ignore();
  hide();
}

bool MainWindow::event(QEvent* event) {
  // The signal goes out before the base class handles the event, which it still receives.
  if (event->type() == QEvent::WindowActivate) emit focusChanged(true);
  if (event->type() == QEvent::WindowDeactivate) emit focusChanged(false);
  return QWebEngineView::event(event);
}

}  // namespace nalvek::shell
