/*
 * Drives the update commands as a page would, by name through a dispatcher, with a local HTTP
 * server standing for the update service. The first test goes from no update, through a verified
 * download, to an install that the real installer refuses, comparing the answers with the events
 * sent on the way. The second shows that the commands still answer once the application has
 * announced its end. Answers may come later, so call runs the event loop until one arrives.
 */
#include "http_test_server.h"
#include "minisign_fixture.h"
#include "updater_config.h"
#include "updates.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>

using namespace nalvek;
using namespace nalvek::update::testing;

namespace {

struct Sent {
    QString name;
    QJsonValue payload;
};

// Turns a dispatched command into a plain return value. Processing events in 10 ms slices lets
// network replies come in; after 30 seconds without an answer the result is an error, so a lost
// callback fails the test instead of hanging it.
commands::Outcome call(const commands::Dispatcher& dispatcher, const QString& name)
{
    std::optional<commands::Outcome> outcome;
    dispatcher.dispatch(name, commands::Call{}, [&](commands::Outcome o) { outcome = std::move(o); });
    QElapsedTimer waited;
    waited.start();
    while (!outcome && waited.elapsed() < 30'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return outcome.value_or(commands::Outcome::error("no answer"));
}

TEST(UpdateCommands, ThePageSeesTheUpdateThroughTheCommandsAndEvents)
{
    HttpTestServer server;
    TestKey key = makeKey();
    // The key must be in the environment before the commands are registered. It is removed
    // straight afterwards, so the later check passes only with the key taken at registration.
    qputenv("NALVEK_DEV_UPDATE_PUBLIC_KEY", key.publicKeyBase64());
    // Not a program: the real installer must refuse it rather than replace this test binary.
    QByteArray package(70'000, 's');
    server.answer("/v1/updates/desktop/linux/" + update::buildArch() + "/0.1.0",
                  Answer{200, R"({"version":"0.2.0","url":")" + server.origin().toLatin1() + R"(/pkg","signature":")" +
                                  sign(key, package, update::SignatureAlgorithm::Prehashed, "version:0.2.0").base64() + R"("})"});
    server.answer("/pkg", Answer{200, package});

    commands::Dispatcher dispatcher;
    std::vector<Sent> sent;
    update::registerCommands(commands::HostContext{dispatcher,
                                                   [&](const QString& name, const QJsonValue& payload) {
                                                       sent.push_back({name, payload});
                                                   },
                                                   QUrl(server.origin()), "0.1.0"});
    qunsetenv("NALVEK_DEV_UPDATE_PUBLIC_KEY");

    auto status = call(dispatcher, "update_status");
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.result, QJsonValue::Null);
    auto nothing = call(dispatcher, "update_install");
    EXPECT_FALSE(nothing.ok);
    EXPECT_EQ(nothing.errorText, "no update is ready");

    auto checked = call(dispatcher, "update_check");
    EXPECT_TRUE(checked.ok);
    EXPECT_EQ(checked.result, QJsonValue::Null);
    // At least the start of the download and its completion.
    ASSERT_GE(sent.size(), 2u);
    for (const auto& event : sent) EXPECT_EQ(event.name, "update-changed");
    EXPECT_TRUE(sent.back().payload.toObject()["ready"].toBool());
    // A page that missed the events can ask for the status and gets the same object as the last
    // event carried.
    EXPECT_EQ(call(dispatcher, "update_status").result, sent.back().payload);

    // The signature is good, so the refusal comes from the installer looking at the content. The
    // status stays ready, yet the attempt has used up the downloaded package, which is why the
    // second install finds none.
    auto refused = call(dispatcher, "update_install");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.errorText, "update could not be installed: the package is not a program for this system");
    EXPECT_EQ(call(dispatcher, "update_status").result, sent.back().payload);
    EXPECT_EQ(call(dispatcher, "update_install").errorText, "no update is ready");
}

TEST(UpdateCommands, AfterShutdownBeganTheyRejectClearly)
{
    commands::Dispatcher dispatcher;
    update::registerCommands(
        commands::HostContext{dispatcher, [](const QString&, const QJsonValue&) {}, QUrl("https://127.0.0.1:1"), "0.1.0"});
    // What the application sends when its event loop has ended; the host still serves calls for a while.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));

    // Each command must answer with this error; one that stayed silent would give "no answer" from
    // call.
    for (const char* command : {"update_status", "update_check", "update_install"}) {
        auto outcome = call(dispatcher, command);
        EXPECT_FALSE(outcome.ok) << command;
        EXPECT_EQ(outcome.errorText, "the program is shutting down") << command;
    }
}

}  // namespace
