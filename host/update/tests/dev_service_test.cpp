// The updater against the real development service: its feed, its packages and its signing key.
#include "updater_config.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

using namespace nalvek::update;

namespace {

// An unreadable file reads as empty, so the failure shows only in what the caller compares or
// sends.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs one service process for the whole suite and keeps its address, certificate path and key in
// static members. Each test clears the published releases and works on its own program copy in its
// own folder, so an installed update does not carry over to the next test.
class DevService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        data = new QTemporaryDir;
        service = new QProcess;
        service->setWorkingDirectory(QStringLiteral(NALVEK_REPO_ROOT));
        service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The port is passed as 0, so the address to use is known only from the "origin" line the
        // service prints.
        service->start(QStringLiteral(NALVEK_REPO_ROOT "/node_modules/.bin/tsx"),
                       {QStringLiteral("service/src/main.ts"), QStringLiteral("--data"), data->path(), QStringLiteral("--port"), QStringLiteral("0")});
        QElapsedTimer waited;
        waited.start();
        // Ends when all three values have arrived, after 60 seconds, or as soon as the process is
        // gone. A failed start therefore does not use up the whole minute, and SetUp reports the
        // missing values.
        while ((origin.isEmpty() || caPath.isEmpty() || updateKey.isEmpty()) && waited.elapsed() < 60'000 &&
               service->state() != QProcess::NotRunning) {
            service->waitForReadyRead(1000);
            // One wake-up can bring several lines, so all complete ones are taken. An unfinished
            // line stays buffered until the rest arrives.
            while (service->canReadLine()) {
                QString line = QString::fromUtf8(service->readLine()).trimmed();
                // The numbers passed to mid() are the prefix lengths with their space: 7 for
                // "origin ", 3 for "ca " and 11 for "update-key ".
                if (line.startsWith("origin ")) origin = line.mid(7);
                if (line.startsWith("ca ")) caPath = line.mid(3);
                if (line.startsWith("update-key ")) updateKey = line.mid(11);
            }
        }
        // Lets the requests made by this test process accept the service's certificate. The
        // program under test is a separate process and gets the certificate path through its
        // environment instead.
        auto ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(QSslCertificate::fromData(readAll(caPath), QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(ssl);
    }

    static void TearDownTestSuite()
    {
        service->terminate();
        // Allows 10 seconds for an orderly end before killing the process. The second wait lets a
        // killed process be collected before its QProcess is deleted.
        if (!service->waitForFinished(10'000)) service->kill();
        service->waitForFinished(5'000);
        delete service;
        delete data;
    }

    void SetUp() override
    {
        ASSERT_FALSE(origin.isEmpty()) << "the development service did not start";
        ASSERT_FALSE(updateKey.isEmpty());
        ASSERT_TRUE(dir.isValid());
        // Dividing by 100 accepts any 2xx status, for example 204 / 100 = 2. A request that got no
        // HTTP answer has status 0 and fails here.
        ASSERT_EQ(devRequest("DELETE", "/v1/dev/releases", {}) / 100, 2);
        program = dir.filePath("nalvek");
        // The update overwrites the program's own file, so the tests run a copy and leave the
        // built probe as it is.
        ASSERT_TRUE(QFile::copy(QStringLiteral(PROBE_HOST_V1), program));
    }

    // Sends one request and runs a local event loop until it finishes, so tests can call it like a
    // plain function. An empty object is sent as no body at all.
    int devRequest(const QByteArray& method, const QString& path, const QJsonObject& body)
    {
        QNetworkRequest request{QUrl(origin + path)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = network.sendCustomRequest(request, method, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Deletion is deferred until control is back in an event loop, so the reply can still be
        // read on the next line.
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    int publish(const QByteArray& package, QJsonObject extra = {})
    {
        QJsonObject body{{"target", buildTarget()}, {"arch", buildArch()}, {"version", "0.2.0"}, {"notes", "Probe release."},
                         {"package", QString::fromLatin1(package.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))}};
        // insert() replaces a member of the same name, so extra can override the defaults as well
        // as add fields to them.
        for (auto it = extra.begin(); it != extra.end(); ++it) body.insert(it.key(), it.value());
        return devRequest("POST", "/v1/dev/releases", body);
    }

    // Runs the program copy until it (and whatever it turned into) ends; its output, one line each.
    QStringList runProgram()
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NALVEK_DEV_API_ORIGIN", origin);
        env.insert("NALVEK_DEV_CA_FILE", caPath);
        env.insert("NALVEK_DEV_UPDATE_PUBLIC_KEY", updateKey);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, {});
        process.waitForFinished(120'000);
        // The function returns a value, which rules out the ASSERT macros. These checks record a
        // failure and the output is still returned for the caller to examine.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    // An event line is the word "event", a name and JSON, parted by spaces. Taking everything from
    // the third field on keeps spaces inside the JSON, such as the one in "Probe release.". A null
    // payload gives an empty object.
    static QJsonObject eventPayload(const QString& line)
    {
        return QJsonDocument::fromJson(line.section(' ', 2).toUtf8()).object();
    }

    static inline QTemporaryDir* data = nullptr;
    static inline QProcess* service = nullptr;
    static inline QString origin;
    static inline QString caPath;
    static inline QString updateKey;

    QNetworkAccessManager network;
    QTemporaryDir dir;
    QString program;
};

TEST_F(DevService, FindsTheReleaseInstallsItAndTheNewVersionStarts)
{
    QByteArray newVersion = readAll(QStringLiteral(PROBE_HOST_V2));
    ASSERT_EQ(publish(newVersion) / 100, 2);

    QStringList lines = runProgram();
    ASSERT_GE(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.first(), "version 0.1.0");
    QStringList events = lines.filter(QRegularExpression("^event update-changed "));
    ASSERT_GE(events.size(), 2) << lines.join('\n').toStdString();
    // The first event announces the release before any bytes are counted, so the total is still
    // null. The last one must show both numbers equal to the package size.
    EXPECT_EQ(eventPayload(events.first()),
              (QJsonObject{{"version", "0.2.0"}, {"notes", "Probe release."}, {"downloaded", 0}, {"total", QJsonValue::Null}, {"ready", false}}));
    QJsonObject ready = eventPayload(events.last());
    EXPECT_TRUE(ready["ready"].toBool());
    EXPECT_EQ(ready["downloaded"].toDouble(), double(newVersion.size()));
    EXPECT_EQ(ready["total"].toDouble(), double(newVersion.size()));

    // After the install the same process runs the new version, which finds nothing newer.
    QStringList tail = lines.mid(lines.indexOf("update_install ok"));
    EXPECT_EQ(tail, (QStringList{"update_install ok", "version 0.2.0", "update_check ok", "update_install error: no update is ready"}))
        << lines.join('\n').toStdString();
    // The version line alone would not prove that the file on disk was replaced completely, so its
    // bytes are compared too.
    EXPECT_EQ(readAll(program), newVersion);
}

// Both releases are offered as 0.2.0 and must be dropped after the download begins. The check
// itself still succeeds, the last event carries null, the install finds nothing ready, and the
// program file keeps its old bytes.
TEST_F(DevService, RefusesMisSignedAndTamperedReleases)
{
    QByteArray before = readAll(program);
    const std::vector<std::pair<const char*, QJsonObject>> cases = {
        {"signed for another version", {{"signedVersion", "0.1.9"}}},
        {"package altered after signing", {{"tamper", true}}},
    };
    for (const auto& [name, extra] : cases) {
        ASSERT_EQ(publish(readAll(QStringLiteral(PROBE_HOST_V2)), extra) / 100, 2) << name;
        QStringList lines = runProgram();
        QStringList events = lines.filter(QRegularExpression("^event update-changed "));
        ASSERT_GE(events.size(), 2) << name << lines.join('\n').toStdString();
        EXPECT_EQ(events.last(), "event update-changed null") << name;
        EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"update_check ok", "update_install error: no update is ready"})) << name;
        EXPECT_EQ(readAll(program), before) << name;
    }
}

}  // namespace
