#pragma once

#include <QByteArray>
#include <QString>

namespace nalvek::update {

// Packages are a few dozen MiB; far more is a feed or a server gone wrong.
constexpr qint64 defaultMaxPackageBytes = qint64{512} * 1024 * 1024;

// How this build looks for and checks updates. Two settings are fixed rather than configured:
// every package must carry a signature whose trusted comment names its version (verifyPackage), and
// the Windows installer always runs in passive mode (progress, no questions).
struct UpdaterConfig {
    QString endpoint;      // feed URL with the placeholders filled in
    QByteArray publicKey;  // minisign public key file, base64 (152 characters)
    QString currentVersion;
    QString platformKey;    // "<target>-<arch>", the key of this build in the feed's "platforms"
    QString packageScheme;  // the only scheme a package URL may have: "https" (a development build: the API origin's)
    qint64 maxPackageBytes = defaultMaxPackageBytes;  // a larger download fails
};

// "windows" or "linux".
QString buildTarget();
// The processor this build was compiled for ("x86_64", "aarch64", "i686", "armv7").
QString buildArch();

QString endpointFor(const QString& apiOrigin, const QString& target, const QString& arch, const QString& currentVersion);

// The release-signing key of the build; a development build takes NALVEK_DEV_UPDATE_PUBLIC_KEY
// from the environment instead when it is set.
QByteArray releasePublicKey();

UpdaterConfig updaterConfig(const QString& apiOrigin, const QString& currentVersion);

}  // namespace nalvek::update
