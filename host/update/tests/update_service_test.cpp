/*
 * Tests the update service from feed request to install, against a local HTTP server and with an
 * installer that only records what it is given. The fixture publishes a feed and a signed package,
 * runs check until its callback comes, and then compares three views that must agree: the events
 * sent, the current status and the pending version. Ready status and pending package are separate
 * things, and several tests depend on the difference. Settings in config take effect only through
 * startService, so a test that changes them has to call it again.
 */
#include "http_test_server.h"
#include "minisign_fixture.h"
#include "update_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

using namespace nalvek::update;
using namespace nalvek::update::testing;

namespace {

// Must match what endpointFor builds from the values in the fixture's constructor, or the server
// has no answer for the request.
const QString feedPath = QStringLiteral("/v1/updates/desktop/linux/x86_64/0.1.0");
const QString packagePath = QStringLiteral("/packages/nalvek-0.2.0");

// A status change as the page would receive it, with the milliseconds since the fixture was made,
// used to measure the gap between progress events.
struct Event {
    QJsonValue payload;
    qint64 atMs;
};

// The values are pasted into the JSON as they are, which works because origins, base64 text and
// versions contain nothing that needs escaping.
QByteArray feedFor(const QString& origin, const QByteArray& signature, const QByteArray& version = "0.2.0")
{
    return R"({"version":")" + version + R"(","notes":"Faster start.","platforms":{"linux-x86_64":{"url":")" + origin.toLatin1() +
           packagePath.toLatin1() + R"(","signature":")" + signature + R"("}}})";
}

// The content depends only on the position, so runs repeat exactly and a smaller package is the
// beginning of a larger one. Byte 1, for example, is 7919 >> 3 = 989, cut to its low 8 bits: 221.
QByteArray makePackage(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

// The warnings logged while it lives.
class Warnings {
public:
    // The list is shared by all instances, so it is emptied here to keep out lines from an earlier
    // test case. While this object lives, messages are not passed on to the previous handler.
    Warnings() : previous_(qInstallMessageHandler(&Warnings::record)) { lines().clear(); }
    ~Warnings() { qInstallMessageHandler(previous_); }

    static QStringList& lines()
    {
        // Static, because Qt takes a plain function as message handler and passes it no object to
        // store into.
        static QStringList logged;
        return logged;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtWarningMsg) lines().append(text);
    }

    QtMessageHandler previous_;
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// This process's open files inside folder, as /proc/self/fd entries (a temporary file may have no
// name in the folder).
QStringList filesOpenIn(const QString& folder)
{
    QStringList open;
    // An entry for a file without a name links to a path that does not exist. Qt lists such broken
    // links only with QDir::System.
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        // The added slash keeps out neighbours that merely start alike: for /tmp/a, a file in
        // /tmp/ab does not count.
        if (fd.symLinkTarget().startsWith(folder + u'/')) open.append(fd.filePath());
    }
    return open;
}

class UpdateServiceTest : public ::testing::Test {
protected:
    UpdateServiceTest()
    {
        clock.start();
        config.endpoint = endpointFor(server.origin(), "linux", "x86_64", "0.1.0");
        config.publicKey = key.publicKeyBase64();
        config.currentVersion = "0.1.0";
        config.platformKey = "linux-x86_64";
        // The test server speaks plain HTTP.
        config.packageScheme = "http";
        startService();
    }

    // A new service with the settings in `config`.
    void startService()
    {
        // Replaces the service, and with it any status or pending package the old one held. The
        // network manager, events and installed list are kept, so a test that reuses them clears
        // what it must not count.
        service = std::make_unique<UpdateService>(
            config, network,
            [this](const QJsonValue& payload) {
                events.push_back({payload, clock.elapsed()});
            },
            [this](const PendingUpdate& pending) -> Result<std::monostate> {
                // Copies the bytes, because the package does not outlast the install. If it cannot
                // be read, an empty entry is recorded, which no comparison with the published
                // package accepts.
                installed.push_back(pending.package.bytes().value_or(QByteArrayView()).toByteArray());
                // Comes after the recording, so failed attempts appear in installed too.
                if (installFails) return UpdateError{ErrorKind::Install, "update could not be installed: disk full"};
                return std::monostate{};
            });
    }

    // Serves a feed announcing 0.2.0 and its package, signed as `signature` says.
    void publish(const QByteArray& package, const QByteArray& signature, Answer download = {})
    {
        server.answer(feedPath, Answer{200, feedFor(server.origin(), signature)});
        // Overwrites any body in download: callers use that argument only for the status and the
        // manner of delivery.
        download.body = package;
        server.answer(packagePath, download);
    }

    QByteArray signFor(const QByteArray& package, const QByteArray& comment = "version:0.2.0")
    {
        return sign(key, package, SignatureAlgorithm::Prehashed, comment).base64();
    }

    // Runs one whole check, including the download if there is one, and returns when the service
    // reports the end.
    void check(int timeoutMs = 60'000)
    {
        bool done = false;
        service->check([&] { done = true; });
        waitFor(done, timeoutMs);
    }

    // Runs an event loop and looks at the flag every 5 ms. The flag is taken by reference because
    // a callback sets it from inside that loop.
    void waitFor(const bool& flag, int timeoutMs = 60'000)
    {
        QEventLoop loop;
        QTimer poll;
        QElapsedTimer waited;
        waited.start();
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (flag || waited.elapsed() > timeoutMs) loop.quit();
        });
        poll.start(5);
        // Skipped if the callback has already come, as it does when check returns at once.
        if (!flag) loop.exec();
        // A fatal failure here leaves only this function, not the test that called it. Where a
        // hang is likely, the test has to look at the service's state itself.
        ASSERT_TRUE(flag) << "timed out";
    }

    // Reads the outcome directly after the call, without running an event loop, so it relies on
    // the service calling back before install returns. An empty result means no error.
    std::optional<UpdateError> install()
    {
        std::optional<UpdateError> outcome;
        service->install([&](std::optional<UpdateError> error) { outcome = std::move(error); });
        return outcome;
    }

    QElapsedTimer clock;
    UpdaterConfig config;
    HttpTestServer server;
    QNetworkAccessManager network;
    TestKey key = makeKey();
    std::vector<Event> events;
    std::vector<QByteArray> installed;
    bool installFails = false;
    // Declared last so that it is destroyed first: its callbacks use the clock, events and
    // installed list, and it works with the network manager above.
    std::unique_ptr<UpdateService> service;
};

TEST_F(UpdateServiceTest, NoNewerReleaseOrFailingFeedLeavesNoStatus)
{
    // None of these gives a newer release, whether by a proper answer or by an error, and to the
    // page they must look the same: no status and no event.
    const std::vector<std::pair<const char*, Answer>> answers = {
        {"no content", Answer{204, ""}},
        {"same version", Answer{200, feedFor(server.origin(), "c2ln", "0.1.0")}},
        {"older version", Answer{200, feedFor(server.origin(), "c2ln", "0.0.9")}},
        {"server error", Answer{500, "oops"}},
        {"not json", Answer{200, "<html>"}},
    };
    for (const auto& [name, answer] : answers) {
        server.answer(feedPath, answer);
        check();
        EXPECT_EQ(service->status(), QJsonValue::Null) << name;
        EXPECT_TRUE(events.empty()) << name;
        EXPECT_FALSE(service->state().running()) << name;
    }
    // Counted over all the answers, so not one of them led to a package request.
    EXPECT_EQ(server.hits(packagePath), 0);
    EXPECT_EQ(server.lastAcceptHeader(feedPath), "application/json");
}

TEST_F(UpdateServiceTest, DownloadsWithThrottledProgressThenReady)
{
    const qsizetype size = 10 * 1024 * 1024;
    QByteArray package = makePackage(size);
    // 40 pieces 40 ms apart give about 1.6 seconds, long enough for several progress events; each
    // piece is 256 KiB.
    publish(package, signFor(package), Answer{200, {}, 40, 40});

    check();

    ASSERT_GE(events.size(), 3u);
    QJsonObject first = events.front().payload.toObject();
    // Sent before the package's length is known, hence the null total.
    EXPECT_EQ(
        first,
        (QJsonObject{
            {"version", "0.2.0"}, {"notes", "Faster start."}, {"downloaded", 0}, {"total", QJsonValue::Null}, {"ready", false}}));
    QJsonObject last = events.back().payload.toObject();
    EXPECT_EQ(last, (QJsonObject{{"version", "0.2.0"},
                                 {"notes", "Faster start."},
                                 {"downloaded", double(size)},
                                 {"total", double(size)},
                                 {"ready", true}}));
    // Progress events: at least two over the ~1.6 s download, never closer than 300 ms to the
    // event before them, counts growing.
    std::vector<Event> progress(events.begin() + 1, events.end() - 1);
    // With 300 ms between them, about five would fit into 1.6 seconds; asking for two leaves room
    // for a slow machine.
    EXPECT_GE(progress.size(), 2u);
    qint64 previousAt = events.front().atMs;
    double previousCount = 0;
    for (const auto& event : progress) {
        auto object = event.payload.toObject();
        // 5 ms below the real interval, since this clock is read at a slightly different moment
        // than the service's own.
        EXPECT_GE(event.atMs - previousAt, 295) << "progress event too soon";
        EXPECT_GT(object["downloaded"].toDouble(), previousCount);
        EXPECT_EQ(object["total"].toDouble(), double(size));
        EXPECT_FALSE(object["ready"].toBool());
        previousAt = event.atMs;
        previousCount = object["downloaded"].toDouble();
    }
    EXPECT_EQ(server.lastAcceptHeader(packagePath), "application/octet-stream");
    EXPECT_EQ(service->status(), events.back().payload);

    EXPECT_EQ(install(), std::nullopt);
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0], package);
}

TEST_F(UpdateServiceTest, TotalStaysNullWithoutAnnouncedLength)
{
    QByteArray package = makePackage(200'000);
    // Sent without a length, and slowly enough for progress events to appear between the first and
    // the last.
    publish(package, signFor(package), Answer{200, {}, 4, 350, false});
    check();
    ASSERT_GE(events.size(), 3u);
    // Leaves out the first and the last event. Writing i + 1 < size() instead of subtracting keeps
    // the unsigned count from wrapping.
    for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].payload.toObject()["total"], QJsonValue::Null);
    EXPECT_TRUE(events.back().payload.toObject()["ready"].toBool());
}

TEST_F(UpdateServiceTest, DownloadOrVerificationFailureClearsStatus)
{
    QByteArray package = makePackage(300'000);
    TestKey stranger = makeKey();
    struct Case {
        const char* name;
        QByteArray signature;
        Answer download;
    };
    // Each case breaks one thing. The bad signature comes from the right key but covers another
    // package, so it gets past the key id; the two shortened downloads stop at 150,000 of 300,000
    // bytes, once with a length announced and once without.
    const std::vector<Case> cases = {
        {"bad signature", signFor(makePackage(1000)), {}},
        {"wrong key id", sign(stranger, package, SignatureAlgorithm::Prehashed, "version:0.2.0").base64(), {}},
        {"trusted comment names another version", signFor(package, "version:0.1.9"), {}},
        {"truncated package", signFor(package), Answer{200, {}, 3, 20, true, 150'000}},
        {"cut without length", signFor(package), Answer{200, {}, 3, 20, false, 150'000}},
        {"not found", signFor(package), Answer{404, {}}},
        {"server error", signFor(package), Answer{500, {}}},
        {"malformed signature", "bm90IGEgc2lnbmF0dXJl", {}},
    };
    for (const auto& c : cases) {
        events.clear();
        publish(package, c.signature, c.download);
        check();
        // Even a malformed signature is reported only after the download was announced, so the
        // page sees a status that is then withdrawn by a null event.
        ASSERT_GE(events.size(), 2u) << c.name;
        EXPECT_FALSE(events.front().payload.toObject()["ready"].toBool()) << c.name;
        EXPECT_EQ(events.back().payload, QJsonValue::Null) << c.name;
        EXPECT_EQ(service->status(), QJsonValue::Null) << c.name;
        EXPECT_FALSE(service->state().pendingVersion()) << c.name;
    }
    // After all the failures nothing may be left that could be installed.
    auto outcome = install();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->message, "no update is ready");
    EXPECT_TRUE(installed.empty());
}

TEST_F(UpdateServiceTest, APackageAboveTheSizeLimitFailsClearly)
{
    config.maxPackageBytes = 1024 * 1024;
    startService();
    // Exactly 1,048,576 bytes, the largest size that must still be accepted; the package below has
    // one byte more.
    QByteArray limit = makePackage(config.maxPackageBytes);
    publish(limit, signFor(limit));
    check();
    ASSERT_TRUE(service->status().toObject()["ready"].toBool()) << "a package of exactly the limit is taken";
    ASSERT_EQ(install(), std::nullopt);

    QByteArray package = makePackage(config.maxPackageBytes + 1);
    struct Case {
        const char* name;
        Answer download;
    };
    // The first can be refused from its announced length. The other two announce none, so the
    // service has to count what arrives, and for the endless body that count is the only thing
    // that ends the download.
    const std::vector<Case> cases = {
        {"announced above the limit", Answer{200, {}, 4, 10}},
        {"one byte above the limit without a length", Answer{200, {}, 4, 10, false}},
        {"endless body", Answer{200, {}, 1, 0, false, -1, true}},
    };
    for (const auto& c : cases) {
        // A new service for each case, so that the ready status from the package above or the
        // state of an earlier case cannot affect the result.
        startService();
        events.clear();
        publish(package, signFor(package), c.download);
        Warnings warnings;
        // A shorter wait than usual, because a missing limit would show up here as a download that
        // never ends.
        check(20'000);
        ASSERT_FALSE(service->state().running()) << c.name << ": the download did not end";
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.back().payload, QJsonValue::Null) << c.name;
        EXPECT_EQ(service->status(), QJsonValue::Null) << c.name;
        EXPECT_FALSE(service->state().pendingVersion()) << c.name;
        EXPECT_TRUE(warnings.lines().contains("update: update package is larger than the limit of 1048576 bytes"))
            << c.name << ": " << warnings.lines().join('\n').toStdString();
    }
}

TEST_F(UpdateServiceTest, APackageUrlOfAnotherSchemeIsNeverFetched)
{
    config.packageScheme = "https";
    startService();
    QByteArray package = makePackage(50'000);
    publish(package, signFor(package));
    Warnings warnings;
    check();
    EXPECT_EQ(server.hits(feedPath), 1);
    EXPECT_EQ(server.hits(packagePath), 0);
    // The URL is refused while the feed is read, before any status is announced, so in contrast to
    // a failed download there is not even a null event.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(service->status(), QJsonValue::Null);
    EXPECT_EQ(
        warnings.lines(),
        QStringList{"update: update feed answer is not usable: the package URL is not https: " + server.origin() + packagePath});
}

TEST_F(UpdateServiceTest, ThePackageWaitsInATemporaryFileUntilItIsInstalled)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QByteArray previousTemp = qgetenv("TMPDIR");
    // Points temporary files at a folder of this test's own, so that anything found there belongs
    // to the service. The old value is put back before the first assertion that could leave the
    // test.
    qputenv("TMPDIR", temp.path().toUtf8());
    QByteArray package = makePackage(300'000);
    publish(package, signFor(package));
    check();
    qputenv("TMPDIR", previousTemp);
    const QStringList files = filesOpenIn(temp.path());
    ASSERT_EQ(files.size(), 1);
    // Opening the /proc entry gives a new descriptor that starts at the beginning, so the
    // service's own position in the file is not disturbed.
    EXPECT_EQ(readFile(files[0]), package);

    EXPECT_EQ(install(), std::nullopt);
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0], package);
    // Both checks are needed: a file without a name shows only among the open descriptors, one
    // that was closed but not deleted only in the folder.
    EXPECT_TRUE(filesOpenIn(temp.path()).isEmpty()) << "the package file stays open";
    EXPECT_TRUE(QDir(temp.path()).isEmpty()) << "the package file stays behind";
}

TEST_F(UpdateServiceTest, PendingVersionIsNotFetchedAgain)
{
    QByteArray package = makePackage(50'000);
    publish(package, signFor(package));
    check();
    ASSERT_TRUE(service->state().pendingVersion());
    size_t eventsAfterFirst = events.size();
    QJsonValue ready = service->status();

    // The feed is asked again, since a newer version may be out, but the version already waiting
    // is neither downloaded nor announced a second time.
    check();
    EXPECT_EQ(server.hits(feedPath), 2);
    EXPECT_EQ(server.hits(packagePath), 1);
    EXPECT_EQ(events.size(), eventsAfterFirst);
    EXPECT_EQ(service->status(), ready);
}

TEST_F(UpdateServiceTest, FeedFailureKeepsAReadyStatus)
{
    QByteArray package = makePackage(50'000);
    publish(package, signFor(package));
    check();
    QJsonValue ready = service->status();
    ASSERT_TRUE(ready.toObject()["ready"].toBool());

    // The failure concerns only this new question; the package verified earlier stays ready and
    // can still be installed.
    server.answer(feedPath, Answer{500, "down"});
    check();
    EXPECT_EQ(service->status(), ready);
    EXPECT_EQ(install(), std::nullopt);
}

TEST_F(UpdateServiceTest, SecondCheckDuringARunningOneReturnsAtOnce)
{
    QByteArray package = makePackage(400'000);
    publish(package, signFor(package), Answer{200, {}, 4, 150});

    bool firstDone = false;
    bool secondDone = false;
    service->check([&] { firstDone = true; });
    ASSERT_TRUE(service->state().running());
    service->check([&] { secondDone = true; });
    // The second callback has run before check returned, with no event loop in between, while the
    // first check is still under way. Its callback therefore means "nothing more to wait for", not
    // "the update is ready".
    EXPECT_TRUE(secondDone);
    EXPECT_FALSE(firstDone);
    waitFor(firstDone);

    EXPECT_EQ(server.hits(feedPath), 1);
    EXPECT_EQ(server.hits(packagePath), 1);
    EXPECT_FALSE(service->state().running());
    EXPECT_TRUE(service->status().toObject()["ready"].toBool());
}

TEST_F(UpdateServiceTest, FailedInstallKeepsReadyAndTheNextCheckDownloadsAgain)
{
    QByteArray package = makePackage(50'000);
    publish(package, signFor(package));
    check();
    QJsonValue ready = service->status();

    installFails = true;
    auto outcome = install();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->message, "update could not be installed: disk full");
    EXPECT_EQ(service->status(), ready);
    // The attempt consumes the pending package even when it fails, while the status goes on saying
    // ready. The next check therefore finds no pending version and downloads again, which is the
    // second hit below.
    EXPECT_FALSE(service->state().pendingVersion());
    EXPECT_EQ(install()->message, "no update is ready");

    check();
    EXPECT_EQ(server.hits(packagePath), 2);
    installFails = false;
    EXPECT_EQ(install(), std::nullopt);
    // One entry from the failed attempt and one from the successful one.
    EXPECT_EQ(installed.size(), 2u);
}

TEST_F(UpdateServiceTest, NewerReleaseWhilePendingStartsOver)
{
    QByteArray package = makePackage(50'000);
    publish(package, signFor(package));
    check();

    QByteArray newer = makePackage(60'000);
    server.answer(
        feedPath,
        Answer{200, feedFor(server.origin(), sign(key, newer, SignatureAlgorithm::Legacy, "version:0.3.0").base64(), "0.3.0")});
    server.answer(packagePath, Answer{200, newer});
    // Makes the first event below the one that announces 0.3.0 with its count back at 0.
    events.clear();
    check();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().payload.toObject()["version"], "0.3.0");
    EXPECT_EQ(events.front().payload.toObject()["downloaded"], 0);
    EXPECT_EQ(service->state().pendingVersion(), "0.3.0");
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_EQ(installed.back(), newer);
}

TEST_F(UpdateServiceTest, BackgroundChecksStartAtOnce)
{
    server.answer(feedPath, Answer{204, ""});
    // Returns without waiting, so the loop below has to process events for the first request to go
    // out; it gives up after 10 seconds.
    service->startBackgroundChecks();
    QElapsedTimer waited;
    waited.start();
    while (server.hits(feedPath) == 0 && waited.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(server.hits(feedPath), 1);
}

}  // namespace
