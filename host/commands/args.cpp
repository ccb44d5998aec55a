/*
 * Reads named members from a command's JSON arguments and turns a missing or mistyped one into an
 * error text. The readers fetch through member() and report through fail(), which keeps the first
 * error, so several arguments can be read in a row and the earliest problem is the one reported.
 */
#include "commands/args.h"

#include <QJsonObject>

#include <cmath>

namespace nalvek::commands {

void Args::fail(const QString& name, const QString& why) {
  if (error_.isEmpty()) {
    error_ = QStringLiteral("invalid args `%1` for command `%2`: %3").arg(name, command_, why);
  }
}

std::optional<QJsonValue> Args::member(const QString& name) {
  if (!args_.isObject()) {
    fail(name, QStringLiteral("arguments must be an object"));
    return std::nullopt;
  }
  // An absent key comes back as an undefined value, not as nullopt, which lets each reader decide
  // whether absence is an error.
  return args_.toObject().value(name);
}

std::optional<QString> Args::string(const QString& name) {
  const auto value = member(name);
  if (!value) return std::nullopt;
  if (!value->isString()) {
    fail(name, value->isUndefined() ? QStringLiteral("missing required key") : QStringLiteral("expected a string"));
    return std::nullopt;
  }
  return value->toString();
}

std::optional<std::optional<QString>> Args::optionalString(const QString& name) {
  const auto value = member(name);
  if (!value) return std::nullopt;
  // The outer optional is filled here, marking success with no string inside.
  if (value->isUndefined() || value->isNull()) return std::optional<QString>{};
  if (!value->isString()) {
    fail(name, QStringLiteral("expected a string or null"));
    return std::nullopt;
  }
  return std::optional<QString>{value->toString()};
}

std::optional<qint64> Args::integer(const QString& name) {
  const auto value = member(name);
  if (!value) return std::nullopt;
  // 3.0 passes and 3.5 fails, since trunc gives 3. The limit is 2^53 - 1, beyond which
  // neighbouring integers can share one double.
  const double number = value->toDouble(std::nan(""));
  // JSON numbers arrive as doubles: only whole numbers inside the exactly representable range.
  if (!value->isDouble() || std::trunc(number) != number || std::fabs(number) > 9007199254740991.0) {
    fail(name, value->isUndefined() ? QStringLiteral("missing required key") : QStringLiteral("expected an integer"));
    return std::nullopt;
  }
  return static_cast<qint64>(number);
}

}  // namespace nalvek::commands
