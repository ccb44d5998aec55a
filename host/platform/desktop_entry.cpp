#include "platform/desktop_entry.h"

namespace nalvek::platform {
namespace {

// One argument in double quotes with ", `, $ and \ escaped, and % doubled so that it is not a
// field code.
QString quoted(const QString& argument) {
  QString escaped;
  for (const QChar c : argument) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') escaped += u'\\';
    if (c == u'%') escaped += u'%';
    escaped += c;
  }
  return u'"' + escaped + u'"';
}

// The escapes of a string value, which a reader undoes before it reads the quoting.
QString stringValue(const QString& text) {
  QString escaped;
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'\\':
        escaped += QStringLiteral("\\\\");
        break;
      case u'\n':
        escaped += QStringLiteral("\\n");
        break;
      case u'\t':
        escaped += QStringLiteral("\\t");
        break;
      case u'\r':
        escaped += QStringLiteral("\\r");
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

QString desktopEntryExec(const QString& program, const QStringList& arguments) {
  QStringList exec{quoted(program)};
  for (const QString& argument : arguments) exec.append(quoted(argument));
  return stringValue(exec.join(u' '));
}

}  // namespace nalvek::platform
