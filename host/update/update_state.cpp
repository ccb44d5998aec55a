/*
 * Holds the running flag, the status and the pending package behind separate locks, and converts
 * the status to JSON. Readers get copies, so nothing refers to guarded data after a lock is
 * released. Status and pending package are changed in separate steps, so another thread may see
 * one updated before the other.
 */
#include "update_state.h"

#include <QJsonObject>

namespace nalvek::update {

QJsonValue statusJson(const std::optional<UpdateStatus>& status)
{
    if (!status) return QJsonValue::Null;
    QJsonObject object;
    object[QStringLiteral("version")] = status->version;
    object[QStringLiteral("notes")] = status->notes ? QJsonValue(*status->notes) : QJsonValue::Null;
    // JSON numbers are doubles, exact for whole numbers up to 2^53, far above the default package
    // limit.
    object[QStringLiteral("downloaded")] = static_cast<double>(status->downloaded);
    object[QStringLiteral("total")] = status->total ? QJsonValue(static_cast<double>(*status->total)) : QJsonValue::Null;
    object[QStringLiteral("ready")] = status->ready;
    return object;
}

// Testing and setting under one lock lets just one of two simultaneous callers win; the winner
// must call endRun.
bool Updates::beginRun()
{
    std::lock_guard lock(runningLock_);
    if (running_) return false;
    running_ = true;
    return true;
}

void Updates::endRun()
{
    std::lock_guard lock(runningLock_);
    running_ = false;
}

bool Updates::running() const
{
    std::lock_guard lock(runningLock_);
    return running_;
}

std::optional<UpdateStatus> Updates::status() const
{
    std::lock_guard lock(statusLock_);
    return status_;
}

void Updates::setStatus(std::optional<UpdateStatus> status)
{
    std::lock_guard lock(statusLock_);
    status_ = std::move(status);
}

std::optional<UpdateStatus> Updates::updateStatus(const std::function<void(UpdateStatus&)>& change)
{
    std::lock_guard lock(statusLock_);
    // The callback runs with statusLock_ held, so it must not call back into the status methods:
    // the mutex is not recursive.
    if (status_) change(*status_);
    return status_;
}

std::optional<QString> Updates::pendingVersion() const
{
    std::lock_guard lock(pendingLock_);
    if (!pending_) return std::nullopt;
    return pending_->release.version;
}

void Updates::setPending(PendingUpdate pending)
{
    std::lock_guard lock(pendingLock_);
    pending_ = std::move(pending);
}

std::optional<PendingUpdate> Updates::takePending()
{
    std::lock_guard lock(pendingLock_);
    std::optional<PendingUpdate> taken = std::move(pending_);
    // A moved-from optional stays engaged; without the reset a second take would return a hollow
    // package.
    pending_.reset();
    return taken;
}

}  // namespace nalvek::update
