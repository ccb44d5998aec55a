#pragma once
// What the web view may navigate to. Only the embedded client stays inside; profile links of the
// web origin become deep links; web and mail links go to the user's own programs.
#include <QString>
#include <QUrl>

namespace nalvek::shell {

struct NavigationRules {
  QString appScheme;  // scheme of the embedded files
  QString appHost;    // host name they are served under
  QString domain;     // service domain from the brand record; empty matches no host
};

struct NavigationDecision {
  enum class Action { Allow, DeepLink, OpenExternally, Refuse };
  Action action = Action::Refuse;
  QString deepLink;  // for DeepLink: the nalvek:// URL to hand to the deep-link handler
};

NavigationDecision decideNavigation(const QUrl& url, const NavigationRules& rules);

}  // namespace nalvek::shell
