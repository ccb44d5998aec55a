/*
 * Reduces a header value to a plain file name in steps that depend on their order. Percent escapes
 * are decoded first, so an encoded slash or control character meets the same checks as a literal
 * one. Then the folder part goes, characters are dropped or replaced, the ends are trimmed, and
 * the device check sees the trimmed text. "..%2Fa%3Cb.txt" becomes "../a<b.txt", then "a<b.txt",
 * then "a_b.txt".
 */
#include "commands/download_name.h"

#include <QByteArray>
#include <QChar>
#include <QList>

#include <algorithm>
#include <array>

namespace nalvek::commands {
namespace {

constexpr qsizetype kMaxNameLength = 120;

bool isHeaderText(const QString& value) {
  for (QChar c : value) {
    const char16_t u = c.unicode();
    // One character outside tab and printable ASCII rejects the whole header; what passes goes
    // through toLatin1() without loss.
    if (u != u'\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each "%" with two hex digits becomes that byte; any other "%" stays.
QByteArray percentDecode(const QByteArray& in) {
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    // Both digits must be there: a trailing "%4" is copied as it stands, while "%41" gives 4 * 16
    // + 1 = 65, the letter A.
    if (in[i] == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
      out.append(static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
      // Skips the two digits, so decoded output is not decoded again: "%2541" ends as "%41".
      i += 2;
    } else {
      out.append(in[i]);
    }
  }
  return out;
}

bool isDropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F)          // control characters
         || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)  // bidi formatting
         || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF;                  // zero width
}

bool isReplaced(char32_t c) {
  constexpr std::array<char32_t, 7> kReplaced{U'<', U'>', U':', U'"', U'|', U'?', U'*'};
  return std::find(kReplaced.begin(), kReplaced.end(), c) != kReplaced.end();
}

bool isReservedDeviceName(const QString& name) {
  // Up to the first dot, so "nul.tar.gz" is checked as "nul".
  const QString stem = name.left(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
  QString upper;
  for (QChar c : stem) upper.append(c.unicode() < 0x80 ? c.toUpper() : c);
  static const QStringList kReserved{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$", "CONFIG$"};
  if (kReserved.contains(upper)) return true;
  return upper.size() == 4 && (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT"))) &&
         upper[3] >= u'0' && upper[3] <= u'9';
}

}  // namespace

QString cleanDownloadName(const std::optional<QString>& header) {
  const QString raw = header && isHeaderText(*header) ? *header : QStringLiteral("file");
  QString name = QString::fromUtf8(percentDecode(raw.toLatin1()));

  const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
  if (cut >= 0) name.remove(0, cut + 1);

  QList<char32_t> kept;
  for (char32_t c : name.toUcs4()) {
    // Counts kept code points, not UTF-16 units, so the cut cannot split a surrogate pair and
    // dropped characters use up no room.
    if (kept.size() == kMaxNameLength) break;
    if (isDropped(c)) continue;
    kept.append(isReplaced(c) ? U'_' : c);
  }
  name = QString::fromUcs4(kept.constData(), kept.size()).trimmed();
  // trimmed() knows ASCII and Unicode spaces alike; dots at the start, dots and spaces at the end.
  while (name.startsWith(u'.')) name.remove(0, 1);
  while (name.endsWith(u'.') || name.endsWith(u' ')) name.chop(1);

  if (isReservedDeviceName(name)) name.prepend(u'_');
  if (name.isEmpty()) name = QStringLiteral("file");
  return name;
}

}  // namespace nalvek::commands
