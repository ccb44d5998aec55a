#pragma once
// token_get, token_set, token_clear and vault_key: the two credential entries, via the cache.
#include "commands/dispatcher.h"
#include "commands/keychain_cache.h"

#include <QThreadPool>

namespace nalvek::commands {

// Calls run on workers of pool, since a slot's lock is held while the store answers.
void registerSecretCommands(Dispatcher& dispatcher, KeychainCache& cache, QThreadPool& pool);

}  // namespace nalvek::commands
