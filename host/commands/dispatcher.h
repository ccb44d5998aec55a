#pragma once
// The named-command channel between the page and the host. Every command the page can reach is
// registered here once at start-up; anything else answers "unknown command: <name>".
#include <QHash>
#include <QJsonValue>
#include <QString>

#include <functional>

namespace nalvek::commands {

// A command's answer: a JSON result (null stands for "nothing") or an error text.
struct Outcome {
  static Outcome value(QJsonValue result = QJsonValue::Null) { return {true, std::move(result), {}}; }
  static Outcome error(QString text) { return {false, QJsonValue::Null, std::move(text)}; }

  bool ok = true;
  QJsonValue result;
  QString errorText;
};

// One call from the page: the JSON arguments and the request headers (names in lower case).
struct Call {
  QJsonValue args;
  QHash<QString, QString> headers;
};

// Delivers the outcome of a call. Callable from any thread; the answer reaches the page on the
// main thread. A handler calls it exactly once, now or later (long work runs off the main thread).
using Respond = std::function<void(Outcome)>;

// Handlers run on the main thread.
using Handler = std::function<void(const Call&, Respond)>;

// Sends an event ("update-changed", "focus", ...) to the page. Callable from any thread.
using EmitEvent = std::function<void(const QString& name, const QJsonValue& payload)>;

class Dispatcher {
 public:
  // Registers a command. Registering a name twice replaces nothing: it aborts in debug builds
  // and keeps the first handler otherwise, so a wiring mistake cannot silently swap a command.
  void add(const QString& name, Handler handler);

  bool has(const QString& name) const { return handlers_.contains(name); }

  // Runs the named command, or answers "unknown command: <name>".
  void dispatch(const QString& name, const Call& call, const Respond& respond) const;

 private:
  QHash<QString, Handler> handlers_;
};

}  // namespace nalvek::commands
