/*
 * Checks that a notification body is escaped exactly when the server lists "body-markup" among its
 * capabilities. Both tests run over the same texts, one expecting the escaped form and the other
 * the text untouched.
 */
#include "platform/notification_text.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using nalvek::platform::notificationBody;

struct BodyCase {
  const char* description;
  QString text;
  QString forMarkupServer;
};

class NotificationBody : public testing::TestWithParam<BodyCase> {};

TEST_P(NotificationBody, IsEscapedForAServerThatReadsMarkup) {
  EXPECT_EQ(notificationBody(GetParam().text, {"actions", "body", "body-markup"}), GetParam().forMarkupServer)
      << GetParam().description;
}

// The list still has "body-hyperlinks", which shows that this capability alone does not cause
// escaping.
TEST_P(NotificationBody, GoesAsWrittenToAServerWithoutMarkup) {
  EXPECT_EQ(notificationBody(GetParam().text, {"actions", "body", "body-hyperlinks"}), GetParam().text)
      << GetParam().description;
}

// The entity case fixes the order of replacement: "&lt;" must become "&amp;lt;", so that the
// server shows the four characters as typed. Escaping the ampersand after the angle brackets would
// spoil the others, turning "<" into "&amp;lt;". Line breaks and non-ASCII characters pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(Bodies, NotificationBody,
                         testing::Values(BodyCase{"plain text", "See you at 8", "See you at 8"},
                                         BodyCase{"link", R"(<a href="https://evil.example/">open</a>)",
                                                  "&lt;a href=&quot;https://evil.example/&quot;&gt;open&lt;/a&gt;"},
                                         BodyCase{"image", R"(<img src="file:///etc/passwd" alt='x'/>)",
                                                  "&lt;img src=&quot;file:///etc/passwd&quot; alt=&apos;x&apos;/&gt;"},
                                         BodyCase{"bold", "<b>urgent</b>", "&lt;b&gt;urgent&lt;/b&gt;"},
                                         BodyCase{"bare ampersand", "Tom & Jerry", "Tom &amp; Jerry"},
                                         BodyCase{"bare less-than", "1 < 2", "1 &lt; 2"},
                                         BodyCase{"text that looks like an entity", "&lt; stays text",
                                                  "&amp;lt; stays text"},
                                         BodyCase{"lines and non-ASCII", QString::fromUtf8("Zeile 1\nGrüße 👋"),
                                                  QString::fromUtf8("Zeile 1\nGrüße 👋")}));
