#pragma once
// The credential store through qtkeychain: Windows Credential Manager, or the Secret Service on
// Linux. Entries live under the service name given: "com.nalvek.desktop", with a suffix for a
// named development profile (commands/keychain_service.h).
#include "commands/credential_store.h"

namespace nalvek::commands {

class QtKeychainStore : public CredentialStore {
 public:
  explicit QtKeychainStore(QString service) : service_(std::move(service)) {}

  // Blocking; call from worker threads only. The job itself runs on the main thread, whose event
  // loop the keychain back ends need.
  StoreAnswer read(const QString& account) override;
  StoreAnswer write(const QString& account, const QString& secret) override;
  StoreAnswer remove(const QString& account) override;

 private:
  QString service_;
};

}  // namespace nalvek::commands
