#pragma once
// Content security policy of the embedded pages: computed at build time by the embedding tool,
// which also writes it into every HTML page as a meta tag.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace nalvek::assets {

// Bodies of the inline <script> elements of a page (those without a src attribute), in order.
QList<QByteArray> inlineScripts(const QByteArray& html);

// "'sha256-" + standard base64 of SHA-256(script) + "'".
QString scriptHashSource(const QByteArray& script);

// The policy for a page whose inline scripts have the given hash sources.
QString contentSecurityPolicy(const QString& domain, const QStringList& scriptHashes);

// The page with the policy as its first element inside <head> (before any script it governs).
QByteArray withPolicyMeta(const QByteArray& html, const QString& policy);

}  // namespace nalvek::assets
