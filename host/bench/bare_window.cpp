// Benchmark baseline: the least a Qt WebEngine window needs to show the embedded client (the
// same app scheme and table), without the host's channel, tray, keychain or single instance.
#include "assets/app_scheme.h"

#include <QApplication>
#include <QWebEngineProfile>
#include <QWebEngineView>

int main(int argc, char** argv) {
  nalvek::assets::registerAppScheme();
  QApplication application(argc, argv);
  QWebEngineProfile profile(QStringLiteral("bare"));
  nalvek::assets::AppSchemeHandler handler;
  profile.installUrlSchemeHandler(nalvek::assets::kAppScheme.toLatin1(), &handler);
  QWebEngineView view;
  view.setPage(new QWebEnginePage(&profile, &view));
  view.resize(1180, 760);
  view.load(nalvek::assets::appUrl(QStringLiteral("/index.html")));
  view.show();
  return application.exec();
}
