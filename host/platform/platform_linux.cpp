#include "app/identity.h"
#include "platform/desktop_entry.h"
#include "platform/notification_text.h"
#include "platform/platform.h"

#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <cstdlib>

namespace nalvek::platform {
namespace {

QString autostartFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
         app::kIdentifier + QStringLiteral(".desktop");
}

QString replyError(const QDBusError& error) { return error.message().isEmpty() ? error.name() : error.message(); }

QDBusMessage notificationCall(const QString& method) {
  return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                        QStringLiteral("/org/freedesktop/Notifications"),
                                        QStringLiteral("org.freedesktop.Notifications"), method);
}

// Sends call to the notification server and hands its reply to answered on the main thread.
template <typename Reply>
void callServer(const QDBusMessage& call, std::function<void(const Reply&)> answered) {
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                   [answered = std::move(answered)](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     answered(Reply(*w));
                   });
}

}  // namespace

Autostart::Autostart(QString executable, QStringList arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

bool Autostart::isEnabled() const { return QFile::exists(autostartFile()); }

Failure Autostart::enable() const {
  const QString path = autostartFile();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return QStringLiteral("cannot create the autostart folder");
  QSaveFile file(path);
  const QByteArray entry = "[Desktop Entry]\nType=Application\nName=" + app::kProductName.toUtf8() +
                           "\nExec=" + desktopEntryExec(executable_, arguments_).toUtf8() +
                           "\nX-GNOME-Autostart-enabled=true\n";
  if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit()) {
    return file.errorString();
  }
  return std::nullopt;
}

Failure Autostart::disable() const {
  QFile file(autostartFile());
  if (file.exists() && !file.remove()) return file.errorString();
  return std::nullopt;
}

void showNotification(QSystemTrayIcon&, const QString& title, const std::optional<QString>& body,
                      std::function<void(Failure)> done) {
  // The desktop's notification server, whether or not a tray exists. Its capabilities say whether
  // it reads markup in the body, which then has to be escaped.
  callServer<QDBusPendingReply<QStringList>>(
      notificationCall(QStringLiteral("GetCapabilities")),
      [title, body, done = std::move(done)](const QDBusPendingReply<QStringList>& capabilities) {
        // A server that does not answer is taken to read markup: escaped text is never taken for tags.
        const QStringList known =
            capabilities.isError() ? QStringList{QStringLiteral("body-markup")} : capabilities.value();
        QDBusMessage call = notificationCall(QStringLiteral("Notify"));
        call << app::kProductName << 0u << QString() << title << notificationBody(body.value_or(QString()), known)
             << QStringList() << QVariantMap() << -1;
        callServer<QDBusPendingReply<uint>>(call, [done](const QDBusPendingReply<uint>& reply) {
          done(reply.isError() ? Failure(replyError(reply.error())) : std::nullopt);
        });
      });
}

Failure openNotificationSettings() {
  // Desktops keep their notification settings in different programs with no common way in.
  return QStringLiteral("this system has no notification settings page to open");
}

QString localSocketName(const QString& name) {
  // The per-user runtime folder (mode 0700); /tmp, where a bare name would go, is shared.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return runtime.isEmpty() ? name : runtime + u'/' + name;
}

void markDownloaded(const QString& path, const QUrl& origin) {
  // The freedesktop convention: the origin in an extended attribute. No stray file is created.
  const QByteArray file = QFile::encodeName(path);
  const QByteArray value = origin.toString(QUrl::FullyEncoded).toUtf8();
  setxattr(file.constData(), "user.xdg.origin.url", value.constData(), static_cast<size_t>(value.size()), 0);
}

namespace {
// A signal handler may only write to a descriptor; the event loop reads the other end.
int endRequestFds[2] = {-1, -1};

void onEndSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(endRequestFds[0], &byte, 1);
}
}  // namespace

void quitOnEndRequest() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, endRequestFds) != 0) return;
  auto* notifier = new QSocketNotifier(endRequestFds[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char byte;
    [[maybe_unused]] const ssize_t got = ::read(endRequestFds[1], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void endProcessNow(int code) { std::quick_exit(code); }

}  // namespace nalvek::platform
