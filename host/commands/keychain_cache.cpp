/*
 * Fills the two slots on demand and keeps them in step with the credential store. Both slots read
 * through the shared StoreReads, while writes and removals go to the store directly. Locks are
 * taken in one order, the slot's first and then the one inside StoreReads.
 */
#include "commands/keychain_cache.h"

#include <exception>

namespace nalvek::commands {

// Entries are found by these names: with another vault key name, vaultKey() would miss the stored
// key and make a new one.
const QString KeychainCache::kTokenAccount = QStringLiteral("refresh-token");
const QString KeychainCache::kVaultKeyAccount = QStringLiteral("vault-key");

namespace {
constexpr qsizetype kMaxTokenBytes = 512;
constexpr int kVaultKeyBytes = 32;
}  // namespace

// The exception count at entry is kept so that a guard made while another exception is already
// unwinding does not poison the mutex by that alone.
PoisonableMutex::Guard::Guard(PoisonableMutex& m)
    : mutex_(m), lock_(m.mutex_), exceptionsAtEntry_(std::uncaught_exceptions()) {}

PoisonableMutex::Guard::~Guard() {
  // Runs before lock_ is destroyed, so the flag changes while the mutex is still held.
  if (std::uncaught_exceptions() > exceptionsAtEntry_) mutex_.poisoned_ = true;
}

StoreAnswer StoreReads::read(const QString& account, unsigned mark) {
  std::lock_guard lock(mutex_);
  // If two commands both arrive at mark 0 and the first one's read fails, finished_ becomes 1 and
  // the second takes that failure. A command arriving later marks 1 and asks the store again.
  if (finished_.load() != mark && lastFailure_) return StoreAnswer::failed(*lastFailure_);
  StoreAnswer answer = store_.read(account);
  lastFailure_ = answer.kind == StoreAnswer::Kind::Failed ? std::optional<QString>(answer.value) : std::nullopt;
  ++finished_;
  return answer;
}

KeychainCache::KeychainCache(CredentialStore& store, RandomBytes random) : store_(store), random_(std::move(random)) {}

Answer<std::optional<QString>> KeychainCache::tokenGet() {
  using R = Answer<std::optional<QString>>;
  // Taken before the slot's lock, so a failure during the wait for that lock counts too.
  const unsigned arrived = reads_.mark();
  PoisonableMutex::Guard guard(tokenMutex_);
  if (guard.poisoned()) return R::error(kPoisonedLock);
  if (tokenState_ == TokenState::Known) return R::value(token_);
  if (tokenState_ == TokenState::Absent) return R::value(std::nullopt);

  const StoreAnswer read = reads_.read(kTokenAccount, arrived);
  switch (read.kind) {
    case StoreAnswer::Kind::Ok:
      tokenState_ = TokenState::Known;
      token_ = read.value;
      return R::value(token_);
    case StoreAnswer::Kind::NoEntry:
      tokenState_ = TokenState::Absent;
      return R::value(std::nullopt);
    // The state stays NotLoaded, so a later command tries the store again.
    case StoreAnswer::Kind::Failed:
      break;
  }
  return R::error(read.value);
}

Answer<std::monostate> KeychainCache::tokenSet(const QString& token) {
  using R = Answer<std::monostate>;
  // The limit is in UTF-8 bytes: 256 two-byte letters make 512 and pass, 257 make 514 and are
  // refused.
  const qsizetype bytes = token.toUtf8().size();
  if (bytes == 0 || bytes > kMaxTokenBytes) return R::error(QStringLiteral("bad token"));

  PoisonableMutex::Guard guard(tokenMutex_);
  if (guard.poisoned()) return R::error(kPoisonedLock);
  // Store first, slot second: after a failed write the slot still holds what it held before.
  const StoreAnswer written = store_.write(kTokenAccount, token);
  if (written.kind != StoreAnswer::Kind::Ok) return R::error(written.value);
  tokenState_ = TokenState::Known;
  token_ = token;
  return R::value({});
}

Answer<std::monostate> KeychainCache::tokenClear() {
  using R = Answer<std::monostate>;
  PoisonableMutex::Guard guard(tokenMutex_);
  if (guard.poisoned()) return R::error(kPoisonedLock);
  // The slot is emptied before the store is asked, so tokenGet() answers no token from then on,
  // even when the removal fails.
  tokenState_ = TokenState::Absent;
  token_.clear();
  const StoreAnswer removed = store_.remove(kTokenAccount);
  if (removed.kind == StoreAnswer::Kind::Failed) return R::error(removed.value);
  return R::value({});
}

Answer<QString> KeychainCache::vaultKey() {
  using R = Answer<QString>;
  const unsigned arrived = reads_.mark();
  PoisonableMutex::Guard guard(vaultMutex_);
  if (guard.poisoned()) return R::error(kPoisonedLock);
  if (vaultKey_) return R::value(*vaultKey_);

  const StoreAnswer read = reads_.read(kVaultKeyAccount, arrived);
  // A failed read must end here: going on would write a new key over one that may exist.
  if (read.kind == StoreAnswer::Kind::Failed) return R::error(read.value);
  if (read.kind == StoreAnswer::Kind::Ok) {
    vaultKey_ = read.value;
    return R::value(*vaultKey_);
  }

  // 32 bytes become 44 base64 characters.
  const QString fresh = QString::fromLatin1(random_(kVaultKeyBytes).toBase64());
  const StoreAnswer written = store_.write(kVaultKeyAccount, fresh);
  if (written.kind != StoreAnswer::Kind::Ok) return R::error(written.value);
  // Kept and handed out only once stored, so the page does not get a key that a restart would
  // lose.
  vaultKey_ = fresh;
  return R::value(fresh);
}

void KeychainCache::preload() {
  {
    PoisonableMutex::Guard guard(vaultMutex_);
    if (guard.poisoned() || vaultKey_) return;
    const StoreAnswer read = reads_.read(kVaultKeyAccount, reads_.mark());
    if (read.kind == StoreAnswer::Kind::Failed) return;
    if (read.kind == StoreAnswer::Kind::Ok) vaultKey_ = read.value;
  }
  (void)tokenGet();
}

}  // namespace nalvek::commands
