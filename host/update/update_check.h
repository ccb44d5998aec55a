#pragma once

#include "updater_config.h"
#include "update_state.h"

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
    void onDownloadPiece(QNetworkReply* reply);
    void onDownloadEnded(QNetworkReply* reply);
    void failDownload();
    void sendStatus();
    void finish();

    Updates& updates_;
    UpdaterConfig config_;
    QNetworkAccessManager& network_;
    UpdateEventSink sendEvent_;

    std::function<void()> done_;
    Release release_;
    QByteArray package_;
    QElapsedTimer sinceProgressEvent_;
};

}  // namespace nalvek::update
