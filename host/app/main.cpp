// The desktop host: one window with the embedded web client, a tray icon, one instance per user.
#include "app/development.h"
#include "app/identity.h"
#include "assets/app_scheme.h"
#include "commands/dispatcher.h"
#include "commands/downloads.h"
#include "commands/host_context.h"
#include "commands/keychain_cache.h"
#include "commands/keychain_service.h"
#include "commands/page_channel.h"
#include "commands/qt_keychain_store.h"
#include "commands/secret_commands.h"
#include "commands/system_commands.h"
#include "net/http_facility.h"
#include "net/url_scope.h"
#include "net/websocket_facility.h"
#include "platform/platform.h"
#include "shell/deep_link.h"
#include "shell/main_window.h"
#include "shell/save_dialog.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/web_page.h"

#if NALVEK_HAS_UPDATE
#include "update/updates.h"
#endif

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QWebChannel>
#include <QWebEngineProfile>

#include <cstdio>
#include <cstring>

using namespace nalvek;

namespace {

QByteArray secureRandomBytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                       reinterpret_cast<quint32*>(bytes.data() + count));
  return bytes;
}

// Switches start at login on the first time only; the marker is written once that succeeded, so a
// user who later turns it off is not overridden and a failure is retried at the next start.
void enableStartAtLoginOnce(const platform::Autostart& autostart) {
  const QString folder = app::dataFolder();
  const QString marker = folder + QStringLiteral("/start-at-login-set");
  if (QFile::exists(marker) || !QDir().mkpath(folder)) return;
  if (const auto failure = autostart.enable()) {
    std::fprintf(stderr, "nalvek: start at login not enabled: %s\n", qPrintable(*failure));
    return;
  }
  QFile file(marker);
  if (file.open(QIODevice::WriteOnly)) file.write("1");
}

// Remote debugging and engine switches are for the test harness of development builds only.
void dropDebuggingSwitches([[maybe_unused]] int& argc, [[maybe_unused]] char** argv) {
#if !NALVEK_DEVELOPMENT
  qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // The engine takes switches from the command line after --webEngineArgs.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--webEngineArgs") == 0) {
      argc = i;
      argv[i] = nullptr;
      break;
    }
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  dropDebuggingSwitches(argc, argv);
  assets::registerAppScheme();
  QCoreApplication::setApplicationName(app::kIdentifier);
  QCoreApplication::setApplicationVersion(app::kVersion);
  QGuiApplication::setDesktopFileName(app::kIdentifier);
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  platform::quitOnEndRequest();
  const QStringList arguments = application.arguments();

  // 1. Single instance first: a second start hands over its arguments and ends.
  shell::SingleInstance instance(app::dataFolder());
  switch (instance.forwardToRunning(arguments)) {
    case shell::SingleInstance::Forward::Delivered:
      return 0;
    case shell::SingleInstance::Forward::Failed:
      std::fprintf(stderr, "nalvek: another instance is running but did not answer\n");
      return 1;
    case shell::SingleInstance::Forward::NoneRunning:
      break;
  }
  if (!instance.listen()) std::fprintf(stderr, "nalvek: cannot listen for a second instance\n");

  QUrl apiOrigin = app::compiledApiOrigin();
  QString keychainService = app::kIdentifier;
#if NALVEK_DEVELOPMENT
  const app::DevelopmentSettings development = app::readDevelopmentSettings();
  if (development.apiOrigin) apiOrigin = *development.apiOrigin;
  if (!development.caFile.isEmpty() && !app::trustExtraCa(development.caFile)) {
    std::fprintf(stderr, "nalvek: NALVEK_DEV_CA_FILE could not be read\n");
  }
  // Refused rather than ignored: the default profile's entries would be used instead.
  const auto profileService = commands::keychainService(app::kIdentifier, development.profile);
  if (!profileService) {
    std::fprintf(stderr, "nalvek: NALVEK_DEV_PROFILE must be 1 to 32 letters, digits, '-' or '_'\n");
    return 1;
  }
  keychainService = *profileService;
#endif

  // 2. State objects, the commands and the facilities of the page.
  commands::Dispatcher dispatcher;
  commands::QtKeychainStore store(keychainService);
  commands::KeychainCache keychainCache(store, secureRandomBytes);
  QThreadPool workers;
  workers.setMaxThreadCount(4);
  const platform::Autostart autostart(QCoreApplication::applicationFilePath(), {app::kHiddenArgument});
  const net::UrlScope scope(apiOrigin);
  net::HttpFacility http(scope);
  net::WebSocketFacility sockets(scope);
  commands::PageChannel channel(dispatcher, http, sockets);
  QWebChannel webChannel;
  webChannel.registerObject(QStringLiteral("host"), &channel);
  // Declared before the window, so the window's page goes before its profile.
  QWebEngineProfile profile(QStringLiteral("main"));
  assets::AppSchemeHandler schemeHandler;
  profile.installUrlSchemeHandler(assets::kAppScheme.toLatin1(), &schemeHandler);
  shell::MainWindow mainWindow;
  commands::ChooseSavePath chooseSavePath = [&mainWindow](const QString& name, auto done) {
    shell::askSavePath(&mainWindow, name, std::move(done));
  };
#if NALVEK_DEVELOPMENT
  if (development.savePath) {
    chooseSavePath = [answer = *development.savePath](const QString&, auto done) {
      done(answer == QLatin1String("cancel") ? std::nullopt : std::optional<QString>(answer));
    };
  }
#endif
  // Made now for the notification command; it enters the notification area in step 4.3.
  shell::Tray tray([&mainWindow] { mainWindow.bringForward(); }, [] { QCoreApplication::exit(0); });

  commands::registerSecretCommands(dispatcher, keychainCache, workers);
  // The credential store answers slowly the first time; the signed-in page's first commands want
  // both entries, so they are read while the window and the page still load.
  workers.start([&keychainCache] {
    try {
      keychainCache.preload();
    } catch (const std::exception&) {
      // the commands meet the same failure and answer it
    }
  });
  commands::registerSystemCommands(dispatcher, {app::kVersion, apiOrigin}, autostart, tray.icon());
  commands::registerDownloadCommand(dispatcher, chooseSavePath, workers, apiOrigin);
#if NALVEK_HAS_UPDATE
  update::registerCommands(commands::HostContext{
      dispatcher, [&channel](const QString& name, const QJsonValue& payload) { channel.sendEvent(name, payload); },
      apiOrigin, app::kVersion});
#endif

  // 4. Window, tray, deep links, start at login.
  const bool hidden = arguments.contains(app::kHiddenArgument);
  shell::WebPage* page = nullptr;
  const auto handleDeepLink = [&mainWindow, &page](const QString& link) {
    mainWindow.bringForward();
    const auto handle = shell::deepLinkHandle(link);
    if (!handle) return;
    const QUrl current = page->url().isEmpty() ? page->requestedUrl() : page->url();
    page->setUrl(shell::chatWithUrl(current, *handle));
  };
  page =
      new shell::WebPage(&profile, {assets::kAppScheme, assets::kAppHost, app::kDomain}, handleDeepLink, &mainWindow);
  page->setWebChannel(&webChannel);
  QObject::connect(page, &shell::WebPage::documentReplaced, &channel, &commands::PageChannel::startDocument);
  mainWindow.setPage(page);
  QObject::connect(&mainWindow, &shell::MainWindow::focusChanged, &channel,
                   [&channel](bool focused) { channel.sendEvent(focused ? "focus" : "blur", QJsonValue()); });
#if NALVEK_DEVELOPMENT
  // Lets tools/run wait for the first page without opening a debugging port.
  QObject::connect(page, &QWebEnginePage::loadFinished, page, [page](bool ok) {
    std::fprintf(stderr, "nalvek: page %s %s\n", ok ? "loaded" : "failed", qPrintable(page->url().toString()));
  });
#endif
  mainWindow.load(assets::appUrl(QStringLiteral("/index.html")));
  if (!hidden) mainWindow.show();

  tray.show();

  QObject::connect(&instance, &shell::SingleInstance::forwarded, &mainWindow,
                   [&mainWindow, &handleDeepLink](const QStringList& forwarded) {
                     if (const auto link = shell::firstDeepLink(forwarded)) {
                       handleDeepLink(*link);
                     } else {
                       mainWindow.bringForward();
                     }
                   });
  if (const auto link = shell::firstDeepLink(arguments.mid(1))) handleDeepLink(*link);

  enableStartAtLoginOnce(autostart);
#if NALVEK_HAS_UPDATE
  update::startBackgroundTask();
#endif
  const int code = application.exec();
  // Commands still running need the event loop for their keychain jobs: give them a moment, and
  // end without tearing down what they use if they do not finish (a restart an installed update
  // arranged still happens).
  const QDeadlineTimer deadline(3000);
  while (!workers.waitForDone(20)) {
    if (deadline.hasExpired()) platform::endProcessNow(code);
    QCoreApplication::processEvents();
  }
  return code;
}
