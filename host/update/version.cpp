/*
 * Parses semantic version text and orders the results. parseVersion lets its pattern reject
 * malformed text, so the comparison can rely on well-formed identifiers; a SemanticVersion filled
 * in directly gets no such check. Ordering goes through the three numbers first, then the
 * pre-release lists, one identifier at a time.
 */
#include "version.h"

#include <QRegularExpression>

namespace nalvek::update {

namespace {

bool isNumericIdentifier(const QString& identifier)
{
    for (QChar c : identifier) {
        // isDigit also accepts digits of other scripts, so the second test narrows this to ASCII
        // 0-9.
        if (!c.isDigit() || c.unicode() > 0x7f) return false;
    }
    return true;
}

// Pre-release identifiers: numeric ones compare as numbers and sort before alphanumeric ones.
std::strong_ordering compareIdentifier(const QString& a, const QString& b)
{
    bool aNumeric = isNumericIdentifier(a);
    bool bNumeric = isNumericIdentifier(b);
    if (aNumeric && bNumeric) {
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros, so length orders
        // Digit strings of equal length sort as text just as by value, so identifiers too long for
        // 64 bits need no conversion.
        return a.compare(b) <=> 0;
    }
    if (aNumeric != bNumeric) return aNumeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const
{
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A release sorts after every pre-release of the same numbers.
    if (prerelease.isEmpty() && other.prerelease.isEmpty()) return std::strong_ordering::equal;
    if (prerelease.isEmpty()) return std::strong_ordering::greater;
    if (other.prerelease.isEmpty()) return std::strong_ordering::less;
    for (qsizetype i = 0; i < prerelease.size() && i < other.prerelease.size(); ++i) {
        if (auto c = compareIdentifier(prerelease[i], other.prerelease[i]); c != 0) return c;
    }
    // With the shared identifiers equal, the longer list is greater: 1.0.0-alpha sorts before
    // 1.0.0-alpha.1.
    return prerelease.size() <=> other.prerelease.size();
}

std::optional<SemanticVersion> parseVersion(const QString& text)
{
    // At most 19 digits keep each number within 64 unsigned bits, so toULongLong cannot overflow.
    // Build metadata is matched but not captured, so 1.2.3+5 equals 1.2.3.
    static const QRegularExpression pattern(QStringLiteral(
        "^(0|[1-9][0-9]{0,18})\\.(0|[1-9][0-9]{0,18})\\.(0|[1-9][0-9]{0,18})"
        "(?:-((?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(?:\\.(?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*))?"
        "(?:\\+[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*)?$"));
    auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    SemanticVersion version;
    version.major = match.captured(1).toULongLong();
    version.minor = match.captured(2).toULongLong();
    version.patch = match.captured(3).toULongLong();
    if (match.hasCaptured(4) && !match.captured(4).isEmpty()) version.prerelease = match.captured(4).split(u'.');
    return version;
}

}  // namespace nalvek::update
