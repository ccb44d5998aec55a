#pragma once
// Application identity, fixed at build time.
#include "app/build_config.h"

#include <QString>
#include <QUrl>

namespace nalvek::app {

inline const QString kProductName = QStringLiteral("Nalvek");
inline const QString kIdentifier = QStringLiteral("com.nalvek.desktop");
// In app/version.cpp, compiled per executable.
extern const QString kVersion;
inline const QString kDomain = QStringLiteral(NALVEK_DOMAIN);
inline const QString kHiddenArgument = QStringLiteral("--hidden");

inline QUrl compiledApiOrigin() { return QUrl(QStringLiteral("https://api.") + kDomain); }

// Per-user roaming data folder named after the identifier (created on demand).
QString dataFolder();

}  // namespace nalvek::app
