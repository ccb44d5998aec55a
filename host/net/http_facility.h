#pragma once
// HTTP for the page: requests only to the API origin, the response body streamed in chunks.
#include "net/url_scope.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>

class QNetworkReply;

namespace nalvek::net {

class HttpFacility : public QObject {
  Q_OBJECT
 public:
  HttpFacility(UrlScope scope, QObject* parent = nullptr);

  // request: {method, url, headers: [[name, value], ...], body: base64 or null}
  void fetch(double id, const QJsonObject& request);
  void cancel(double id);
  // Ends every request at once and says nothing more of them: their page is gone.
  void abandonAll();

 signals:
  void head(double id, int status, const QString& statusText, const QJsonArray& headers);
  void data(double id, const QString& chunk);
  void done(double id, const QJsonValue& error);  // null when the body ended normally

 private:
  struct Pending {
    QNetworkReply* reply;
    bool headSent = false;
    bool cancelled = false;
  };
  void sendHead(double id);
  void finish(double id);

  UrlScope scope_;
  QNetworkAccessManager network_;
  QHash<double, Pending> pending_;
};

}  // namespace nalvek::net
