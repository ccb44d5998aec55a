#pragma once
// The operating system's credential store, as the keychain cache sees it. Calls block until the
// store has answered; they are made from worker threads, never from the main thread.
#include <QString>

namespace nalvek::commands {

struct StoreAnswer {
  enum class Kind { Ok, NoEntry, Failed };
  Kind kind = Kind::Ok;
  QString value;  // read value when Ok, error text when Failed

  static StoreAnswer ok(QString v = {}) { return {Kind::Ok, std::move(v)}; }
  static StoreAnswer noEntry() { return {Kind::NoEntry, {}}; }
  static StoreAnswer failed(QString text) { return {Kind::Failed, std::move(text)}; }
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual StoreAnswer read(const QString& account) = 0;
  virtual StoreAnswer write(const QString& account, const QString& secret) = 0;
  virtual StoreAnswer remove(const QString& account) = 0;
};

}  // namespace nalvek::commands
