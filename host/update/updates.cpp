#include "updates.h"

#include "update_service.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

namespace nalvek::update {

namespace {

// One per process; owned by the application object so it goes before the network stack does.
UpdateService* service = nullptr;

commands::Outcome outcomeOf(const std::optional<UpdateError>& error)
{
    return error ? commands::Outcome::error(error->message) : commands::Outcome::value();
}

}  // namespace

void registerCommands(const commands::HostContext& context)
{
    auto* network = new QNetworkAccessManager(QCoreApplication::instance());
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
