#include "commands/page_channel.h"

#include <QMetaMethod>
#include <QPointer>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <memory>

// The member filter below patches moc's data of output revision 10, which Qt 6.2 to 6.4 write.
// Another revision lays the data out differently, and the page would see QObject's members.
static_assert(QT_VERSION >= QT_VERSION_CHECK(6, 2, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0),
              "moc output revision other than 10: port rootDataWithReservedSignal in page_channel.cpp");

namespace nalvek::commands {
namespace {

// The root's moc data with its signal count raised to one: the web channel always connects
// method index 0 as QObject::destroyed, and that index must not share a signal number with a
// signal the page listens to. The root's one method stays a private slot, so it is neither
// published nor callable. Ends the program when the data is not laid out as expected.
const uint* rootDataWithReservedSignal() {
  constexpr int kLength = 22;         // header 14, one method 6, its return type 1, end 1
  constexpr int kSignalCountAt = 13;  // header: revision, class name, ..., flags, signal count
  static uint patched[kLength];
  const uint* data = PublishedRoot::staticMetaObject.d.data;
  const bool known = data[0] == 10 && data[4] == 1 && data[5] == 14 && data[kSignalCountAt] == 0 && data[18] == 0x08 &&
                     data[kLength - 1] == 0;
  if (!known) {
    qFatal("page channel: the published root's moc data (revision %u) is not laid out as the member filter expects",
           data[0]);
  }
  std::copy_n(data, kLength, patched);
  patched[kSignalCountAt] = 1;
  return patched;
}

QMetaObject cutFrom(const QMetaObject& meta, const QMetaObject* newSuper) {
  QMetaObject copy = meta;
  copy.d.superdata = newSuper;
  return copy;
}

QMetaObject publishedRoot() {
  QMetaObject root = cutFrom(PublishedRoot::staticMetaObject, nullptr);
  root.d.data = rootDataWithReservedSignal();
  return root;
}

const QMetaObject& publishedMetaObject() {
  static const QMetaObject root = publishedRoot();
  static const QMetaObject channel = cutFrom(PageChannelMembers::staticMetaObject, &root);
  return channel;
}

QVariant toVariant(const QJsonValue& value) {
  return value.isNull() ? QVariant::fromValue(nullptr) : value.toVariant();
}

}  // namespace

PageChannelMembers::PageChannelMembers(const Dispatcher& dispatcher, net::HttpFacility& http,
                                       net::WebSocketFacility& sockets, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), http_(http), sockets_(sockets) {
  // Made now, so a layout the filter does not know ends the start rather than a later page load.
  publishedMetaObject();
  connect(&http_, &net::HttpFacility::head, this,
          [this](double id, int status, const QString& text, const QJsonArray& headers) {
            raise(&PageChannelMembers::fetchHead, id, status, text, QVariant(headers.toVariantList()));
          });
  connect(&http_, &net::HttpFacility::data, this,
          [this](double id, const QString& chunk) { raise(&PageChannelMembers::fetchData, id, chunk); });
  connect(&http_, &net::HttpFacility::done, this,
          [this](double id, const QJsonValue& error) { raise(&PageChannelMembers::fetchDone, id, toVariant(error)); });
  connect(&sockets_, &net::WebSocketFacility::opened, this,
          [this](double id) { raise(&PageChannelMembers::reply, id, true, QVariant::fromValue(nullptr)); });
  connect(&sockets_, &net::WebSocketFacility::failed, this,
          [this](double id, const QString& error) { raise(&PageChannelMembers::reply, id, false, QVariant(error)); });
  connect(&sockets_, &net::WebSocketFacility::message, this, [this](double id, const QJsonObject& message) {
    raise(&PageChannelMembers::wsMessage, id, QVariant(message.toVariantMap()));
  });
}

const QMetaObject* PageChannel::metaObject() const { return &publishedMetaObject(); }

// Raised against the published copy, whose indices are the ones the web channel connected to.
template <typename... Params, typename... Args>
void PageChannelMembers::raise(void (PageChannelMembers::*signal)(Params...), const Args&... args) {
  static_assert(sizeof...(Params) == sizeof...(Args));
  const int local = QMetaMethod::fromSignal(signal).methodIndex() - staticMetaObject.methodOffset();
  void* argv[] = {nullptr, const_cast<void*>(static_cast<const void*>(&args))...};
  QMetaObject::activate(this, &publishedMetaObject(), local, argv);
}

void PageChannelMembers::call(double id, const QString& command, const QJsonValue& args, const QJsonValue& headers) {
  Call request{args, {}};
  const QString badHeaders = QStringLiteral("bad headers: expected an object of strings");
  if (!headers.isNull() && !headers.isUndefined() && !headers.isObject()) {
    return raise(&PageChannelMembers::reply, id, false, QVariant(badHeaders));
  }
  const QJsonObject headerObject = headers.toObject();
  for (auto it = headerObject.begin(); it != headerObject.end(); ++it) {
    if (!it.value().isString()) return raise(&PageChannelMembers::reply, id, false, QVariant(badHeaders));
    request.headers.insert(it.key().toLower(), it.value().toString());
  }

  // Answered once, on the main thread, whichever thread the command finishes on.
  QPointer<PageChannelMembers> self(this);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  dispatcher_.dispatch(command, request, [self, id, answered, document = document_](Outcome outcome) {
    if (answered->exchange(true) || !self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, id, document, outcome = std::move(outcome)] {
          if (!self || self->document_ != document) return;
          self->raise(&PageChannelMembers::reply, id, outcome.ok,
                      outcome.ok ? toVariant(outcome.result) : QVariant(outcome.errorText));
        },
        Qt::QueuedConnection);
  });
}

void PageChannelMembers::fetch(double id, const QJsonValue& request) {
  if (!request.isObject()) {
    return raise(&PageChannelMembers::fetchDone, id, QVariant(QStringLiteral("bad request: expected an object")));
  }
  http_.fetch(id, request.toObject());
}

void PageChannelMembers::fetchCancel(double id) { http_.cancel(id); }

void PageChannelMembers::wsConnect(double id, const QString& url, const QJsonValue& headers) {
  sockets_.connectTo(id, url, headers);
}

void PageChannelMembers::wsSend(double id, const QString& text) { sockets_.send(id, text); }

void PageChannelMembers::wsDisconnect(double id) { sockets_.disconnectFrom(id); }

void PageChannelMembers::startDocument() {
  ++document_;
  http_.abandonAll();
  sockets_.abandonAll();
}

void PageChannelMembers::sendEvent(const QString& name, const QJsonValue& payload) {
  QMetaObject::invokeMethod(
      this, [this, name, payload] { raise(&PageChannelMembers::hostEvent, name, toVariant(payload)); },
      Qt::QueuedConnection);
}

}  // namespace nalvek::commands
