#pragma once
// Deep links: nalvek:// and corvane:// URLs that open a conversation with a user name.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace nalvek::shell {

bool isDeepLinkScheme(const QString& scheme);

// Whether text is a URL, read as a browser does ("corvane://@@alice" has the user name "@").
bool parsesAsUrl(const QString& text);

// The first argument that parses as a URL of one of the two schemes, in order.
std::optional<QString> firstDeepLink(const QStringList& arguments);

// The user name a deep link names, when it is a valid handle (3 to 32 of ASCII letters, digits
// and "_"). Text = host + path of the link, with "/" trimmed at both ends and "@" at the start.
// Read from the link's own text, so the name keeps its case.
std::optional<QString> deepLinkHandle(const QString& link);

// Where the window goes for a handle: "/chats/#with=<handle>" resolved against the current URL.
QUrl chatWithUrl(const QUrl& current, const QString& handle);

}  // namespace nalvek::shell
