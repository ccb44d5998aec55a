#pragma once
// The one object the page sees ("host" on the web channel): commands, the HTTP and WebSocket
// facilities, and host events. Its members are the page's whole reach into the host.
#include "commands/dispatcher.h"
#include "net/http_facility.h"
#include "net/websocket_facility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>

namespace nalvek::commands {

class PageChannel : public QObject {
  Q_OBJECT
 public:
  PageChannel(const Dispatcher& dispatcher, net::HttpFacility& http, net::WebSocketFacility& sockets,
              QObject* parent = nullptr);

  Q_INVOKABLE void call(double id, const QString& command, const QJsonValue& args, const QJsonValue& headers);
  Q_INVOKABLE void fetch(double id, const QJsonValue& request);
  Q_INVOKABLE void fetchCancel(double id);
  Q_INVOKABLE void wsConnect(double id, const QString& url, const QJsonValue& headers);
  Q_INVOKABLE void wsSend(double id, const QString& text);
  Q_INVOKABLE void wsDisconnect(double id);

  // Thread-safe.
  void sendEvent(const QString& name, const QJsonValue& payload);

 signals:
  void reply(double id, bool ok, const QJsonValue& value);
  void fetchHead(double id, int status, const QString& statusText, const QJsonArray& headers);
  void fetchData(double id, const QString& chunk);
  void fetchDone(double id, const QJsonValue& error);
  void wsMessage(double id, const QJsonObject& message);
  void hostEvent(const QString& name, const QJsonValue& payload);

 private:
  const Dispatcher& dispatcher_;
  net::HttpFacility& http_;
  net::WebSocketFacility& sockets_;
};

}  // namespace nalvek::commands
