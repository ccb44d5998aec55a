/*
 * Carries one update check from the feed request to a verified package, driven by Qt network
 * signals after run returns. The feed answer either ends the check or starts a download, whose
 * pieces go into a package file and whose end triggers verification and the hand-over to Updates.
 * The callback, release and package members belong to the check in progress, and the running flag
 * in Updates keeps a second one from overwriting them. Success, failure and "nothing new" all
 * leave through finish, which must run once per started check.
 */
#include "update_check.h"

#include "minisign.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace nalvek::update {

namespace {

// Without an HTTP response the attribute is missing and this gives 0, which onDownloadEnded treats
// as a network failure rather than a bad status.
int httpStatus(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Empty when the reply has no usable Content-Length; the size limit then rests on the bytes
// counted so far.
std::optional<std::uint64_t> announcedLength(QNetworkReply* reply)
{
    bool ok = false;
    auto length = reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&ok);
    if (!ok) return std::nullopt;
    return length;
}

}  // namespace

UpdateCheck::UpdateCheck(Updates& updates, UpdaterConfig config, QNetworkAccessManager& network, UpdateEventSink sendEvent,
                         QObject* parent)
    : QObject(parent), updates_(updates), config_(std::move(config)), network_(network), sendEvent_(std::move(sendEvent))
{
}

void UpdateCheck::run(std::function<void()> done)
{
    if (!updates_.beginRun()) {
        // done_ still belongs to the running check, so this caller is answered directly.
        done();
        return;
    }
    done_ = std::move(done);

    QNetworkRequest request{QUrl(config_.endpoint)};
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(transferTimeoutMs);
    auto* reply = network_.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFeedAnswer(reply); });
}

void UpdateCheck::onFeedAnswer(QNetworkReply* reply)
{
    reply->deleteLater();
    int status = httpStatus(reply);
    // 204 and an older or equal version both mean "no update"; failures are silent to the page.
    if (reply->error() != QNetworkReply::NoError || status != 200) return finish();
    auto feed = parseReleaseFeed(reply->readAll(), config_.platformKey, config_.currentVersion, config_.packageScheme);
    if (!feed.ok()) qWarning("update: %s", qPrintable(feed.error().message));
    if (!feed.ok() || !feed.value()) return finish();

    const Release& release = *feed.value();
    // This version is already waiting for installation, so it is not downloaded again and its
    // status stays as it is.
    if (updates_.pendingVersion() == release.version) return finish();

    // Must precede the download: updateStatus changes nothing while there is no status.
    updates_.setStatus(UpdateStatus{release.version, release.notes, 0, std::nullopt, false});
    sendStatus();
    startDownload(release);
}

void UpdateCheck::startDownload(const Release& release)
{
    // The argument points into onFeedAnswer's local feed result, while the signature and version
    // are needed when the download ends.
    release_ = release;
    auto file = PackageFile::create();
    if (!file.ok()) return failDownload(file.error().message);
    package_ = std::move(file.value());
    sinceProgressEvent_.start();

    QNetworkRequest request{QUrl(release.url)};
    request.setRawHeader("Accept", "application/octet-stream");
    request.setTransferTimeout(transferTimeoutMs);
    auto* reply = network_.get(request);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onDownloadPiece(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onDownloadEnded(reply); });
}

// Runs for each readyRead and once more from onDownloadEnded. The body of an unsuccessful response
// is left unread and answered with true, because onDownloadEnded reports that status.
bool UpdateCheck::onDownloadPiece(QNetworkReply* reply)
{
    if (!isSuccess(httpStatus(reply))) return true;
    auto total = announcedLength(reply);
    QByteArray piece = reply->readAll();
    const auto limit = static_cast<std::uint64_t>(config_.maxPackageBytes);
    // An announced length over the limit fails before anything is stored; the sum catches a
    // missing or understated one. Reaching the limit exactly is allowed: at 536870912 bytes,
    // 536870900 stored plus 12 passes and plus 13 fails.
    if ((total && *total > limit) || static_cast<std::uint64_t>(package_->size() + piece.size()) > limit) {
        stopDownload(reply, QStringLiteral("update package is larger than the limit of %1 bytes").arg(config_.maxPackageBytes));
        return false;
    }
    if (piece.isEmpty()) return true;
    if (!package_->append(piece)) {
        stopDownload(reply, QStringLiteral("update package cannot be stored: ") + package_->errorString());
        return false;
    }
    updates_.updateStatus([&](UpdateStatus& status) {
        status.downloaded += static_cast<std::uint64_t>(piece.size());
        status.total = total;
    });
    if (sinceProgressEvent_.elapsed() > progressEventInterval) {
        sinceProgressEvent_.restart();
        sendStatus();
    }
    return true;
}

void UpdateCheck::onDownloadEnded(QNetworkReply* reply)
{
    reply->deleteLater();
    int status = httpStatus(reply);
    // Checked before error(), since Qt also reports HTTP error statuses there and the message
    // should carry the number.
    if (status != 0 && !isSuccess(status))
        return failDownload(QStringLiteral("Download request failed with status: %1").arg(status));
    if (reply->error() != QNetworkReply::NoError) return failDownload(QStringLiteral("download failed: ") + reply->errorString());
    // Stores bytes still buffered in the reply. On false, stopDownload has already finished the
    // check, so finish must not run again.
    if (!onDownloadPiece(reply)) return;

    const auto bytes = package_->bytes();
    if (!bytes) return failDownload(QStringLiteral("update package cannot be read: ") + package_->errorString());
    auto verified = verifyPackage(config_.publicKey, release_.signature, *bytes, release_.version);
    if (!verified.ok()) return failDownload(verified.error().message);
    updates_.updateStatus([](UpdateStatus& s) { s.ready = true; });
    updates_.setPending(PendingUpdate{release_, std::move(*package_)});
    // Moving the package out leaves the optional engaged, so it is emptied explicitly.
    package_.reset();
    // Sent once the package is pending, so an install prompted by this event can find it.
    sendStatus();
    finish();
}

// For a failure found while the reply still runs: it is stopped and says nothing more.
void UpdateCheck::stopDownload(QNetworkReply* reply, const QString& why)
{
    // abort() emits finished at once; still connected, that would enter onDownloadEnded and end
    // the check twice.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    failDownload(why);
}

void UpdateCheck::failDownload(const QString& why)
{
    qWarning("update: %s", qPrintable(why));
    package_.reset();
    updates_.setStatus(std::nullopt);
    sendStatus();
    finish();
}

void UpdateCheck::sendStatus()
{
    sendEvent_(statusJson(updates_.status()));
}

void UpdateCheck::finish()
{
    updates_.endRun();
    // The flag is released and done_ emptied before the call, so the callback may start another
    // check and store its own callback.
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done();
}

}  // namespace nalvek::update
