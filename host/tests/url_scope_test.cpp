/*
 * Checks which URLs may be requested, given one API origin: HTTPS for requests and WSS for web
 * sockets, each with the origin's host and port. Every URL in the table is put to both questions.
 */
#include "net/url_scope.h"

#include <gtest/gtest.h>

using nalvek::net::UrlScope;

TEST(UrlScope, AllowsOnlyTheApiOrigin) {
  const UrlScope scope(QUrl("https://api.nalvek.com"));
  struct Case {
    const char* url;
    bool http;
    bool ws;
  };
  // An explicit :443 equals the default port and the host ignores case, but a user name in front
  // of the host is refused.
  for (const Case& c : {
           Case{"https://api.nalvek.com/v1/session", true, false},
           Case{"https://api.nalvek.com:443/v1/x", true, false},
           Case{"https://API.nalvek.com/v1/x", true, false},
           Case{"wss://api.nalvek.com/v1/realtime", false, true},
           Case{"http://api.nalvek.com/v1/x", false, false},
           Case{"ws://api.nalvek.com/v1/realtime", false, false},
           Case{"https://api.nalvek.com:8443/v1/x", false, false},
           Case{"https://web.nalvek.com/", false, false},
           Case{"https://api.nalvek.com.evil.test/", false, false},
           Case{"https://user@api.nalvek.com/", false, false},
           Case{"not a url", false, false},
       }) {
    EXPECT_EQ(scope.allowsHttp(QUrl(c.url)), c.http) << c.url;
    EXPECT_EQ(scope.allowsWebSocket(QUrl(c.url)), c.ws) << c.url;
  }
}

TEST(UrlScope, LoopbackOriginKeepsItsPort) {
  const UrlScope scope(QUrl("https://127.0.0.1:8443"));
  EXPECT_TRUE(scope.allowsHttp(QUrl("https://127.0.0.1:8443/v1/x")));
  EXPECT_TRUE(scope.allowsWebSocket(QUrl("wss://127.0.0.1:8443/v1/realtime")));
  EXPECT_FALSE(scope.allowsHttp(QUrl("https://127.0.0.1:9000/v1/x")));
  // Without a port the URL means 443, which differs from 8443.
  EXPECT_FALSE(scope.allowsHttp(QUrl("https://127.0.0.1/v1/x")));
}

TEST(UrlScope, EmptyOriginAllowsNothing) {
  const UrlScope scope{QUrl()};
  EXPECT_FALSE(scope.allowsHttp(QUrl("https:///x")));
}
