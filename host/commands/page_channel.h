#pragma once
// The one object the page sees ("host" on the web channel): commands, the HTTP and WebSocket
// facilities, and host events. Its members are the page's whole reach into the host.
#include "commands/dispatcher.h"
#include "net/http_facility.h"
#include "net/websocket_facility.h"

#include <QJsonValue>
#include <QObject>
#include <QVariant>

namespace nalvek::commands {

// The web channel publishes every member a meta-object lists, QObject's own (deleteLater,
// destroyed, objectName) included. The channel object therefore shows the web channel a copy of
// its meta-object cut off from QObject's, and its signals are raised against that copy, so the
// page sees exactly the members declared here.
class PageChannelMembers : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void call(double id, const QString& command, const QJsonValue& args, const QJsonValue& headers);
  Q_INVOKABLE void fetch(double id, const QJsonValue& request);
  Q_INVOKABLE void fetchCancel(double id);
  Q_INVOKABLE void wsConnect(double id, const QString& url, const QJsonValue& headers);
  Q_INVOKABLE void wsSend(double id, const QString& text);
  Q_INVOKABLE void wsDisconnect(double id);

  // Thread-safe.
  void sendEvent(const QString& name, const QJsonValue& payload);

  // The page has a new document: the old one's requests and sockets end, its late answers are
  // dropped, and its ids are free again.
  void startDocument();

 protected:
  PageChannelMembers(const Dispatcher& dispatcher, net::HttpFacility& http, net::WebSocketFacility& sockets,
                     QObject* parent);

 signals:
  // Raised only through raise(), never with emit.
  void reply(double id, bool ok, const QVariant& value);
  void fetchHead(double id, int status, const QString& statusText, const QVariant& headers);
  void fetchData(double id, const QString& chunk);
  void fetchDone(double id, const QVariant& error);
  void wsMessage(double id, const QVariant& message);
  void hostEvent(const QString& name, const QVariant& payload);

 private:
  template <typename... Params, typename... Args>
  void raise(void (PageChannelMembers::*signal)(Params...), const Args&... args);

  const Dispatcher& dispatcher_;
  net::HttpFacility& http_;
  net::WebSocketFacility& sockets_;
  // Counts the page's documents; a command's answer reaches only the document that asked.
  quint64 document_ = 0;
};

class PageChannel final : public PageChannelMembers {
 public:
  PageChannel(const Dispatcher& dispatcher, net::HttpFacility& http, net::WebSocketFacility& sockets,
              QObject* parent = nullptr)
      : PageChannelMembers(dispatcher, http, sockets, parent) {}

  // The copy cut off from QObject's members: what the web channel publishes.
  const QMetaObject* metaObject() const override;
};

// Stands in for QObject at the root of the published meta-object. Its one private slot fills the
// method index the web channel reserves for QObject::destroyed; it is never published or called.
class PublishedRoot : public QObject {
  Q_OBJECT
 private slots:
  void reservedIndex() {}
};

}  // namespace nalvek::commands
