/*
 * Connects the page's credential commands to the cache. A handler checks arguments where it is
 * called, then runOn() moves the cache call to a pool worker, and a toOutcome() overload turns the
 * typed answer into what the page receives.
 */
#include "commands/secret_commands.h"

#include "commands/args.h"

#include <exception>

namespace nalvek::commands {
namespace {

Outcome toOutcome(const Answer<std::optional<QString>>& a) {
  if (!a.ok) return Outcome::error(a.errorText);
  // No stored token is a normal answer, null, and not an error.
  return Outcome::value(a.result ? QJsonValue(*a.result) : QJsonValue(QJsonValue::Null));
}
Outcome toOutcome(const Answer<std::monostate>& a) { return a.ok ? Outcome::value() : Outcome::error(a.errorText); }
Outcome toOutcome(const Answer<QString>& a) { return a.ok ? Outcome::value(a.result) : Outcome::error(a.errorText); }

// An exception from work() has by then passed the cache's Guard, which poisons the slot; here it
// becomes an error answer, so the page is not left waiting.
template <typename Work>
void runOn(QThreadPool& pool, const Respond& respond, Work work) {
  pool.start([respond, work = std::move(work)] {
    try {
      respond(toOutcome(work()));
    } catch (const std::exception& failure) {
      respond(Outcome::error(QString::fromUtf8(failure.what())));
    }
  });
}

}  // namespace

void registerSecretCommands(Dispatcher& dispatcher, KeychainCache& cache, QThreadPool& pool) {
  // The handlers hold cache and pool by reference, so both must outlive the registered commands.
  dispatcher.add(QStringLiteral("token_get"), [&](const Call&, Respond respond) {
    runOn(pool, respond, [&cache] { return cache.tokenGet(); });
  });
  dispatcher.add(QStringLiteral("token_set"), [&](const Call& call, Respond respond) {
    Args args(QStringLiteral("token_set"), call.args);
    const auto token = args.string(QStringLiteral("token"));
    if (!token) return respond(Outcome::error(args.error()));
    // The token is copied into the task, which may run after this handler has returned.
    runOn(pool, respond, [&cache, token = *token] { return cache.tokenSet(token); });
  });
  dispatcher.add(QStringLiteral("token_clear"), [&](const Call&, Respond respond) {
    runOn(pool, respond, [&cache] { return cache.tokenClear(); });
  });
  dispatcher.add(QStringLiteral("vault_key"), [&](const Call&, Respond respond) {
    runOn(pool, respond, [&cache] { return cache.vaultKey(); });
  });
}

}  // namespace nalvek::commands
