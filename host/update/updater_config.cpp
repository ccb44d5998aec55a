/*
 * Assembles the updater's settings from the API origin, the running version and facts fixed at
 * compile time: operating system, processor and signing key. An unsupported system or processor
 * stops the build instead of producing a feed request that names no real target.
 */
#include "updater_config.h"

#include <QUrl>
#include <QtGlobal>

namespace nalvek::update {

QString buildTarget()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
#error "no update target for this operating system"
#endif
}

QString buildArch()
{
#if defined(__x86_64__) || defined(_M_X64)
    return QStringLiteral("x86_64");
#elif defined(__aarch64__) || defined(_M_ARM64)
    return QStringLiteral("aarch64");
#elif defined(__i386__) || defined(_M_IX86)
    return QStringLiteral("i686");
#elif defined(__arm__) || defined(_M_ARM)
    return QStringLiteral("armv7");
#else
#error "no update arch name for this processor"
#endif
}

// For "linux", "x86_64" and "1.4.0" the path becomes /v1/updates/desktop/linux/x86_64/1.4.0. The
// origin must come without a trailing slash, or the path starts with two; values are inserted
// without escaping.
QString endpointFor(const QString& apiOrigin, const QString& target, const QString& arch, const QString& currentVersion)
{
    QString endpoint = apiOrigin + QStringLiteral("/v1/updates/desktop/{{target}}/{{arch}}/{{current_version}}");
    endpoint.replace(QStringLiteral("{{target}}"), target);
    endpoint.replace(QStringLiteral("{{arch}}"), arch);
    endpoint.replace(QStringLiteral("{{current_version}}"), currentVersion);
    return endpoint;
}

QByteArray releasePublicKey()
{
#if NALVEK_UPDATE_DEVELOPMENT
    QByteArray override = qgetenv("NALVEK_DEV_UPDATE_PUBLIC_KEY").trimmed();
    // An unset or blank variable falls through to the built-in key.
    if (!override.isEmpty()) return override;
#endif
    return QByteArrayLiteral(NALVEK_UPDATE_PUBLIC_KEY);
}

UpdaterConfig updaterConfig(const QString& apiOrigin, const QString& currentVersion)
{
    UpdaterConfig config;
    config.currentVersion = currentVersion;
    config.endpoint = endpointFor(apiOrigin, buildTarget(), buildArch(), config.currentVersion);
    config.publicKey = releasePublicKey();
    // Joins the same two names the endpoint uses, for example "windows-x86_64", so the request and
    // the lookup in its answer agree.
    config.platformKey = buildTarget() + u'-' + buildArch();
#if NALVEK_UPDATE_DEVELOPMENT
    // A development service may serve its feed and packages over plain HTTP on loopback.
    config.packageScheme = QUrl(apiOrigin).scheme();
#else
    // Fixed whatever scheme the API origin has.
    config.packageScheme = QStringLiteral("https");
#endif
    return config;
}

}  // namespace nalvek::update
