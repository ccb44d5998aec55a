#pragma once

#include "update_error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace nalvek::update {

// One release as the update feed describes it, already narrowed to this build's platform.
struct Release {
    QString version;
    std::optional<QString> notes;
    std::optional<QString> pubDate;
    QString url;
    QByteArray signature;  // base64 of the minisign signature file
};

// The feed's answer: a release newer than currentVersion, nothing (no update), or an error for an
// answer that cannot be read. platformKey is "<target>-<arch>", the key inside "platforms"; a
// package URL of another scheme than packageScheme makes the answer unusable.
Result<std::optional<Release>> parseReleaseFeed(const QByteArray& json, const QString& platformKey, const QString& currentVersion,
                                                const QString& packageScheme);

}  // namespace nalvek::update
