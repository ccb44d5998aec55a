#pragma once
// The host's update facility as the rest of the host sees it.
#include "commands/host_context.h"

namespace nalvek::update {

// Set-up step 2: creates the update state and registers update_status, update_check and
// update_install; "update-changed" goes out through the context's event function.
void registerCommands(const commands::HostContext& context);

// Last set-up step: checks now, then 900 seconds after each check has ended.
void startBackgroundTask();

}  // namespace nalvek::update
