/*
 * Tests a cache that sits between the commands and a slow credential store and keeps a token and a
 * vault key in separate slots. Each test drives the cache through an in-memory store and compares
 * two things: the answers, and how many calls reached the store. Tests of ordering between threads
 * hold a read inside the store, start a second command, then release the read. A second cache
 * built over the same store stands for a restarted program, since its slots begin unloaded while
 * the entries remain.
 */
#include "commands/keychain_cache.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <QMap>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

using nalvek::commands::Answer;
using nalvek::commands::CredentialStore;
using nalvek::commands::KeychainCache;
using nalvek::commands::kPoisonedLock;
using nalvek::commands::StoreAnswer;

namespace {

// An in-memory credential store that can be held inside a read, made to fail or to throw.
class StoreDouble : public CredentialStore {
 public:
  // Counts the call, announces it and only then waits while reads are held, so a test can tell
  // that a read is in progress before it lets it go. The hold is the sole use of the lock in the
  // first block; failing or throwing happens with the mutex free.
  StoreAnswer read(const QString& account) override {
    ++reads;
    {
      std::unique_lock lock(mutex_);
      readsStarted_++;
      changed_.notify_all();
      // Waiting gives up the mutex, which lets setEntry, waitForReadsStarted and releaseReads run
      // while a read is held.
      changed_.wait(lock, [&] { return !holdReads_; });
    }
    // The flags are looked at after the hold, so a held read follows their state at the time of
    // release.
    if (throwOnRead) throw std::runtime_error("store crashed");
    if (failReads) return StoreAnswer::failed("store locked");
    std::lock_guard lock(mutex_);
    return entries_.contains(account) ? StoreAnswer::ok(entries_.value(account)) : StoreAnswer::noEntry();
  }
  StoreAnswer write(const QString& account, const QString& secret) override {
    ++writes;
    if (failWrites) return StoreAnswer::failed("store refused");
    std::lock_guard lock(mutex_);
    entries_.insert(account, secret);
    return StoreAnswer::ok();
  }
  StoreAnswer remove(const QString& account) override {
    ++removes;
    if (failRemoves) return StoreAnswer::failed("store refused");
    std::lock_guard lock(mutex_);
    return entries_.remove(account) ? StoreAnswer::ok() : StoreAnswer::noEntry();
  }

  void holdReads() {
    std::lock_guard lock(mutex_);
    holdReads_ = true;
  }
  void releaseReads() {
    std::lock_guard lock(mutex_);
    holdReads_ = false;
    changed_.notify_all();
  }
  // Compares with the total of reads ever started, not with those now inside, so it returns at
  // once if the count was reached earlier.
  void waitForReadsStarted(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return readsStarted_ >= count; });
  }
  QString entry(const QString& account) {
    std::lock_guard lock(mutex_);
    return entries_.value(account);
  }
  void setEntry(const QString& account, const QString& value) {
    std::lock_guard lock(mutex_);
    entries_.insert(account, value);
  }

  // Atomic because the test thread sets and reads these while commands run on other threads
  // without taking mutex_.
  std::atomic<int> reads{0}, writes{0}, removes{0};
  std::atomic<bool> failReads{false}, failWrites{false}, failRemoves{false}, throwOnRead{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holdReads_ = false;
  int readsStarted_ = 0;
  QMap<QString, QString> entries_;
};

// Fills each draw with a new byte value: the first call gives count bytes of 1, the next count
// bytes of 2. A key created a second time therefore differs from the first, which constant bytes
// would hide.
QByteArray countingBytes(int count) {
  static std::atomic<int> draw{0};
  return QByteArray(count, static_cast<char>(++draw));
}

struct KeychainCacheTest : testing::Test {
  StoreDouble store;
  // Must stay below store, because members are initialized in order of declaration and the cache
  // is built on the store.
  KeychainCache cache{store, countingBytes};
};

}  // namespace

TEST_F(KeychainCacheTest, FreshMachineHasNoTokenAndAsksTheStoreOnce) {
  // The second round shows that "no entry" is remembered like a value: the answer is the same and
  // the read count stays at 1.
  for (int i = 0; i < 2; ++i) {
    const auto got = cache.tokenGet();
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.result, std::nullopt);
  }
  EXPECT_EQ(store.reads, 1);
}

TEST_F(KeychainCacheTest, SetTokenIsAnsweredFromTheSlotAndReadOnceAfterRestart) {
  ASSERT_TRUE(cache.tokenSet("tok-1").ok);
  EXPECT_EQ(cache.tokenGet().result, QString("tok-1"));
  EXPECT_EQ(store.reads, 0);

  KeychainCache restarted(store, countingBytes);
  EXPECT_EQ(restarted.tokenGet().result, QString("tok-1"));
  EXPECT_EQ(restarted.tokenGet().result, QString("tok-1"));
  EXPECT_EQ(store.reads, 1);
}

TEST_F(KeychainCacheTest, TokenLengthIsCountedInUtf8Bytes) {
  struct Case {
    QString token;
    bool accepted;
  };
  const QString twoByte = QString::fromUtf8("\xc3\xa9");
  // The limit is 512 bytes, not characters: 256 two-byte letters make 512 bytes and pass, 257 make
  // 514 and fail although the string has just 257 QChars. The empty token is refused too.
  for (const Case& c : {Case{QString(512, u'x'), true}, Case{QString(513, u'x'), false}, Case{QString(), false},
                        Case{twoByte.repeated(256), true}, Case{twoByte.repeated(257), false}}) {
    const auto set = cache.tokenSet(c.token);
    EXPECT_EQ(set.ok, c.accepted) << c.token.size();
    if (!c.accepted) {
      EXPECT_EQ(set.errorText, QString("bad token"));
    }
  }
  // Just the two accepted tokens were written; a refused one never gets as far as the store.
  EXPECT_EQ(store.writes, 2);
}

TEST_F(KeychainCacheTest, ReadFailureIsPassedOnAndLeavesTheSlotUnloaded) {
  store.failReads = true;
  const auto failed = cache.tokenGet();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.errorText, QString("store locked"));

  store.failReads = false;
  // Placed in the store behind the cache's back, so "tok-2" can come only from a new read after
  // the failed one.
  store.setEntry("refresh-token", "tok-2");
  EXPECT_EQ(cache.tokenGet().result, QString("tok-2"));
}

TEST_F(KeychainCacheTest, FailedWriteKeepsTheOldToken) {
  ASSERT_TRUE(cache.tokenSet("old").ok);
  store.failWrites = true;
  const auto set = cache.tokenSet("new");
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(set.errorText, QString("store refused"));
  // The slot may change only after the store has accepted the write; otherwise the cache would
  // answer "new" here while the store still holds "old".
  EXPECT_EQ(cache.tokenGet().result, QString("old"));
}

TEST_F(KeychainCacheTest, ClearSucceedsWithoutEntryAndForgetsEvenWhenDeletionFails) {
  // The store answers that there is no entry to remove, and clearing treats this as success.
  EXPECT_TRUE(cache.tokenClear().ok);

  ASSERT_TRUE(cache.tokenSet("tok").ok);
  store.failRemoves = true;
  const auto cleared = cache.tokenClear();
  EXPECT_FALSE(cleared.ok);
  EXPECT_EQ(cleared.errorText, QString("store refused"));
  // The failed removal left "tok" in the store. The answer is still empty, so the slot must be
  // loaded with "no token"; an unloaded slot would read "tok" back.
  EXPECT_EQ(cache.tokenGet().result, std::nullopt);
}

TEST_F(KeychainCacheTest, VaultKeyIsCreatedOnceAndReusedAfterRestart) {
  const auto first = cache.vaultKey();
  ASSERT_TRUE(first.ok);
  // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, hence
  // 44 characters.
  EXPECT_EQ(first.result.size(), 44);
  EXPECT_EQ(QByteArray::fromBase64(first.result.toLatin1()).size(), 32);
  EXPECT_EQ(cache.vaultKey().result, first.result);
  EXPECT_EQ(store.entry("vault-key"), first.result);

  KeychainCache restarted(store, countingBytes);
  EXPECT_EQ(restarted.vaultKey().result, first.result);
  EXPECT_EQ(store.writes, 1);
}

TEST_F(KeychainCacheTest, VaultKeyIsAnsweredAsStored) {
  // This text is no 32-byte key in base64, yet it is handed out unchanged and not replaced by a
  // new key.
  store.setEntry("vault-key", "stored-text");
  EXPECT_EQ(cache.vaultKey().result, QString("stored-text"));
  EXPECT_EQ(store.writes, 0);
}

TEST_F(KeychainCacheTest, VaultKeyErrorsRememberNothing) {
  store.failReads = true;
  EXPECT_EQ(cache.vaultKey().errorText, QString("store locked"));
  store.failReads = false;
  store.failWrites = true;
  // Here the read succeeds and finds nothing, so a key is made but cannot be stored. It must not
  // be kept, or the cache would hand out a key that is lost at the next start.
  EXPECT_EQ(cache.vaultKey().errorText, QString("store refused"));
  store.failWrites = false;
  const auto key = cache.vaultKey();
  ASSERT_TRUE(key.ok);
  EXPECT_EQ(store.entry("vault-key"), key.result);
}

// The first call is held in its read with the slot locked while the second arrives. Once released,
// the first creates and stores the key and the second takes it from the slot; without the lock
// across read and write, both would find no entry and store different keys.
TEST_F(KeychainCacheTest, ConcurrentFirstVaultKeysStoreOneKey) {
  store.holdReads();
  auto a = std::async(std::launch::async, [&] { return cache.vaultKey(); });
  store.waitForReadsStarted(1);
  auto b = std::async(std::launch::async, [&] { return cache.vaultKey(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let b reach the slot's lock
  store.releaseReads();
  const auto keyA = a.get();
  const auto keyB = b.get();
  EXPECT_EQ(keyA.result, keyB.result);
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(store.reads, 1);
}

TEST_F(KeychainCacheTest, TokenSetIsNotOvertakenByAnOlderRead) {
  store.setEntry("refresh-token", "old");
  store.holdReads();
  auto get = std::async(std::launch::async, [&] { return cache.tokenGet(); });
  store.waitForReadsStarted(1);
  auto set = std::async(std::launch::async, [&] { return cache.tokenSet("new"); });
  // The timeout is the expected result: the set has to queue behind the read, or the older value
  // could land in the slot after the new one.
  EXPECT_EQ(set.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // waits for the read
  store.releaseReads();
  EXPECT_EQ(get.get().result, QString("old"));
  EXPECT_TRUE(set.get().ok);
  EXPECT_EQ(cache.tokenGet().result, QString("new"));
}

TEST_F(KeychainCacheTest, ClearIsNotUndoneByAnEarlierRead) {
  store.setEntry("refresh-token", "old");
  store.holdReads();
  auto get = std::async(std::launch::async, [&] { return cache.tokenGet(); });
  store.waitForReadsStarted(1);
  auto clear = std::async(std::launch::async, [&] { return cache.tokenClear(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  store.releaseReads();
  get.get();
  EXPECT_TRUE(clear.get().ok);
  // Had the read filled the slot after the clear, "old" would appear here.
  EXPECT_EQ(cache.tokenGet().result, std::nullopt);
}

// The exception leaves the cache while the token slot is locked. From then on get, set and clear
// all answer kPoisonedLock, even with the store working again, whereas the vault key has its own
// slot and still works.
TEST_F(KeychainCacheTest, AHolderThatFailedInsidePoisonsOnlyItsSlot) {
  store.throwOnRead = true;
  EXPECT_THROW(cache.tokenGet(), std::runtime_error);
  store.throwOnRead = false;
  EXPECT_EQ(cache.tokenGet().errorText, kPoisonedLock);
  EXPECT_EQ(cache.tokenSet("x").errorText, kPoisonedLock);
  EXPECT_EQ(cache.tokenClear().errorText, kPoisonedLock);
  EXPECT_TRUE(cache.vaultKey().ok);
}

TEST_F(KeychainCacheTest, PreloadFillsBothSlotsSoTheCommandsAskTheStoreNoMore) {
  store.setEntry("vault-key", "stored-text");
  store.setEntry("refresh-token", "tok-1");
  cache.preload();
  EXPECT_EQ(store.reads, 2);
  EXPECT_EQ(cache.vaultKey().result, QString("stored-text"));
  EXPECT_EQ(cache.tokenGet().result, QString("tok-1"));
  EXPECT_EQ(store.reads, 2);
}

// An absent vault key stays absent after a preload; creating one is left to vaultKey. A failed
// preload leaves the slots unloaded, so the later calls read the store afresh.
TEST_F(KeychainCacheTest, PreloadCreatesNothingAndRemembersNoFailure) {
  cache.preload();
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(store.entry("vault-key"), QString());

  KeychainCache failing(store, countingBytes);
  store.failReads = true;
  failing.preload();
  store.failReads = false;
  store.setEntry("vault-key", "stored-text");
  EXPECT_EQ(failing.vaultKey().result, QString("stored-text"));
  EXPECT_TRUE(failing.tokenGet().ok);
}

// A read that waited while the store failed another takes that failure, whichever entry that was:
// a store that does not answer (GLib gives up after 25 s, twice per lookup) costs the page one wait,
// not one per command in line, and the preload stops at its first failure.
TEST_F(KeychainCacheTest, ReadsThatWaitedOnAFailedReadShareItsFailure) {
  struct Case {
    const char* name;
    std::function<void(KeychainCache&)> first;
    std::function<Answer<QString>(KeychainCache&)> waiting;
  };
  const auto tokenGet = [](KeychainCache& c) {
    const auto a = c.tokenGet();
    // Brings the token answer to the type vaultKey returns, so that one table can hold both
    // commands; a missing token becomes an empty string.
    return a.ok ? Answer<QString>::value(a.result.value_or(QString())) : Answer<QString>::error(a.errorText);
  };
  const auto vaultKey = [](KeychainCache& c) { return c.vaultKey(); };
  const Case cases[] = {
      {"token_get behind token_get", [&](KeychainCache& c) { tokenGet(c); }, tokenGet},
      {"vault_key behind vault_key", [&](KeychainCache& c) { vaultKey(c); }, vaultKey},
      {"vault_key behind the preload", [](KeychainCache& c) { c.preload(); }, vaultKey},
      {"token_get behind the preload's vault key read", [](KeychainCache& c) { c.preload(); }, tokenGet},
      {"token_get behind vault_key", [&](KeychainCache& c) { vaultKey(c); }, tokenGet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store and cache, so the read counts start at zero and no slot is
    // loaded yet.
    StoreDouble failing;
    KeychainCache fresh(failing, countingBytes);
    failing.failReads = true;
    failing.holdReads();
    auto first = std::async(std::launch::async, [&] { c.first(fresh); });
    failing.waitForReadsStarted(1);
    auto waiting = std::async(std::launch::async, [&] { return c.waiting(fresh); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach the store
    failing.releaseReads();
    first.get();
    EXPECT_EQ(waiting.get().errorText, QString("store locked"));
    // The waiting command made no read of its own, and a preload in front of it did not go on to
    // its second entry.
    EXPECT_EQ(failing.reads, 1);

    // Once the line has its answer, the next command asks the store again.
    failing.failReads = false;
    EXPECT_TRUE(c.waiting(fresh).ok);
    EXPECT_EQ(failing.reads, 2);
  }
}
