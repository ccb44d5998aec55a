#pragma once
// The scheme the embedded web client is served under: app://nalvek.invalid/. The host name is
// reserved (it can never resolve), so nothing on the network can pose as the embedded client.
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace nalvek::assets {

inline const QString kAppScheme = QStringLiteral("app");
inline const QString kAppHost = QStringLiteral("nalvek.invalid");

inline QUrl appUrl(const QString& path) { return QUrl(kAppScheme + QStringLiteral("://") + kAppHost + path); }

// Must run before the application object exists: a secure, CORS-enabled scheme, so pages are a
// secure context (WebCrypto, Web Locks, IndexedDB) and module scripts load.
void registerAppScheme();

// Serves "/" as "/index.html", a folder as its index.html, anything unknown as "/404.html".
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace nalvek::assets
