#pragma once
// Notification text for freedesktop notification servers.
#include <QString>
#include <QStringList>

namespace nalvek::platform {

// The body as sent to a server with the given capabilities. A server that reads body markup
// ("body-markup") gets the text escaped, so what other people wrote shows as written, never as
// links, images or styling. The summary is plain text for every server and goes as it is.
QString notificationBody(const QString& text, const QStringList& serverCapabilities);

}  // namespace nalvek::platform
