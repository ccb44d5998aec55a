#pragma once
// What the page may put into a request line or header: an HTTP token for methods and header
// names, and values without line breaks, so nothing it sends can add lines to the request.
#include <QByteArray>

namespace nalvek::net {

bool isHttpToken(const QByteArray& text);
bool isHeaderValue(const QByteArray& text);

}  // namespace nalvek::net
