#pragma once
// WebSockets for the page: only to the API origin (WSS); text messages in and out.
#include "net/url_scope.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

class QWebSocket;

namespace nalvek::net {

class WebSocketFacility : public QObject {
  Q_OBJECT
 public:
  WebSocketFacility(UrlScope scope, QObject* parent = nullptr);

  void connectTo(double id, const QString& url, const QJsonValue& headers);
  void send(double id, const QString& text);
  void disconnectFrom(double id);
  // Closes every socket and says nothing more of them: their page is gone.
  void abandonAll();

 signals:
  void opened(double id);
  void failed(double id, const QString& error);         // before it opened; no Close follows
  void message(double id, const QJsonObject& message);  // {type: "Text", data} or {type: "Close"}

 private:
  struct Socket {
    QWebSocket* socket;
    bool open = false;
  };
  void closed(double id);

  UrlScope scope_;
  QHash<double, Socket> sockets_;
};

}  // namespace nalvek::net
