/*
 * Derives a page's content security policy from its inline scripts and writes it into the page.
 * The script bodies are cut out, each is hashed into a source expression, the expressions join the
 * script-src directive, and the finished policy is inserted as a meta tag. The hashes cover exact
 * bytes, so a script body changed after hashing would no longer match the policy.
 */
#include "assets/csp.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace nalvek::assets {

// Scans from one opening tag to the next closing tag. For "<script>a()</script>" the tag ends at
// offset 8 and the closing tag starts at 11, so bytes 8 to 10, "a()", are the body.
QList<QByteArray> inlineScripts(const QByteArray& html) {
  // Tag names and attributes are matched case-insensitively, as the HTML parser does.
  static const QRegularExpression open(QStringLiteral("<script(\\s[^>]*)?>"),
                                       QRegularExpression::CaseInsensitiveOption);
  // Applied to the tag's attribute text only. The name must follow whitespace, so "data-src=" does
  // not count as src, while a bare "src" without a value does.
  static const QRegularExpression srcAttribute(QStringLiteral("(^|\\s)src(\\s*=|\\s|$)"),
                                               QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression close(QStringLiteral("</script"), QRegularExpression::CaseInsensitiveOption);

  // Latin-1 keeps one character per byte, so offsets map back to the bytes being hashed.
  const QString text = QString::fromLatin1(html);
  QList<QByteArray> scripts;
  qsizetype from = 0;
  for (;;) {
    const QRegularExpressionMatch tag = open.match(text, from);
    if (!tag.hasMatch()) break;
    const qsizetype bodyStart = tag.capturedEnd();
    const QRegularExpressionMatch end = close.match(text, bodyStart);
    // A script that is never closed runs to the end of the text.
    const qsizetype bodyEnd = end.hasMatch() ? end.capturedStart() : text.size();
    if (!srcAttribute.match(tag.captured(1)).hasMatch()) scripts.append(html.mid(bodyStart, bodyEnd - bodyStart));
    // Continuing behind the body keeps a "<script>" written inside a script from being taken for
    // another element.
    from = bodyEnd;
  }
  return scripts;
}

QString scriptHashSource(const QByteArray& script) {
  const QByteArray digest = QCryptographicHash::hash(script, QCryptographicHash::Sha256);
  return QStringLiteral("'sha256-") + QString::fromLatin1(digest.toBase64()) + u'\'';
}

QString contentSecurityPolicy(const QString& domain, const QStringList& scriptHashes) {
  QString scriptSources = QStringLiteral("'self' 'wasm-unsafe-eval'");
  for (const QString& hash : scriptHashes) scriptSources += u' ' + hash;
  const QString webOrigin = QStringLiteral("https://web.") + domain;
  // base-uri, form-action and frame-ancestors do not fall back to default-src, so leaving one out
  // would lift that restriction entirely.
  const QStringList directives{
      QStringLiteral("default-src 'self'"),
      QStringLiteral("script-src ") + scriptSources,
      QStringLiteral("style-src 'self'"),
      QStringLiteral("img-src 'self' blob: data: ") + webOrigin,
      QStringLiteral("media-src 'self' blob:"),
      QStringLiteral("font-src 'self'"),
      // The command channel is in-process (QWebChannel), so it needs no origin here.
      QStringLiteral("connect-src 'self'"),
      QStringLiteral("worker-src 'self'"),
      QStringLiteral("object-src 'none'"),
      QStringLiteral("base-uri 'none'"),
      QStringLiteral("form-action 'none'"),
      QStringLiteral("frame-ancestors 'none'"),
      QStringLiteral("frame-src 'none'"),
  };
  return directives.join(QStringLiteral("; "));
}

QByteArray withPolicyMeta(const QByteArray& html, const QString& policy) {
  // Escaping keeps a double quote in the policy from ending the attribute; the HTML parser turns
  // it back.
  const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                          policy.toHtmlEscaped().toUtf8() + "\">";
  // Whitespace or ">" must follow the name, so "<header>" does not match.
  static const QRegularExpression head(QStringLiteral("<head(\\s[^>]*)?>"), QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = head.match(QString::fromLatin1(html));
  QByteArray out = html;
  if (match.hasMatch()) {
    out.insert(match.capturedEnd(), meta);
  } else {
    out.prepend("<head>" + meta + "</head>");
  }
  return out;
}

}  // namespace nalvek::assets
