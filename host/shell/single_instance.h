#pragma once
// One running instance per user: a second start hands its arguments to the first and ends.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

namespace nalvek::shell {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // folder: the per-user data folder; it names the socket and holds the lock file that keeps two
  // starts at the same moment from both becoming the instance.
  explicit SingleInstance(const QString& folder, QObject* parent = nullptr);

  enum class Forward { Delivered, NoneRunning, Failed };
  // Delivered: another instance took the arguments and this one should end. NoneRunning: this
  // start holds the lock until listen(), so another start waits for it and then forwards here.
  Forward forwardToRunning(const QStringList& arguments);

  // Becomes the running instance; a stale socket left by a crash is cleared first.
  bool listen();

 signals:
  void forwarded(const QStringList& arguments, const QString& workingFolder);

 private:
  Forward deliver(const QStringList& arguments);

  QString folder_;
  QString name_;
  QLockFile lock_;
  QLocalServer server_;
};

}  // namespace nalvek::shell
