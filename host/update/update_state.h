#pragma once

#include "package_file.h"
#include "release.h"

#include <QByteArray>
#include <QJsonValue>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace nalvek::update {

// What the page is shown about an update.
struct UpdateStatus {
    QString version;
    std::optional<QString> notes;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    bool ready = false;
};

// A downloaded and verified package waiting for installation.
struct PendingUpdate {
    Release release;
    PackageFile package;
};

// The JSON object the page receives, or null for no status.
QJsonValue statusJson(const std::optional<UpdateStatus>& status);

// The update state of the process. Each member has its own lock, held only while it is read or
// replaced.
class Updates {
public:
    // Sets the running flag; false when a check was running already.
    bool beginRun();
    void endRun();
    bool running() const;

    std::optional<UpdateStatus> status() const;
    void setStatus(std::optional<UpdateStatus> status);
    // Changes the status in place when there is one; answers the status after the change.
    std::optional<UpdateStatus> updateStatus(const std::function<void(UpdateStatus&)>& change);

    std::optional<QString> pendingVersion() const;
    void setPending(PendingUpdate pending);
    // Empties the pending slot and answers what it held.
    std::optional<PendingUpdate> takePending();

private:
    mutable std::mutex runningLock_;
    bool running_ = false;
    mutable std::mutex statusLock_;
    std::optional<UpdateStatus> status_;
    mutable std::mutex pendingLock_;
    std::optional<PendingUpdate> pending_;
};

}  // namespace nalvek::update
