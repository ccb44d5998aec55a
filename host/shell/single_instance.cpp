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
// Longer than another start holds the lock: its check, a forward and its answer.
constexpr int kLockTimeoutMs = 10'000;
constexpr qint64 kMaxMessageBytes = 1 << 20;

}  // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent),
      folder_(folder),
      name_(platform::localSocketName(
          QStringLiteral("nalvek-") +
          QString::fromLatin1(QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(24)))),
      lock_(folder + QStringLiteral("/instance.lock")) {
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->bytesAvailable() > kMaxMessageBytes) return socket->abort();
        if (!socket->canReadLine()) return;
        const QJsonObject message = QJsonDocument::fromJson(socket->readLine()).object();
        QStringList arguments;
        for (const auto& argument : message.value(QStringLiteral("args")).toArray()) {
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
  // Without the lock two starts could both find no instance and both listen, the second removing
  // the first's socket. Where no lock file can be made, the check goes on unguarded rather than
  // stopping the start.
  QDir().mkpath(folder_);
  if (!lock_.tryLock(kLockTimeoutMs) && lock_.error() == QLockFile::LockFailedError) return Forward::Failed;
  const Forward outcome = deliver(arguments);
  if (outcome != Forward::NoneRunning) lock_.unlock();
  return outcome;
}

SingleInstance::Forward SingleInstance::deliver(const QStringList& arguments) {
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
  bool listening = server_.listen(name_);
  if (!listening) {
    // Under the lock no other start can be listening: the socket there is one a crash left.
    QLocalServer::removeServer(name_);
    listening = server_.listen(name_);
  }
  lock_.unlock();
  return listening;
}

}  // namespace nalvek::shell
