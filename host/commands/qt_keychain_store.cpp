/*
 * Turns qtkeychain's asynchronous jobs into blocking calls. run() queues the job's creation on the
 * main thread and waits on a future, which the job's finished handler fills. The three store
 * methods differ only in the operation and secret they pass.
 */
#include "commands/qt_keychain_store.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QThread>

#include <future>

namespace nalvek::commands {
namespace {

enum class Operation { Read, Write, Remove };

StoreAnswer run(const QString& service, Operation operation, const QString& account, const QString& secret) {
  // On the main thread, result.get() would block the very event loop that has to run the queued
  // job.
  Q_ASSERT(QThread::currentThread() != QCoreApplication::instance()->thread());
  std::promise<StoreAnswer> answer;
  std::future<StoreAnswer> result = answer.get_future();
  // The lambdas use run()'s locals by reference, which relies on run() waiting below for the
  // answer.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        QKeychain::Job* job = nullptr;
        switch (operation) {
          case Operation::Read: job = new QKeychain::ReadPasswordJob(service); break;
          case Operation::Write: {
            auto* write = new QKeychain::WritePasswordJob(service);
            write->setTextData(secret);
            job = write;
            break;
          }
          case Operation::Remove: job = new QKeychain::DeletePasswordJob(service); break;
        }
        // The job deletes itself after finishing, so its text is read inside the handler.
        job->setAutoDelete(true);
        job->setKey(account);
        QObject::connect(job, &QKeychain::Job::finished, [&, operation](QKeychain::Job* done) {
          // Each branch sets the answer once: with none the worker would wait forever, and a
          // second set_value() would throw.
          if (done->error() == QKeychain::NoError) {
            const QString value =
                operation == Operation::Read ? static_cast<QKeychain::ReadPasswordJob*>(done)->textData() : QString();
            answer.set_value(StoreAnswer::ok(value));
          } else if (done->error() == QKeychain::EntryNotFound) {
            // Kept apart from failure because vaultKey() makes a new key only when the store
            // reports no entry.
            answer.set_value(StoreAnswer::noEntry());
          } else {
            answer.set_value(StoreAnswer::failed(done->errorString()));
          }
        });
        job->start();
      },
      Qt::QueuedConnection);
  return result.get();
}

}  // namespace

StoreAnswer QtKeychainStore::read(const QString& account) { return run(service_, Operation::Read, account, {}); }

StoreAnswer QtKeychainStore::write(const QString& account, const QString& secret) {
  return run(service_, Operation::Write, account, secret);
}

StoreAnswer QtKeychainStore::remove(const QString& account) { return run(service_, Operation::Remove, account, {}); }

}  // namespace nalvek::commands
