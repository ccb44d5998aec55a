#include "commands/page_channel.h"

#include <QPointer>

#include <atomic>
#include <memory>

namespace nalvek::commands {

PageChannel::PageChannel(const Dispatcher& dispatcher, net::HttpFacility& http, net::WebSocketFacility& sockets,
                         QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), http_(http), sockets_(sockets) {
  connect(&http_, &net::HttpFacility::head, this, &PageChannel::fetchHead);
  connect(&http_, &net::HttpFacility::data, this, &PageChannel::fetchData);
  connect(&http_, &net::HttpFacility::done, this, &PageChannel::fetchDone);
  connect(&sockets_, &net::WebSocketFacility::opened, this, [this](double id) { emit reply(id, true, QJsonValue()); });
  connect(&sockets_, &net::WebSocketFacility::failed, this,
          [this](double id, const QString& error) { emit reply(id, false, error); });
  connect(&sockets_, &net::WebSocketFacility::message, this, &PageChannel::wsMessage);
}

void PageChannel::call(double id, const QString& command, const QJsonValue& args, const QJsonValue& headers) {
  Call request{args, {}};
  if (!headers.isNull() && !headers.isUndefined() && !headers.isObject()) {
    emit reply(id, false, QStringLiteral("bad headers: expected an object of strings"));
    return;
  }
  const QJsonObject headerObject = headers.toObject();
  for (auto it = headerObject.begin(); it != headerObject.end(); ++it) {
    if (!it.value().isString()) {
      emit reply(id, false, QStringLiteral("bad headers: expected an object of strings"));
      return;
    }
    request.headers.insert(it.key().toLower(), it.value().toString());
  }

  // Answered once, on the main thread, whichever thread the command finishes on.
  QPointer<PageChannel> self(this);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  dispatcher_.dispatch(command, request, [self, id, answered](Outcome outcome) {
    if (answered->exchange(true) || !self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, id, outcome = std::move(outcome)] {
          if (!self) return;
          emit self->reply(id, outcome.ok, outcome.ok ? outcome.result : QJsonValue(outcome.errorText));
        },
        Qt::QueuedConnection);
  });
}

void PageChannel::fetch(double id, const QJsonValue& request) {
  if (!request.isObject()) {
    emit fetchDone(id, QStringLiteral("bad request: expected an object"));
    return;
  }
  http_.fetch(id, request.toObject());
}

void PageChannel::fetchCancel(double id) { http_.cancel(id); }

void PageChannel::wsConnect(double id, const QString& url, const QJsonValue& headers) {
  sockets_.connectTo(id, url, headers);
}

void PageChannel::wsSend(double id, const QString& text) { sockets_.send(id, text); }

void PageChannel::wsDisconnect(double id) { sockets_.disconnectFrom(id); }

void PageChannel::sendEvent(const QString& name, const QJsonValue& payload) {
  QMetaObject::invokeMethod(this, [this, name, payload] { emit hostEvent(name, payload); }, Qt::QueuedConnection);
}

}  // namespace nalvek::commands
