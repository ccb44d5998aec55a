/*
 * Character tests without state, which both facilities run on page input before it enters a
 * request.
 */
#include "net/http_syntax.h"

#include <algorithm>

namespace nalvek::net {

bool isHttpToken(const QByteArray& text) {
  static const QByteArray kSymbols = "!#$%&'*+-.^_`|~";
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kSymbols.contains(c);
         });
}

bool isHeaderValue(const QByteArray& text) {
  // An empty value passes, since none_of holds for an empty range.
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace nalvek::net
