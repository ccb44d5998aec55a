/*
 * Writes the downloaded setup program to the temporary folder and starts it as an independent
 * process, returning an error with the reason at the first step that fails.
 */
#include "installer.h"

#include <QDir>
#include <QProcess>
#include <QSaveFile>

namespace nalvek::update {

namespace {

UpdateError installFailure(const QString& why)
{
    return {ErrorKind::Install, QStringLiteral("update could not be installed: ") + why};
}

}  // namespace

// The program path and arguments are not used, as the setup program itself replaces the files and
// starts the new version.
Result<std::monostate> installPackage(const PendingUpdate& pending, const QString&, const QStringList&)
{
    const QString setupPath = QDir::temp().filePath(QStringLiteral("Nalvek-%1-setup.exe").arg(pending.release.version));
    const auto package = pending.package.bytes();
    if (!package) return installFailure(pending.package.errorString());
    QSaveFile file(setupPath);
    if (!file.open(QIODevice::WriteOnly)) return installFailure(file.errorString());
    if (file.write(package->data(), package->size()) != package->size()) return installFailure(file.errorString());
    // The file appears under setupPath only with this commit, so it has to come before the start.
    if (!file.commit()) return installFailure(file.errorString());

    // Passive: the setup program shows its progress and asks nothing.
    if (!QProcess::startDetached(setupPath, {QStringLiteral("/P")}))
        return installFailure(QStringLiteral("the setup program did not start"));
    return std::monostate{};
}

}  // namespace nalvek::update
