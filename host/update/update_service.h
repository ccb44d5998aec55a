#pragma once

#include "update_check.h"
#include "update_state.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace nalvek::update {

// Installs a verified package and starts the new version; the real one is installAndQuit.
using InstallUpdate = std::function<Result<std::monostate>(const PendingUpdate&)>;

// Installs with installPackage for the running program, then ends the application.
Result<std::monostate> installAndQuit(const PendingUpdate& pending);

// The host's update facility: state, check procedure, background task and the three commands.
class UpdateService : public QObject {
public:
    static constexpr int backgroundIntervalMs = 900'000;

    UpdateService(UpdaterConfig config, QNetworkAccessManager& network, UpdateEventSink sendEvent,
                  InstallUpdate install = installAndQuit, QObject* parent = nullptr);

    // update_status: the status object or null.
    QJsonValue status() const;
    // update_check: `done` runs when the check has ended (at once when one is running).
    void check(std::function<void()> done);
    // update_install: `done` gets the failure, or nothing when the new version is on its way.
    void install(const std::function<void(std::optional<UpdateError>)>& done);

    // Checks now, then again 900 seconds after each check has ended, for as long as the service lives.
    void startBackgroundChecks();

    const Updates& state() const { return updates_; }

private:
    UpdaterConfig config_;
    Updates updates_;
    UpdateCheck check_;
    InstallUpdate install_;
    QTimer background_;
};

}  // namespace nalvek::update
