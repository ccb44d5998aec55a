#include "shell/web_page.h"

#include <QDesktopServices>
#include <QWebEngineSettings>

namespace nalvek::shell {
namespace {

// Stands in for a window the page asked to open: its first navigation is decided by the policy
// (usually handed to the browser) and the stand-in goes away; no second window ever appears.
class NewWindowCatcher : public QWebEnginePage {
 public:
  NewWindowCatcher(WebPage& owner) : QWebEnginePage(owner.profile(), &owner), owner_(owner) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    owner_.apply(url);
    deleteLater();
    return false;
  }

 private:
  WebPage& owner_;
};

}  // namespace

WebPage::WebPage(QWebEngineProfile* profile, NavigationRules rules, DeepLinkHandler onDeepLink, QObject* parent)
    : QWebEnginePage(profile, parent), rules_(std::move(rules)), onDeepLink_(std::move(onDeepLink)) {
  // Message sounds play without a click first; copying a message's text works from script.
  settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);

  // Voice notes record from the microphone; only the embedded client may ask, nothing else is granted.
  connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
    const bool own = origin.scheme() == rules_.appScheme && origin.host() == rules_.appHost;
    setFeaturePermission(origin, feature,
                         own && feature == MediaAudioCapture ? PermissionGrantedByUser : PermissionDeniedByUser);
  });
}

bool WebPage::apply(const QUrl& url) {
  const NavigationDecision decision = decideNavigation(url, rules_);
  switch (decision.action) {
    case NavigationDecision::Action::Allow:
      return true;
    case NavigationDecision::Action::DeepLink:
      onDeepLink_(decision.deepLink);
      return false;
    case NavigationDecision::Action::OpenExternally:
      QDesktopServices::openUrl(url);
      return false;
    case NavigationDecision::Action::Refuse:
      return false;
  }
  return false;
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  // Frames are refused by the page policy (frame-src 'none'); only the main frame navigates.
  if (!isMainFrame || !apply(url)) return false;
  emit documentReplaced();
  return true;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) { return new NewWindowCatcher(*this); }

}  // namespace nalvek::shell
