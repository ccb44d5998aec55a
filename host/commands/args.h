#pragma once
// Decoding of command arguments: a JSON object with named members. Errors name the member and
// the command, so the page learns what it got wrong.
#include <QJsonValue>
#include <QString>

#include <optional>
#include <variant>

namespace nalvek::commands {

class Args {
 public:
  Args(QString command, const QJsonValue& args) : command_(std::move(command)), args_(args) {}

  // Each answers the value, or sets error() and answers nothing.
  std::optional<QString> string(const QString& name);
  std::optional<std::optional<QString>> optionalString(const QString& name);  // missing or null: nullopt inside
  std::optional<qint64> integer(const QString& name);

  const QString& error() const { return error_; }

 private:
  std::optional<QJsonValue> member(const QString& name);
  void fail(const QString& name, const QString& why);

  QString command_;
  QJsonValue args_;
  QString error_;
};

}  // namespace nalvek::commands
