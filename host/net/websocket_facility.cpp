/*
 * Keeps the page's WebSockets in sockets_, one per id, from connectTo until closed or abandonAll
 * takes them out. The open flag, set by the connected signal, steers the rest: send needs it,
 * disconnectFrom picks a close or an abort by it, and closed reports the end as a Close message if
 * it is set and as failed if not.
 */
#include "net/websocket_facility.h"

#include "net/http_syntax.h"

#include <QNetworkRequest>
#include <QWebSocket>

namespace nalvek::net {

WebSocketFacility::WebSocketFacility(UrlScope scope, QObject* parent) : QObject(parent), scope_(std::move(scope)) {}

void WebSocketFacility::connectTo(double id, const QString& url, const QJsonValue& headers) {
  if (sockets_.contains(id)) return emit failed(id, QStringLiteral("bad request: id already in use"));
  const QUrl target(url, QUrl::StrictMode);
  if (!scope_.allowsWebSocket(target)) return emit failed(id, UrlScope::refusal(url));

  QNetworkRequest request(target);
  if (!headers.isUndefined() && !headers.isNull() && !headers.isArray()) {
    return emit failed(id, QStringLiteral("bad request: headers must be [name, value] pairs"));
  }
  for (const auto& pair : headers.toArray()) {
    const QJsonArray entry = pair.toArray();
    if (entry.size() != 2 || !entry[0].isString() || !entry[1].isString()) {
      return emit failed(id, QStringLiteral("bad request: headers must be [name, value] pairs"));
    }
    const QByteArray name = entry[0].toString().toUtf8();
    const QByteArray value = entry[1].toString().toUtf8();
    if (!isHttpToken(name) || !isHeaderValue(value)) {
      return emit failed(id, QStringLiteral("bad request: header names must be HTTP tokens and values one line"));
    }
    request.setRawHeader(name, value);
  }

  // Created only after the checks above, so a refused call leaves no socket or entry behind.
  auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  sockets_.insert(id, Socket{socket});
  connect(socket, &QWebSocket::connected, this, [this, id] {
    sockets_[id].open = true;
    emit opened(id);
  });
  // Only text messages are forwarded; binary ones have no handler.
  connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
    emit message(id, QJsonObject{{"type", "Text"}, {"data", text}});
  });
  connect(socket, &QWebSocket::disconnected, this, [this, id] { closed(id); });
  socket->open(request);
}

void WebSocketFacility::send(double id, const QString& text) {
  const auto found = sockets_.constFind(id);
  // Text for an unknown id or a socket still connecting is dropped without a signal.
  if (found != sockets_.constEnd() && found->open) found->socket->sendTextMessage(text);
}

void WebSocketFacility::disconnectFrom(double id) {
  const auto found = sockets_.constFind(id);
  if (found == sockets_.constEnd()) return;
  if (found->open) {
    found->socket->close();  // disconnected follows with the final Close
  } else {
    found->socket->abort();
  }
}

void WebSocketFacility::abandonAll() {
  for (const Socket& entry : std::as_const(sockets_)) {
    QWebSocket* socket = entry.socket;
    // Keeps closed from running during the loop and erasing from the hash it walks. Only
    // connections to this object are cut, so the deleteLater connection made next still works.
    socket->disconnect(this);
    if (entry.open) {
      // The service sees a proper close; the socket goes once the connection has ended.
      connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
      socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else {
      socket->abort();
      socket->deleteLater();
    }
  }
  sockets_.clear();
}

void WebSocketFacility::closed(double id) {
  const auto found = sockets_.find(id);
  if (found == sockets_.end()) return;
  // Copied because erase invalidates found. The entry goes before the signals, so a slot may reuse
  // the id, and deleteLater leaves the socket alive for errorString below.
  const Socket socket = *found;
  sockets_.erase(found);
  socket.socket->deleteLater();
  if (socket.open) {
    emit message(id, QJsonObject{{"type", "Close"}});
  } else {
    emit failed(id, socket.socket->errorString());
  }
}

}  // namespace nalvek::net
