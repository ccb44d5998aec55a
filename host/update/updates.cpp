#include "updates.h"

#include "update_service.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

namespace nalvek::update {

namespace {

// One per process, a child of its own network access; both go when the event loop has ended,
// while the application object and the network stack are still whole. The host goes on serving
// calls for a moment after that, so the commands find the service gone.
QPointer<UpdateService> service;

commands::Outcome outcomeOf(const std::optional<UpdateError>& error)
{
    return error ? commands::Outcome::error(error->message) : commands::Outcome::value();
}

// A command that runs `use` with the service, or rejects once shutdown has begun.
commands::Handler withService(std::function<void(UpdateService&, const commands::Respond&)> use)
{
    return [use = std::move(use)](const commands::Call&, const commands::Respond& respond) {
        if (!service) return respond(commands::Outcome::error(QStringLiteral("the program is shutting down")));
        use(*service, respond);
    };
}

}  // namespace

void registerCommands(const commands::HostContext& context)
{
    QPointer network = new QNetworkAccessManager;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                     [network] { delete network.data(); });
    auto config = updaterConfig(context.apiOrigin.toString(QUrl::StripTrailingSlash), context.appVersion);
    auto emitEvent = context.emitEvent;
    service = new UpdateService(
        config, *network, [emitEvent](const QJsonValue& payload) { emitEvent(QStringLiteral("update-changed"), payload); },
        installAndQuit, network);

    context.commands.add(QStringLiteral("update_status"),
                         withService([](UpdateService& updates, const commands::Respond& respond) {
                             respond(commands::Outcome::value(updates.status()));
                         }));
    context.commands.add(QStringLiteral("update_check"),
                         withService([](UpdateService& updates, const commands::Respond& respond) {
                             updates.check([respond] { respond(commands::Outcome::value()); });
                         }));
    context.commands.add(QStringLiteral("update_install"),
                         withService([](UpdateService& updates, const commands::Respond& respond) {
                             updates.install([respond](const std::optional<UpdateError>& error) { respond(outcomeOf(error)); });
                         }));
}

void startBackgroundTask()
{
    if (service) service->startBackgroundChecks();
}

}  // namespace nalvek::update
