// A minimal host for the tests against the development service: the real update commands, wired to
// a dispatcher the way the host wires them, reporting every event and answer on stdout. It checks,
// then installs; an installed update replaces this program and starts it again as the new version.
#include "updates.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdio>

namespace {

void print(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString text(const QJsonValue& value)
{
    if (value.isObject()) return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return value.isNull() ? QStringLiteral("null") : value.toVariant().toString();
}

void trustDevelopmentCa()
{
    QFile file(qEnvironmentVariable("NALVEK_DEV_CA_FILE"));
    if (!file.open(QIODevice::ReadOnly)) return;
    auto ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(ssl);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    print(QStringLiteral("version " PROBE_APP_VERSION));
    trustDevelopmentCa();

    nalvek::commands::Dispatcher dispatcher;
    nalvek::update::registerCommands(nalvek::commands::HostContext{
        dispatcher, [](const QString& name, const QJsonValue& payload) { print(QStringLiteral("event %1 %2").arg(name, text(payload))); },
        QUrl(qEnvironmentVariable("NALVEK_DEV_API_ORIGIN")), QStringLiteral(PROBE_APP_VERSION)});

    auto answer = [](const QString& command, std::function<void()> next) {
        return [command, next](nalvek::commands::Outcome outcome) {
            print(QStringLiteral("%1 %2").arg(command, outcome.ok ? QStringLiteral("ok") : QStringLiteral("error: ") + outcome.errorText));
            next();
        };
    };
    dispatcher.dispatch(QStringLiteral("update_check"), {}, answer(QStringLiteral("update_check"), [&] {
        dispatcher.dispatch(QStringLiteral("update_install"), {}, answer(QStringLiteral("update_install"), [] {
            // On success the updater has asked the application to quit already.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        }));
    }));
    return app.exec();
}
