#include "update_service.h"

#include "installer.h"
#include "minisign.h"

#include <QCoreApplication>

namespace nalvek::update {

Result<std::monostate> installAndQuit(const PendingUpdate& pending)
{
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // The user asked for the restart, so the new version shows its window.
    arguments.removeAll(QStringLiteral("--hidden"));
    auto installed = installPackage(pending, QCoreApplication::applicationFilePath(), arguments);
    if (installed.ok()) QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    return installed;
}

UpdateService::UpdateService(UpdaterConfig config, QNetworkAccessManager& network, UpdateEventSink sendEvent,
                             InstallUpdate install, QObject* parent)
    : QObject(parent),
      config_(config),
      check_(updates_, std::move(config), network, std::move(sendEvent), this),
      install_(std::move(install))
{
    background_.setSingleShot(true);
    background_.setInterval(backgroundIntervalMs);
    connect(&background_, &QTimer::timeout, this, &UpdateService::startBackgroundChecks);
}

QJsonValue UpdateService::status() const
{
    return statusJson(updates_.status());
}

void UpdateService::check(std::function<void()> done)
{
    check_.run(std::move(done));
}

void UpdateService::install(const std::function<void(std::optional<UpdateError>)>& done)
{
    auto pending = updates_.takePending();
    if (!pending) return done(UpdateError{ErrorKind::NothingPending, QStringLiteral("no update is ready")});
    // The package sat in a file since the download: check it again right before it runs.
    const auto bytes = pending->package.bytes();
    if (!bytes)
        return done(
            UpdateError{ErrorKind::Install, QStringLiteral("update package cannot be read: ") + pending->package.errorString()});
    auto verified = verifyPackage(config_.publicKey, pending->release.signature, *bytes, pending->release.version);
    if (!verified.ok()) return done(verified.error());
    auto installed = install_(*pending);
    if (!installed.ok()) return done(installed.error());
    done(std::nullopt);
}

void UpdateService::startBackgroundChecks()
{
    // The wait starts when the check has ended, so a long download is not followed by another
    // check right away.
    check([this] { background_.start(); });
}

}  // namespace nalvek::update
