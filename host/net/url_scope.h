#pragma once
// The only place the page's traffic may go: the API origin, over HTTPS or WSS.
#include <QString>
#include <QUrl>

namespace nalvek::net {

class UrlScope {
 public:
  // apiOrigin: "https://api.<domain>" (or a loopback origin in a development build).
  explicit UrlScope(QUrl apiOrigin);

  bool allowsHttp(const QUrl& url) const { return allows(url, QStringLiteral("https")); }
  bool allowsWebSocket(const QUrl& url) const { return allows(url, QStringLiteral("wss")); }

  static QString refusal(const QString& url) { return QStringLiteral("url not allowed: ") + url; }

 private:
  bool allows(const QUrl& url, const QString& scheme) const;
  QString host_;
  int port_;
};

}  // namespace nalvek::net
