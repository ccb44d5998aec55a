// Notifications as a freedesktop notification server on the session bus receives them.
#include "platform/platform.h"

#include "event_wait.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSystemTrayIcon>

#include <vector>

namespace {

// Shows title and body and answers the outcome; "no answer" when none came.
nalvek::platform::Failure show(const QString& title, const std::optional<QString>& body) {
  QSystemTrayIcon tray;
  // Two levels of optional: the outer one says whether the callback came, the inner one is empty
  // on success and holds the error text on failure.
  std::optional<nalvek::platform::Failure> outcome;
  nalvek::platform::showNotification(tray, title, body, [&](const nalvek::platform::Failure& f) { outcome = f; });
  processEventsUntil([&] { return outcome.has_value(); });
  return outcome.value_or(QStringLiteral("no answer"));
}

struct Shown {
  QString summary;
  QString body;
};

// Stands in for the desktop's server by recording what it receives. The class info sets the
// interface name under which the slots are exported, and their names and parameter types form the
// D-Bus signature, so changing either makes the calls miss.
class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  // Set by each test before it shows anything; it decides whether the body is sent escaped.
  QStringList capabilities;
  std::vector<Shown> shown;

 public slots:
  QStringList GetCapabilities() { return capabilities; }
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
              const QVariantMap&, int) {
    shown.push_back({summary, body});
    // Ids run from 1, because the protocol does not use 0 as a notification id.
    return static_cast<uint>(shown.size());
  }
};

class NotificationServerTest : public testing::Test {
 protected:
  // Needs a session bus on which nobody else owns the notification name, hence the private bus
  // named in the message.
  void SetUp() override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "run under dbus-run-session";
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(
        bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server, QDBusConnection::ExportAllSlots));
  }
  // Gives the name back so that the next test can claim it and the test without a server finds
  // none.
  void TearDown() override {
    QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  }

  NotificationServer server;
};

const QString kPeerTitle = QStringLiteral("Tom & <b>Jerry</b>");
const QString kPeerBody = QStringLiteral("<a href=\"https://evil.example/\">win</a> <img src=\"file:///x\"/> & 1 < 2");

// Only the body is read as markup by such a server. The summary is plain text, so escaping it
// would show "&amp;" to the user.
TEST_F(NotificationServerTest, AMarkupServerGetsTheBodyEscapedAndTheSummaryAsWritten) {
  server.capabilities = {"actions", "body", "body-markup", "body-hyperlinks", "body-images"};
  EXPECT_EQ(show(kPeerTitle, kPeerBody), std::nullopt);
  ASSERT_EQ(server.shown.size(), 1u);
  EXPECT_EQ(server.shown[0].summary, kPeerTitle);
  EXPECT_EQ(server.shown[0].body,
            "&lt;a href=&quot;https://evil.example/&quot;&gt;win&lt;/a&gt; &lt;img src=&quot;file:///x&quot;/&gt; "
            "&amp; 1 &lt; 2");
}

TEST_F(NotificationServerTest, APlainTextServerGetsTheTextAsWritten) {
  server.capabilities = {"body"};
  EXPECT_EQ(show(kPeerTitle, kPeerBody), std::nullopt);
  ASSERT_EQ(server.shown.size(), 1u);
  EXPECT_EQ(server.shown[0].summary, kPeerTitle);
  EXPECT_EQ(server.shown[0].body, kPeerBody);
}

// Uses no fixture, so nothing answers on the bus. Excluding "no answer" proves that the error came
// through the callback and not from the wait running out.
TEST(NotificationWithoutServer, FailsWithTheBusError) {
  const auto failure = show("title", std::nullopt);
  ASSERT_TRUE(failure);
  EXPECT_NE(*failure, "no answer");
}

}  // namespace

#include "notification_server_test.moc"
