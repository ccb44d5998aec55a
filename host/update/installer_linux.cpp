#include "installer.h"

#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace nalvek::update {

namespace {

struct Relaunch {
    std::string program;
    std::vector<std::string> arguments;
};

Relaunch& pendingRelaunch()
{
    static Relaunch relaunch;
    return relaunch;
}

// Runs as the process ends, after main has returned and the application (single-instance socket,
// windows, web engine) is torn down, so the new program starts as the only instance; or at
// std::quick_exit, when the host ends without tearing down because work was still running.
void relaunchAtExit()
{
    const Relaunch& relaunch = pendingRelaunch();
    if (relaunch.program.empty()) return;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(relaunch.program.c_str()));
    for (const auto& argument : relaunch.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(relaunch.program.c_str(), argv.data());
    std::perror("update: starting the new version failed");
}

UpdateError installFailure(const QString& why)
{
    return {ErrorKind::Install, QStringLiteral("update could not be installed: ") + why};
}

}  // namespace

Result<std::monostate> installPackage(const PendingUpdate& pending, const QString& programPath, const QStringList& arguments)
{
    const auto package = pending.package.bytes();
    if (!package) return installFailure(pending.package.errorString());
    if (!package->startsWith("\x7f"
                             "ELF"))
        return installFailure(QStringLiteral("the package is not a program for this system"));

    QFileInfo current(programPath);
    QSaveFile file(programPath);
    if (!file.open(QIODevice::WriteOnly)) return installFailure(file.errorString());
    if (file.write(package->data(), package->size()) != package->size()) return installFailure(file.errorString());
    if (!file.setPermissions(current.permissions())) return installFailure(file.errorString());
    if (!file.commit()) return installFailure(file.errorString());

    static std::once_flag registered;
    std::call_once(registered, [] {
        // Exit handlers run in reverse order of registration: create the record first so that it
        // is destroyed only after relaunchAtExit has used it. std::quick_exit destroys nothing.
        pendingRelaunch();
        std::atexit(relaunchAtExit);
        std::at_quick_exit(relaunchAtExit);
    });
    Relaunch& relaunch = pendingRelaunch();
    relaunch.program = programPath.toStdString();
    relaunch.arguments.clear();
    for (const auto& argument : arguments) relaunch.arguments.push_back(argument.toStdString());
    return std::monostate{};
}

}  // namespace nalvek::update
