/*
 * Turns the update feed's JSON into a Release, an empty result when there is nothing newer, or a
 * BadRelease error. parseReleaseFeed compares versions first, then picks the object that holds the
 * package fields, and checks the URL before it fills in the result.
 */
#include "release.h"

#include "version.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace nalvek::update {

namespace {

UpdateError badRelease(const QString& why)
{
    return {ErrorKind::BadRelease, QStringLiteral("update feed answer is not usable: ") + why};
}

// An absent, null or non-text member gives nullopt, while an empty text stays a present value.
std::optional<QString> optionalText(const QJsonObject& object, const QString& name)
{
    auto value = object.value(name);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

}  // namespace

Result<std::optional<Release>> parseReleaseFeed(const QByteArray& json, const QString& platformKey, const QString& currentVersion,
                                                const QString& packageScheme)
{
    QJsonParseError parseError;
    auto document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return badRelease(QStringLiteral("not a JSON object"));
    auto object = document.object();

    auto versionText = object.value(QStringLiteral("version")).toString();
    auto version = parseVersion(versionText);
    if (!version) return badRelease(QStringLiteral("\"%1\" is not a version").arg(versionText));
    auto current = parseVersion(currentVersion);
    if (!current) return badRelease(QStringLiteral("the running version \"%1\" is not a version").arg(currentVersion));
    // An equal version also means no update. Returning here leaves the package fields unread, so a
    // feed without a package for this platform is no error when the running version is current.
    if (*version <= *current) return std::optional<Release>{};

    // Without a "platforms" member, url and signature come from the top level. With one, they come
    // only from the platform's entry, with no fallback, while notes and date are read from the top
    // level in both forms.
    QJsonObject source = object;
    if (object.contains(QStringLiteral("platforms"))) {
        auto platform = object.value(QStringLiteral("platforms")).toObject().value(platformKey);
        if (!platform.isObject()) return badRelease(QStringLiteral("no package for %1").arg(platformKey));
        source = platform.toObject();
    }
    auto url = source.value(QStringLiteral("url")).toString();
    auto signature = source.value(QStringLiteral("signature")).toString();
    if (url.isEmpty() || signature.isEmpty()) return badRelease(QStringLiteral("missing url or signature"));
    // Strict mode rejects a malformed URL instead of repairing it. QUrl gives the scheme in lower
    // case, so packageScheme has to be lower case too or nothing would match.
    const QUrl packageUrl(url, QUrl::StrictMode);
    if (!packageUrl.isValid() || packageUrl.scheme() != packageScheme || packageUrl.host().isEmpty())
        return badRelease(QStringLiteral("the package URL is not %1: %2").arg(packageScheme, url));

    Release release;
    release.version = versionText;
    release.notes = optionalText(object, QStringLiteral("notes"));
    release.pubDate = optionalText(object, QStringLiteral("pub_date"));
    release.url = url;
    release.signature = signature.toLatin1();
    return std::optional<Release>{std::move(release)};
}

}  // namespace nalvek::update
