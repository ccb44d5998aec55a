/*
 * Finds a deep link among program arguments and turns it into the page URL of a conversation.
 * firstDeepLink picks the argument, deepLinkHandle extracts and checks the name in it, and
 * chatWithUrl builds the target from that name. QUrl is used to check syntax, read the scheme and
 * resolve; the name itself is cut from the raw text, because QUrl lower-cases hosts.
 */
#include "shell/deep_link.h"

#include <algorithm>

namespace nalvek::shell {
namespace {

bool isHandleChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

bool isValidHandle(const QString& text) {
  if (text.size() < 3 || text.size() > 32) return false;
  return std::all_of(text.begin(), text.end(), isHandleChar);
}

// Host followed by path, taken from the URL's text: the authority minus any user info and port,
// then everything up to the query or fragment.
QString hostAndPath(const QString& link) {
  const qsizetype colon = link.indexOf(u':');
  QString rest = link.mid(colon + 1);
  // Cut before the search for "/", so a slash inside the query is not taken for the start of the
  // path. In "//@alice?x=1#frag" the "?" at 8 comes before the "#" at 12, which leaves "//@alice".
  const qsizetype end = [&] {
    qsizetype e = rest.size();
    for (QChar stop : {u'?', u'#'}) {
      const qsizetype at = rest.indexOf(stop);
      if (at >= 0 && at < e) e = at;
    }
    return e;
  }();
  rest.truncate(end);
  if (!rest.startsWith(QLatin1String("//"))) return rest;

  rest.remove(0, 2);
  const qsizetype slash = rest.indexOf(u'/');
  QString authority = slash < 0 ? rest : rest.left(slash);
  const QString path = slash < 0 ? QString() : rest.mid(slash);
  const qsizetype at = authority.lastIndexOf(u'@');
  if (at >= 0) authority.remove(0, at + 1);
  const qsizetype port = authority.lastIndexOf(u':');
  // A closing "]" ends an IPv6 literal, whose last colon does not introduce a port.
  if (port >= 0 && !authority.endsWith(u']')) authority.truncate(port);
  return authority + path;
}

}  // namespace

bool parsesAsUrl(const QString& text) {
  // As browsers do, every "@" of the authority but the last belongs to the user info; QUrl wants
  // those escaped.
  QString escaped = text;
  const qsizetype authorityStart = escaped.indexOf(QLatin1String("://"));
  if (authorityStart >= 0) {
    const qsizetype from = authorityStart + 3;
    qsizetype end = escaped.size();
    for (QChar stop : {u'/', u'?', u'#'}) {
      const qsizetype at = escaped.indexOf(stop, from);
      if (at >= 0 && at < end) end = at;
    }
    const qsizetype lastAt = escaped.lastIndexOf(u'@', end - 1);
    for (qsizetype i = lastAt - 1; lastAt >= from && i >= from; --i) {
      if (escaped[i] == u'@') escaped.replace(i, 1, QStringLiteral("%40"));
    }
  }
  return QUrl(escaped, QUrl::StrictMode).isValid();
}

bool isDeepLinkScheme(const QString& scheme) {
  // QUrl reports schemes in lower case, so an exact comparison is enough for a scheme taken from
  // it.
  return scheme == QLatin1String("nalvek") || scheme == QLatin1String("corvane");
}

std::optional<QString> firstDeepLink(const QStringList& arguments) {
  for (const QString& argument : arguments) {
    if (parsesAsUrl(argument) && isDeepLinkScheme(QUrl(argument).scheme())) return argument;
  }
  return std::nullopt;
}

std::optional<QString> deepLinkHandle(const QString& link) {
  QString text = hostAndPath(link);
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && text[start] == u'/') ++start;
  while (end > start && text[end - 1] == u'/') --end;
  while (start < end && text[start] == u'@') ++start;
  text = text.mid(start, end - start);
  if (!isValidHandle(text)) return std::nullopt;
  return text;
}

QUrl chatWithUrl(const QUrl& current, const QString& handle) {
  // The handle goes in unescaped, which suits the characters isValidHandle admits.
  return current.resolved(QUrl(QStringLiteral("/chats/#with=") + handle));
}

}  // namespace nalvek::shell
