// A stand-in for the host program: prints its version, and with "install <package>" replaces its own
// file with the package the way the host does, then ends so the new version starts: by returning
// from main, or with "quick-exit" as the host ends when work is still running after its event loop.
#include "installer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    std::printf("probe %s %s\n", PROBE_VERSION, qPrintable(arguments.join(' ')));
    std::fflush(stdout);
    if (arguments.value(0) != QStringLiteral("install")) return 0;

    QFile file(arguments.value(1));
    if (!file.open(QIODevice::ReadOnly)) return 3;
    auto package = nalvek::update::PackageFile::create();
    if (!package.ok() || !package.value().append(file.readAll())) return 3;
    nalvek::update::PendingUpdate pending{{QStringLiteral("2.0.0"), {}, {}, {}, {}}, package.value()};
    auto installed = nalvek::update::installPackage(pending, app.applicationFilePath(), {QStringLiteral("restarted")});
    if (!installed.ok()) {
        std::printf("error: %s\n", qPrintable(installed.error().message));
        return 2;
    }
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int code = app.exec();
    if (arguments.value(2) == QStringLiteral("quick-exit")) std::quick_exit(code);
    return code;
}
