/*
 * Keeps a table from command names to handlers and routes each call through it. An unknown name is
 * answered through the same callback a handler would use.
 */
#include "commands/dispatcher.h"

namespace nalvek::commands {

void Dispatcher::add(const QString& name, Handler handler) {
  Q_ASSERT_X(!handlers_.contains(name), "Dispatcher::add", "command registered twice");
  // Release builds drop the assertion, so the check is repeated.
  if (!handlers_.contains(name)) handlers_.insert(name, std::move(handler));
}

void Dispatcher::dispatch(const QString& name, const Call& call, const Respond& respond) const {
  const auto found = handlers_.constFind(name);
  if (found == handlers_.constEnd()) {
    respond(Outcome::error(QStringLiteral("unknown command: ") + name));
    return;
  }
  (*found)(call, respond);
}

}  // namespace nalvek::commands
