/*
 * Checks how Args decodes command arguments from JSON and words its errors. Getters return an
 * optional, and a failure is both an empty result and a message naming the member and the command.
 */
#include "commands/args.h"

#include "qt_printers.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using nalvek::commands::Args;

namespace {
// QJsonDocument takes an object or array at the top level, so the text is wrapped in an array to
// let a bare null through too.
QJsonValue json(const char* text) { return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0); }
}  // namespace

TEST(Args, DecodesTypedMembers) {
  Args args("notify", json(R"({"title": "t", "body": null, "count": 3})"));
  EXPECT_EQ(args.string("title"), QString("t"));
  // Two optionals are nested here: the outer one says that decoding succeeded, the inner one is
  // empty because the value is null.
  const auto body = args.optionalString("body");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, std::nullopt);
  EXPECT_EQ(args.integer("count"), 3);
  EXPECT_TRUE(args.error().isEmpty());
}

TEST(Args, NamesTheMemberAndCommandOnError) {
  struct Case {
    const char* args;
    const char* error;
  };
  // Neither a fraction, a numeric string nor a number beyond the integer range is converted.
  // Arguments that are no object give their own message, distinct from that for an absent key.
  for (const Case& c : {
           Case{R"({"count": 3.5})", "invalid args `count` for command `set_badge`: expected an integer"},
           Case{R"({"count": "3"})", "invalid args `count` for command `set_badge`: expected an integer"},
           Case{R"({})", "invalid args `count` for command `set_badge`: missing required key"},
           Case{R"([3])", "invalid args `count` for command `set_badge`: arguments must be an object"},
           Case{R"(null)", "invalid args `count` for command `set_badge`: arguments must be an object"},
           Case{R"({"count": 1e300})", "invalid args `count` for command `set_badge`: expected an integer"},
       }) {
    Args args("set_badge", json(c.args));
    EXPECT_EQ(args.integer("count"), std::nullopt) << c.args;
    EXPECT_EQ(args.error(), QString(c.error)) << c.args;
  }
}

TEST(Args, OptionalStringRejectsOtherTypes) {
  Args args("notify", json(R"({"body": 5})"));
  // This compares the outer optional, so a wrong type differs from an accepted null.
  EXPECT_EQ(args.optionalString("body"), std::nullopt);
  EXPECT_EQ(args.error(), QString("invalid args `body` for command `notify`: expected a string or null"));
}
