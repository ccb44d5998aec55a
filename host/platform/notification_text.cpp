/*
 * Makes a notification body display literally, replacing five markup characters if the server
 * reads markup.
 */
#include "platform/notification_text.h"

namespace nalvek::platform {

QString notificationBody(const QString& text, const QStringList& serverCapabilities) {
  if (!serverCapabilities.contains(QStringLiteral("body-markup"))) return text;
  QString escaped;
  escaped.reserve(text.size());
  // One pass into a separate string, so the ampersand of an inserted entity is not escaped again:
  // the three characters of R&D become seven.
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'&':
        escaped += QStringLiteral("&amp;");
        break;
      case u'<':
        escaped += QStringLiteral("&lt;");
        break;
      case u'>':
        escaped += QStringLiteral("&gt;");
        break;
      case u'"':
        escaped += QStringLiteral("&quot;");
        break;
      case u'\'':
        escaped += QStringLiteral("&apos;");
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace nalvek::platform
