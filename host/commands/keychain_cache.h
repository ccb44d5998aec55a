#pragma once
// Per-process cache of the two credential entries. Each slot has its own lock, held from the first
// look at the slot until it holds the command's outcome (store access included), so a token_set
// is never overtaken by an older read and two first vault_key calls store one key.
#include "commands/credential_store.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

namespace nalvek::commands {

// Either a value or an error text.
template <typename T>
struct Answer {
  static Answer value(T v) { return {std::move(v), {}, true}; }
  static Answer error(QString text) { return {T{}, std::move(text), false}; }
  T result{};
  QString errorText;
  bool ok = true;
};

inline const QString kPoisonedLock = QStringLiteral("poisoned lock: another task failed inside");

// A mutex that remembers when a holder left by an exception: the slot may then be half updated,
// so every later user is refused.
class PoisonableMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableMutex& m);
    ~Guard();
    bool poisoned() const { return mutex_.poisoned_; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    PoisonableMutex& mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptionsAtEntry_;
  };

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

// The store's reads, one at a time, as its back ends answer them anyway: a read that waited while
// another failed takes that failure instead of asking a store that just did not answer (a store
// that does not answer costs the page one wait, not one per command in line).
class StoreReads {
 public:
  explicit StoreReads(CredentialStore& store) : store_(store) {}
  // Taken when a command arrives, before it waits for anything.
  unsigned mark() const { return finished_.load(); }
  // The store's answer, or the failure of the latest read when one finished after `mark`.
  StoreAnswer read(const QString& account, unsigned mark);

 private:
  CredentialStore& store_;
  std::mutex mutex_;
  std::atomic<unsigned> finished_{0};
  std::optional<QString> lastFailure_;
};

class KeychainCache {
 public:
  using RandomBytes = std::function<QByteArray(int count)>;

  // store outlives the cache; random draws from a cryptographically secure generator.
  KeychainCache(CredentialStore& store, RandomBytes random);

  Answer<std::optional<QString>> tokenGet();
  Answer<std::monostate> tokenSet(const QString& token);
  Answer<std::monostate> tokenClear();
  Answer<QString> vaultKey();
  // Reads both entries into their slots ahead of the page's first commands and creates nothing: a
  // vault key not stored yet is left for vaultKey() to make, a failed read (which ends it) for the
  // commands to meet.
  void preload();

  static const QString kTokenAccount;
  static const QString kVaultKeyAccount;

 private:
  enum class TokenState { NotLoaded, Absent, Known };

  CredentialStore& store_;
  RandomBytes random_;

  StoreReads reads_{store_};

  PoisonableMutex tokenMutex_;
  TokenState tokenState_ = TokenState::NotLoaded;
  QString token_;

  PoisonableMutex vaultMutex_;
  std::optional<QString> vaultKey_;
};

}  // namespace nalvek::commands
