#pragma once
// One running instance per user: a second start hands its arguments to the first and ends.
#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace nalvek::shell {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // key: names the per-user socket.
  explicit SingleInstance(const QString& key, QObject* parent = nullptr);

  enum class Forward { Delivered, NoneRunning, Failed };
  // Delivered: another instance took the arguments and this one should end.
  Forward forwardToRunning(const QStringList& arguments);

  // Becomes the running instance; a stale socket left by a crash is cleared first.
  bool listen();

 signals:
  void forwarded(const QStringList& arguments, const QString& workingFolder);

 private:
  QString name_;
  QLocalServer server_;
};

}  // namespace nalvek::shell
