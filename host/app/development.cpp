/*
 * Reads start-up overrides from environment variables and can widen the process's default TLS
 * trust. The origin is checked before it is stored; the CA path, profile and save path pass
 * through as read, so judging them is left to the caller.
 */
#include "app/development.h"

#include <QHostAddress>
#include <QSslConfiguration>

#include <cstdio>

namespace nalvek::app {
namespace {

bool isLoopbackOrigin(const QUrl& url) {
  const QString host = url.host();
  const bool loopbackHost = host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
  return url.isValid() && url.scheme() == QLatin1String("https") && loopbackHost && url.userInfo().isEmpty() &&
         (url.path().isEmpty() || url.path() == QLatin1String("/")) && !url.hasQuery() && !url.hasFragment();
}

}  // namespace

DevelopmentSettings readDevelopmentSettings() {
  DevelopmentSettings settings;
  const QString origin = qEnvironmentVariable("NALVEK_DEV_API_ORIGIN");
  if (!origin.isEmpty()) {
    const QUrl url(origin, QUrl::StrictMode);
    if (isLoopbackOrigin(url)) {
      settings.apiOrigin = url.adjusted(QUrl::StripTrailingSlash | QUrl::RemovePath);
    } else {
      std::fprintf(stderr, "nalvek: NALVEK_DEV_API_ORIGIN ignored: not a loopback HTTPS origin\n");
    }
  }
  settings.caFile = qEnvironmentVariable("NALVEK_DEV_CA_FILE");
  settings.profile = qEnvironmentVariable("NALVEK_DEV_PROFILE");
  // Tests for set rather than non-empty: a variable set to nothing still gives savePath a value,
  // and main then replaces the dialog.
  if (qEnvironmentVariableIsSet("NALVEK_TEST_SAVE_PATH")) {
    settings.savePath = qEnvironmentVariable("NALVEK_TEST_SAVE_PATH");
  }
  return settings;
}

bool trustExtraCa(const QString& file) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  if (!configuration.addCaCertificates(file, QSsl::Pem)) return false;
  // The configuration above is a copy, so the added CA counts only once it is set back as the
  // default.
  QSslConfiguration::setDefaultConfiguration(configuration);
  return true;
}

}  // namespace nalvek::app
