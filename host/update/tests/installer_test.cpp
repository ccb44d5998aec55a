/*
 * Tests the installer by letting a small probe program replace its own file with another version
 * of itself. The fixture lays out an old program and a package in a temporary folder. The tests
 * run the program as a child process and then examine its output, its exit code and the files left
 * in the folder. The last test calls installPackage directly in the test process instead.
 */
#include "installer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace nalvek::update;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ProgramRun {
    int exitCode;
    QByteArray output;
};

// Joins both output channels, so error text appears in failed comparisons. A crash is reported as
// exit code -1, which keeps it apart from the codes the probe returns.
ProgramRun runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(30'000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

class LinuxInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        app = dir.filePath("nalvek");
        ASSERT_TRUE(QFile::copy(QStringLiteral(PROBE_V1), app));
        // The mode differs from the usual 0755, so the later check can tell a mode that was
        // carried over from a default one.
        ASSERT_EQ(::chmod(app.toLocal8Bit().constData(), 0750), 0);
        package = dir.filePath("package");
        ASSERT_TRUE(QFile::copy(QStringLiteral(PROBE_V2), package));
    }

    // Lists what an install left beside the two expected files. Hidden entries are included
    // because leftover work files may have names that begin with a dot.
    QStringList otherFiles() const
    {
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.removeAll("nalvek");
        names.removeAll("package");
        return names;
    }

    QTemporaryDir dir;
    QString app;
    QString package;
};

TEST_F(LinuxInstall, ReplacesTheProgramAndStartsTheNewVersionHoweverTheOldOneEnds)
{
    for (const QString ending : {"", "quick-exit"}) {
        // QFile::copy does not overwrite, and the round before has put the new version here, so
        // the old program is removed and copied anew.
        ASSERT_TRUE(QFile::remove(app) && QFile::copy(QStringLiteral(PROBE_V1), app));
        ASSERT_EQ(::chmod(app.toLocal8Bit().constData(), 0750), 0);
        QStringList arguments{"install", package};
        if (!ending.isEmpty()) arguments.append(ending);
        ProgramRun run = runProgram(app, arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output.constData();
        // The old version ran the install; the same process then became the new version.
        EXPECT_EQ(run.output.toStdString(), ("probe 1 " + arguments.join(' ') + "\nprobe 2 restarted\n").toStdString())
            << ending.toStdString();
    }
    EXPECT_EQ(readAll(app), readAll(QStringLiteral(PROBE_V2)));
    struct stat info {};
    ASSERT_EQ(::stat(app.toLocal8Bit().constData(), &info), 0);
    // The mask drops the file type bits and keeps the permission bits along with set-id and
    // sticky.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_TRUE(otherFiles().isEmpty()) << otherFiles().join(' ').toStdString();
}

TEST_F(LinuxInstall, RefusesAPackageThatIsNotAProgram)
{
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("MZ\x90\0 a Windows setup program");
    file.close();
    QByteArray before = readAll(app);

    ProgramRun run = runProgram(app, {"install", package});
    // The probe returns 2 when installPackage reports an error and 3 when it cannot read or store
    // the package, so 2 shows that the refusal came from the installer.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.output.contains("error: update could not be installed: the package is not a program for this system"))
        << run.output.constData();
    // A refused package must leave the program's bytes as they were and no work file in the
    // folder.
    EXPECT_EQ(readAll(app), before);
    EXPECT_TRUE(otherFiles().isEmpty());
}

TEST(LinuxInstallInProcess, FailureLeavesNoRelaunchBehind)
{
    QTemporaryDir dir;
    QString missingFolderProgram = dir.filePath("no-such-folder/nalvek");
    auto package = PackageFile::create();
    ASSERT_TRUE(package.ok());
    // The literal is split because "\x7fE" would be read as one longer hex escape. With the ELF
    // magic in place the package looks like a program, which leaves the missing folder as the
    // obstacle under test.
    ASSERT_TRUE(
        package.value().append("\x7f"
                               "ELF rest"));
    PendingUpdate pending{{"2.0.0", {}, {}, {}, {}}, package.value()};
    auto result = installPackage(pending, missingFolderProgram, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Install);
    EXPECT_TRUE(result.error().message.startsWith("update could not be installed: "));
}

}  // namespace
