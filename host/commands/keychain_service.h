#pragma once
// The service name the credential entries live under. A named development profile gets its own
// name, so two instances on one desktop (one Secret Service, one Credential Manager) keep their
// own refresh tokens and vault keys apart.
#include <QString>

#include <optional>

namespace nalvek::commands {

// identifier for the default (empty) profile, "<identifier>.<profile>" for a named one; nullopt
// unless profile is 1 to 32 ASCII letters, digits, '-' or '_'.
std::optional<QString> keychainService(const QString& identifier, const QString& profile);

}  // namespace nalvek::commands
