#include "shell/single_instance.h"

#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

namespace nalvek::shell {
namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 3000;
constexpr qint64 kMaxMessageBytes = 1 << 20;

}  // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent),
      name_(platform::localSocketName(
          QStringLiteral("nalvek-") +
          QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24)))) {
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->bytesAvailable() > kMaxMessageBytes) return socket->abort();
        if (!socket->canReadLine()) return;
        const QJsonObject message = QJsonDocument::fromJson(socket->readLine()).object();
        QStringList arguments;
        for (const QJsonValue& argument : message.value(QStringLiteral("args")).toArray()) {
          arguments.append(argument.toString());
        }
        socket->write("ok\n");
        socket->flush();
        emit forwarded(arguments, message.value(QStringLiteral("cwd")).toString());
      });
    }
  });
}

SingleInstance::Forward SingleInstance::forwardToRunning(const QStringList& arguments) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return Forward::NoneRunning;
  const QJsonObject message{{"args", QJsonArray::fromStringList(arguments)}, {"cwd", QDir::currentPath()}};
  socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
  if (!socket.waitForBytesWritten(kWriteTimeoutMs)) return Forward::Failed;
  // Wait for the acknowledgement, so the arguments are known to have arrived.
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kWriteTimeoutMs)) return Forward::Failed;
  }
  return socket.readLine().trimmed() == "ok" ? Forward::Delivered : Forward::Failed;
}

bool SingleInstance::listen() {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (server_.listen(name_)) return true;
  QLocalServer::removeServer(name_);
  return server_.listen(name_);
}

}  // namespace nalvek::shell
