#include "net/url_scope.h"

namespace nalvek::net {

UrlScope::UrlScope(QUrl apiOrigin) : host_(apiOrigin.host()), port_(apiOrigin.port(443)) {}

bool UrlScope::allows(const QUrl& url, const QString& scheme) const {
  // Same host and port as the API origin, and no user info that could change where it goes.
  return url.isValid() && !host_.isEmpty() && url.scheme() == scheme && url.host() == host_ &&
         url.port(443) == port_ && url.userInfo().isEmpty();
}

}  // namespace nalvek::net
