#include "updates.h"

#include "update_service.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

namespace nalvek::update {

namespace {

// One per process, with its own network access; both go when the event loop has ended, while the
// application object and the network stack are still whole.
UpdateService* service = nullptr;

commands::Outcome outcomeOf(const std::optional<UpdateError>& error)
{
    return error ? commands::Outcome::error(error->message) : commands::Outcome::value();
}

}  // namespace

void registerCommands(const commands::HostContext& context)
{
    auto* network = new QNetworkAccessManager;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(), [network] {
        service = nullptr;
        delete network;
    });
    auto config = updaterConfig(context.apiOrigin.toString(QUrl::StripTrailingSlash), context.appVersion);
    auto emitEvent = context.emitEvent;
    service = new UpdateService(
        config, *network, [emitEvent](const QJsonValue& payload) { emitEvent(QStringLiteral("update-changed"), payload); },
        installAndQuit, network);

    context.commands.add(QStringLiteral("update_status"), [](const commands::Call&, commands::Respond respond) {
        respond(commands::Outcome::value(service->status()));
    });
    context.commands.add(QStringLiteral("update_check"), [](const commands::Call&, commands::Respond respond) {
        service->check([respond] { respond(commands::Outcome::value()); });
    });
    context.commands.add(QStringLiteral("update_install"), [](const commands::Call&, commands::Respond respond) {
        service->install([respond](std::optional<UpdateError> error) { respond(outcomeOf(error)); });
    });
}

void startBackgroundTask()
{
    if (service) service->startBackgroundChecks();
}

}  // namespace nalvek::update
