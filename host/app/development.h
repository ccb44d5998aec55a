#pragma once
// Start-up settings that only a development build reads from its environment: a loopback API
// origin and an extra trusted CA for the dev service, a profile name for running several
// instances side by side, and a scripted answer to the save dialog.
// A release build compiles none of this in and uses its compiled origin.
#include <QString>
#include <QUrl>

#include <optional>

namespace nalvek::app {

struct DevelopmentSettings {
  std::optional<QUrl> apiOrigin;    // NALVEK_DEV_API_ORIGIN, only when it is a loopback HTTPS origin
  QString caFile;                   // NALVEK_DEV_CA_FILE
  QString profile;                  // NALVEK_DEV_PROFILE: empty for the default profile
  std::optional<QString> savePath;  // NALVEK_TEST_SAVE_PATH: a path, or "cancel"
};

// Prints a warning for each setting it refuses.
DevelopmentSettings readDevelopmentSettings();

// Trusts the CA in file (PEM) for every TLS connection of the process; false when unreadable.
bool trustExtraCa(const QString& file);

}  // namespace nalvek::app
