/*
 * Checks the decision made for a URL the page wants to open: load it in the window, turn it into a
 * deep link, pass it to the system or refuse it. The table runs one URL per case against fixed
 * rules, and a separate test covers rules with an empty web domain.
 */
#include "shell/navigation.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using nalvek::shell::decideNavigation;
using nalvek::shell::NavigationRules;
using Action = nalvek::shell::NavigationDecision::Action;

namespace {
// In order: the scheme of the application's own pages, their host, and the domain whose web links
// become deep links.
const NavigationRules kRules{"app", "nalvek.invalid", "nalvek.com"};
}

// An empty deepLink means the decision carries none, and this is checked for every action, not
// just for DeepLink.
struct NavigationCase {
  const char* url;
  Action action;
  const char* deepLink;
};

class Navigation : public testing::TestWithParam<NavigationCase> {};

TEST_P(Navigation, Decides) {
  const auto decision = decideNavigation(QUrl(GetParam().url), kRules);
  EXPECT_EQ(decision.action, GetParam().action) << GetParam().url;
  EXPECT_EQ(decision.deepLink, QString(GetParam().deepLink)) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Navigation,
    testing::Values(NavigationCase{"app://nalvek.invalid/index.html", Action::Allow, ""},
                    NavigationCase{"app://nalvek.invalid/chats/#with=bob", Action::Allow, ""},
                    NavigationCase{"https://nalvek.invalid/", Action::Allow, ""},           // rule 2, no port
                    NavigationCase{"https://nalvek.invalid:8080/", Action::OpenExternally, ""},
                    NavigationCase{"http://nalvek.invalid:8080/", Action::OpenExternally, ""},
                    NavigationCase{"https://web.nalvek.com/@bob/", Action::DeepLink, "nalvek://@bob"},
                    NavigationCase{"https://nalvek.com/@bob", Action::DeepLink, "nalvek://@bob"},
                    NavigationCase{"https://nalvek.com/@@bob", Action::DeepLink, "nalvek://@@bob"},
                    NavigationCase{"https://WEB.nalvek.com/@bob", Action::DeepLink, "nalvek://@bob"},
                    NavigationCase{"https://web.nalvek.com/@b", Action::DeepLink, "nalvek://@b"},  // handler shows only
                    NavigationCase{"https://web.nalvek.com/@", Action::DeepLink, "nalvek://@"},  // just "/@" still counts
                    NavigationCase{"https://web.nalvek.com/docs/", Action::OpenExternally, ""},
                    NavigationCase{"http://web.nalvek.com/@bob", Action::OpenExternally, ""},  // only HTTPS
                    NavigationCase{"https://evil.nalvek.com.example/@bob", Action::OpenExternally, ""},
                    NavigationCase{"https://example.org/", Action::OpenExternally, ""},
                    NavigationCase{"mailto:someone@example.org", Action::OpenExternally, ""},
                    NavigationCase{"file:///etc/passwd", Action::Refuse, ""},
                    NavigationCase{"javascript:alert(1)", Action::Refuse, ""},
                    NavigationCase{"data:text/html,hi", Action::Refuse, ""}));

// With an empty domain, putting "web." in front of it gives "web.", which is exactly the host of
// the first URL. An empty domain must therefore switch the rule off instead of being compared.
TEST(NavigationWithoutDomain, WebOriginRuleMatchesNoHost) {
  const NavigationRules noDomain{"app", "nalvek.invalid", ""};
  EXPECT_EQ(decideNavigation(QUrl("https://web./@bob"), noDomain).action, Action::OpenExternally);
  EXPECT_EQ(decideNavigation(QUrl("https://web.nalvek.com/@bob"), noDomain).action, Action::OpenExternally);
}
