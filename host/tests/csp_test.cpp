/*
 * Checks the steps that give an HTML page its content security policy: collecting inline scripts,
 * hashing them, composing the policy text and inserting it as a meta element. The comparisons are
 * exact, so a changed byte, directive or order fails them.
 */
#include "assets/csp.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace nalvek::assets;

// Tag names match in any letter case. "data-src" does not count as "src", an inline JSON block is
// collected too, and "<scripted>" is a different element.
TEST(InlineScripts, FindsOnlyScriptsWithoutSrc) {
  const QByteArray html =
      "<html><head><script type=\"module\" src=\"/a.js\"></script>"
      "<SCRIPT>one()</SCRIPT><script data-src=\"x\">two()</script>"
      "<script type=\"application/json\">{\"a\":1}</script><scripted>no</scripted></head></html>";
  const QList<QByteArray> scripts = inlineScripts(html);
  // Stops the test on a wrong count, since the indexing below needs three entries.
  ASSERT_EQ(scripts.size(), 3);
  EXPECT_EQ(scripts[0], "one()");
  EXPECT_EQ(scripts[1], "two()");
  EXPECT_EQ(scripts[2], "{\"a\":1}");
}

TEST(InlineScripts, KeepsTheExactBytes) {
  // Non-ASCII bytes and surrounding white space are part of what the browser hashes.
  const QByteArray body = "\n  document.title = \"caf\xc3\xa9\";\n";
  // value(0) yields an empty array when nothing was found, so a miss fails the comparison instead
  // of reading out of range.
  EXPECT_EQ(inlineScripts("<script>" + body + "</script>").value(0), body);
}

TEST(ScriptHashSource, IsTheBase64Sha256) {
  // printf 'alert(1)' | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(scriptHashSource("alert(1)"), QString("'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"));
}

TEST(ContentSecurityPolicy, ListsEveryDirectiveWithTheHashes) {
  const QString policy = contentSecurityPolicy("nalvek.com", {"'sha256-AAA='", "'sha256-BBB='"});
  EXPECT_EQ(policy,
            QString("default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB='; "
                    "style-src 'self'; img-src 'self' blob: data: https://web.nalvek.com; media-src 'self' blob:; "
                    "font-src 'self'; connect-src 'self'; worker-src 'self'; object-src 'none'; base-uri 'none'; "
                    "form-action 'none'; frame-ancestors 'none'; frame-src 'none'"));
}

// A policy in a meta element governs only what comes after it, so it must precede the first
// script. The attribute on "<head" shows that insertion happens after the whole tag.
TEST(PolicyMeta, GoesFirstInsideHead) {
  const QByteArray page = withPolicyMeta("<!doctype html><html><head lang=\"en\"><script>x()</script></head></html>",
                                         "script-src 'self' 'sha256-A='");
  EXPECT_EQ(page,
            "<!doctype html><html><head lang=\"en\"><meta http-equiv=\"Content-Security-Policy\" "
            "content=\"script-src 'self' 'sha256-A='\"><script>x()</script></head></html>");
}
