#pragma once

#include "update_state.h"
#include "updater_config.h"

#include <QElapsedTimer>
#include <QJsonValue>
#include <QObject>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace nalvek::update {

// Sends "update-changed" with its payload.
using UpdateEventSink = std::function<void(const QJsonValue& payload)>;

// The check procedure: ask the feed, download a newer release, verify it, keep it pending.
// Lives on one thread and uses the network asynchronously from there.
class UpdateCheck : public QObject {
public:
    // At most one progress event per this many milliseconds of one download.
    static constexpr qint64 progressEventInterval = 300;
    // A request that moves no bytes for this long fails (a stuck check would block all later ones).
    static constexpr int transferTimeoutMs = 30'000;

    UpdateCheck(Updates& updates, UpdaterConfig config, QNetworkAccessManager& network, UpdateEventSink sendEvent,
                QObject* parent = nullptr);

    // Runs one check; `done` is called once it has ended, at once when another check is running.
    void run(std::function<void()> done);

private:
    void onFeedAnswer(QNetworkReply* reply);
    void startDownload(const Release& release);
    // False when the download has failed (and was stopped).
    bool onDownloadPiece(QNetworkReply* reply);
    void onDownloadEnded(QNetworkReply* reply);
    void stopDownload(QNetworkReply* reply, const QString& why);
    void failDownload(const QString& why);
    void sendStatus();
    void finish();

    Updates& updates_;
    UpdaterConfig config_;
    QNetworkAccessManager& network_;
    UpdateEventSink sendEvent_;

    std::function<void()> done_;
    Release release_;
    std::optional<PackageFile> package_;
    QElapsedTimer sinceProgressEvent_;
};

}  // namespace nalvek::update
