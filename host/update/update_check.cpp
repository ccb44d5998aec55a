#include "update_check.h"

#include "minisign.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace nalvek::update {

namespace {

int httpStatus(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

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
    // 204 and an older or equal version both mean "no update"; failures are silent.
    if (reply->error() != QNetworkReply::NoError || status != 200) return finish();
    auto feed = parseReleaseFeed(reply->readAll(), config_.platformKey, config_.currentVersion);
    if (!feed.ok() || !feed.value()) return finish();

    const Release& release = *feed.value();
    if (updates_.pendingVersion() == release.version) return finish();

    updates_.setStatus(UpdateStatus{release.version, release.notes, 0, std::nullopt, false});
    sendStatus();
    startDownload(release);
}

void UpdateCheck::startDownload(const Release& release)
{
    release_ = release;
    package_.clear();
    sinceProgressEvent_.start();

    QNetworkRequest request{QUrl(release.url)};
    request.setRawHeader("Accept", "application/octet-stream");
    request.setTransferTimeout(transferTimeoutMs);
    auto* reply = network_.get(request);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onDownloadPiece(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onDownloadEnded(reply); });
}

void UpdateCheck::onDownloadPiece(QNetworkReply* reply)
{
    if (!isSuccess(httpStatus(reply))) return;
    QByteArray piece = reply->readAll();
    if (piece.isEmpty()) return;
    package_ += piece;
    auto total = announcedLength(reply);
    updates_.updateStatus([&](UpdateStatus& status) {
        status.downloaded += static_cast<std::uint64_t>(piece.size());
        status.total = total;
    });
    if (sinceProgressEvent_.elapsed() > progressEventInterval) {
        sinceProgressEvent_.restart();
        sendStatus();
    }
}

void UpdateCheck::onDownloadEnded(QNetworkReply* reply)
{
    reply->deleteLater();
    int status = httpStatus(reply);
    if (status != 0 && !isSuccess(status)) {
        qWarning("update: %s", qPrintable(QStringLiteral("Download request failed with status: %1").arg(status)));
        return failDownload();
    }
    if (reply->error() != QNetworkReply::NoError) {
        qWarning("update: download failed: %s", qPrintable(reply->errorString()));
        return failDownload();
    }
    onDownloadPiece(reply);

    auto verified = verifyPackage(config_.publicKey, release_.signature, package_, release_.version);
    if (!verified.ok()) {
        qWarning("update: %s", qPrintable(verified.error().message));
        return failDownload();
    }
    updates_.updateStatus([](UpdateStatus& s) { s.ready = true; });
    updates_.setPending(PendingUpdate{release_, std::move(package_)});
    package_ = {};
    sendStatus();
    finish();
}

void UpdateCheck::failDownload()
{
    package_ = {};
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
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done();
}

}  // namespace nalvek::update
