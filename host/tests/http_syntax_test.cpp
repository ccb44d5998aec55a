/*
 * Checks which bytes may form an HTTP token and a header value, so that text from outside cannot
 * add lines to a request.
 */
#include "net/http_syntax.h"

#include <gtest/gtest.h>

using nalvek::net::isHeaderValue;
using nalvek::net::isHttpToken;

TEST(HttpSyntax, TokensAreMethodsAndHeaderNames) {
  for (const char* good : {"GET", "POST", "PATCH", "x-name", "Content-Type", "M-SEARCH", "a!#$%&'*+-.^_`|~9"}) {
    EXPECT_TRUE(isHttpToken(good)) << good;
  }
  for (const char* bad : {"", "GET /x HTTP/1.1", "GET\r\nHost: evil", "na:me", "a b", "caf\xc3\xa9", "x\ty"}) {
    EXPECT_FALSE(isHttpToken(bad)) << bad;
  }
}

// Unlike a token, a value may be empty and may hold tabs and non-ASCII bytes.
TEST(HttpSyntax, HeaderValuesCannotBreakTheLine) {
  EXPECT_TRUE(isHeaderValue("Bearer abc.def"));
  EXPECT_TRUE(isHeaderValue(""));
  EXPECT_TRUE(isHeaderValue("caf\xc3\xa9\tx"));
  EXPECT_FALSE(isHeaderValue("a\r\nX-Evil: 1"));
  EXPECT_FALSE(isHeaderValue("a\nb"));
  // The explicit length keeps the zero byte; a plain literal would end at "a".
  EXPECT_FALSE(isHeaderValue(QByteArray("a\0b", 3)));
}
