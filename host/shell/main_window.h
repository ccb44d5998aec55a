#pragma once
// The one application window: the web view with the embedded client. Closing hides it.
#include <QWebEngineView>

#include <functional>

namespace nalvek::shell {

class MainWindow : public QWebEngineView {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // Restores from minimised, shows and focuses, in this order.
  void bringForward();

 signals:
  void focusChanged(bool focused);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
};

}  // namespace nalvek::shell
