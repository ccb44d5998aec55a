/*
 * Sorts a URL into one of four actions by testing the embedded client first, then profile links of
 * the service domain, then schemes meant for other programs. The first match wins, and what
 * matches nothing is refused.
 */
#include "shell/navigation.h"

#include "shell/deep_link.h"

namespace nalvek::shell {

NavigationDecision decideNavigation(const QUrl& url, const NavigationRules& rules) {
  using Action = NavigationDecision::Action;
  const QString scheme = url.scheme();
  if (scheme == rules.appScheme) return {Action::Allow, {}};
  // The test for an empty host keeps an unset appHost from matching URLs without a host, such as
  // "mailto:" ones.
  if (!url.host().isEmpty() && url.host() == rules.appHost && url.port() == -1) return {Action::Allow, {}};

  if (!rules.domain.isEmpty() && scheme == QLatin1String("https")) {
    const QString webHost = QStringLiteral("web.") + rules.domain;
    const QString apexHost = rules.domain;
    if (url.host() == webHost || url.host() == apexHost) {
      QString path = url.path(QUrl::FullyEncoded);
      while (path.endsWith(u'/')) path.chop(1);
      if (path.size() >= 2 && path.startsWith(QLatin1String("/@"))) {
        const QString link = QStringLiteral("nalvek://@") + path.mid(2);
        // A profile path that makes no valid link falls through and opens externally as an
        // ordinary https page.
        if (parsesAsUrl(link)) return {Action::DeepLink, link};
      }
    }
  }

  if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
    return {Action::OpenExternally, {}};
  }
  return {Action::Refuse, {}};
}

}  // namespace nalvek::shell
