#pragma once
// The page of the main window: every navigation, including the first load and new-window
// requests, goes through the navigation policy.
#include "shell/navigation.h"

#include <QWebEnginePage>

#include <functional>

namespace nalvek::shell {

class WebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using DeepLinkHandler = std::function<void(const QString& link)>;

  WebPage(QWebEngineProfile* profile, NavigationRules rules, DeepLinkHandler onDeepLink, QObject* parent = nullptr);

  // Applies the policy's action; answers whether the view may go there.
  bool apply(const QUrl& url);

 signals:
  // The main frame is about to get a new document (a reload too); moves within the document
  // are no navigation here.
  void documentReplaced();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  NavigationRules rules_;
  DeepLinkHandler onDeepLink_;
};

}  // namespace nalvek::shell
