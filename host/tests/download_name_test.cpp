/*
 * Checks how a file name from a download header becomes one that can be saved. The cases show
 * percent-decoding, reduction to the last path component, replacing or dropping of characters,
 * trimming, a prefix for reserved device names and the fallback "file". The length tests then fix
 * what the limit of 120 counts and when it applies.
 */
#include "commands/download_name.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using nalvek::commands::cleanDownloadName;

struct NameCase {
  const char* description;
  // Header text with its percent escapes still in place; nullopt means that there was no header.
  std::optional<QString> header;
  QString expected;
};

class DownloadName : public testing::TestWithParam<NameCase> {};

TEST_P(DownloadName, IsCleaned) { EXPECT_EQ(cleanDownloadName(GetParam().header), GetParam().expected) << GetParam().description; }

// Separators count after decoding: "..%2F..%2Fetc%2Fpasswd" becomes "../../etc/passwd", of which
// "passwd" remains. The reserved-name check comes after that step, so "x/NUL" ends as "_NUL". Raw
// non-ASCII in the header gives the fallback, while the same letter percent-encoded is kept.
INSTANTIATE_TEST_SUITE_P(
    Names, DownloadName,
    testing::Values(
        NameCase{"no header", std::nullopt, "file"},
        NameCase{"plain", QString("report.pdf"), "report.pdf"},
        NameCase{"encoded UTF-8 and spaces", QString("Caf%C3%A9%20menu.txt"), QString::fromUtf8("Café menu.txt")},
        NameCase{"two dots", QString(".."), "file"},
        NameCase{"encoded slash then passwd", QString("..%2F..%2Fetc%2Fpasswd"), "passwd"},
        NameCase{"encoded backslash", QString("..%5C..%5Cwin.ini"), "win.ini"},
        NameCase{"plain slash", QString("a/b/c.txt"), "c.txt"},
        NameCase{"less-than between letters", QString("a<b"), "a_b"},
        NameCase{"all replaced characters", QString("a%3Eb:c%22d|e?f*g"), "a_b_c_d_e_f_g"},
        NameCase{"reserved device name with extension", QString("CON.txt"), "_CON.txt"},
        NameCase{"reserved in lower case", QString("com1"), "_com1"},
        NameCase{"lpt9 with two extensions", QString("lpt9.tar.gz"), "_lpt9.tar.gz"},
        NameCase{"com10 is not reserved", QString("com10"), "com10"},
        NameCase{"CONIN$", QString("conin$.log"), "_conin$.log"},
        NameCase{"console is not reserved", QString("console.txt"), "console.txt"},
        NameCase{"trailing dot and space", QString("name. "), "name"},
        NameCase{"leading dots", QString("...hidden"), "hidden"},
        NameCase{"three dots", QString("..."), "file"},
        NameCase{"non-ASCII byte in the header", QString::fromUtf8("caf\xc3\xa9.txt"), "file"},
        NameCase{"tab is allowed in the header, dropped as control", QString("a\tb"), "ab"},
        NameCase{"encoded control characters", QString("a%00b%1Fc%7Fd%C2%85e"), "abcde"},
        NameCase{"bidi override hides the extension", QString("invoice%E2%80%AEfdp.exe"), "invoicefdp.exe"},
        NameCase{"isolates", QString("a%E2%81%A6b%E2%81%A9c"), "abc"},
        NameCase{"zero-width and BOM", QString("a%E2%80%8Bb%E2%80%8Fc%EF%BB%BFd"), "abcd"},
        NameCase{"invalid UTF-8 becomes U+FFFD", QString("a%FFb"), QString::fromUtf8("a\xef\xbf\xbd" "b")},
        NameCase{"stray percent stays", QString("100%.txt"), "100%.txt"},
        NameCase{"percent with one hex digit stays", QString("a%4"), "a%4"},
        NameCase{"Unicode spaces trimmed", QString("%E3%80%80name%E2%80%83"), "name"},
        NameCase{"only spaces", QString("   "), "file"},
        NameCase{"reserved name found after cleaning", QString("x/NUL"), "_NUL"}));

TEST(DownloadNameLength, KeepsAtMost120Characters) {
  const QString longName = QString(300, u'a');
  EXPECT_EQ(cleanDownloadName(longName), QString(120, u'a'));
}

// The 50 zero-width spaces are removed before counting. If they used up the limit, only 70 of the
// 130 letters would be left.
TEST(DownloadNameLength, DroppedCharactersDoNotCount) {
  const QString header = QString("%E2%80%8B").repeated(50) + QString(130, u'b');
  EXPECT_EQ(cleanDownloadName(header), QString(120, u'b'));
}

TEST(DownloadNameLength, CountsCharactersNotUtf16Units) {
  // U+1F600 is two UTF-16 units; 120 of them are kept whole.
  const QString header = QString("%F0%9F%98%80").repeated(130);
  const QString cleaned = cleanDownloadName(header);
  // toUcs4 counts code points, size() UTF-16 units, so 120 characters show as 240. A limit on
  // units would keep only 60 of them.
  EXPECT_EQ(cleaned.toUcs4().size(), 120);
  EXPECT_EQ(cleaned.size(), 240);
}

// Cutting at 120 leaves 118 letters and two of the three spaces. Trimming before the cut alone
// would leave those two at the end.
TEST(DownloadNameLength, TrimsAfterCutting) {
  // The cut lands on spaces, which are then trimmed.
  const QString header = QString(118, u'c') + "%20%20%20tail";
  EXPECT_EQ(cleanDownloadName(header), QString(118, u'c'));
}
