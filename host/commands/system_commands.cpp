/*
 * Registers the commands that reach the desktop: notifications, links, autostart, and the two
 * start-up values. Handlers decode their arguments, call the platform layer or Qt, and turn the
 * result into an answer, with a failure's text passed on to the page. They run on the thread that
 * dispatches them; notify answers later, through a callback.
 */
#include "commands/system_commands.h"

#include "commands/args.h"

#include <QDesktopServices>

namespace nalvek::commands {
namespace {

constexpr qsizetype kTitleCharacters = 120;
constexpr qsizetype kBodyCharacters = 300;

// The first count Unicode scalar values.
QString firstCharacters(const QString& text, qsizetype count) {
  // One entry per code point, so the cut cannot split a surrogate pair: a title of 121 emoji, 242
  // UTF-16 units, keeps 120 of them, 240 units.
  const auto scalars = text.toUcs4();
  if (scalars.size() <= count) return text;
  // toUcs4() yields uint elements while fromUcs4() takes char32_t, hence the cast.
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()), count);
}

// A set Failure holds the error text; an empty one means success.
Outcome fromFailure(const platform::Failure& failure) {
  return failure ? Outcome::error(*failure) : Outcome::value();
}

}  // namespace

void registerSystemCommands(Dispatcher& dispatcher, const SystemInfo& info, const platform::Autostart& autostart,
                            QSystemTrayIcon& trayIcon) {
  dispatcher.add(QStringLiteral("notify"), [&trayIcon](const Call& call, Respond respond) {
    Args args(QStringLiteral("notify"), call.args);
    const auto title = args.string(QStringLiteral("title"));
    // Two layers: the outer optional is empty when decoding failed, the inner one when the page
    // gave no body. The body is read only after a good title, so args.error() tells of the first
    // problem.
    const auto body = title ? args.optionalString(QStringLiteral("body")) : std::nullopt;
    if (!title || !body) return respond(Outcome::error(args.error()));
    std::optional<QString> shownBody;
    // An empty body is treated like a missing one.
    if (*body && !(*body)->isEmpty()) shownBody = firstCharacters(**body, kBodyCharacters);
    platform::showNotification(trayIcon, firstCharacters(*title, kTitleCharacters), shownBody,
                               [respond](platform::Failure failure) { respond(fromFailure(failure)); });
  });
  // The system does not tell whether it lets this program show notifications.
  dispatcher.add(QStringLiteral("notify_allowed"), [](const Call&, Respond respond) { respond(Outcome::value()); });
  dispatcher.add(QStringLiteral("open_notify_settings"), [](const Call&, Respond respond) {
    respond(fromFailure(platform::openNotificationSettings()));
  });
  // Decoded for its errors; this platform shows no badge.
  dispatcher.add(QStringLiteral("set_badge"), [](const Call& call, Respond respond) {
    Args args(QStringLiteral("set_badge"), call.args);
    if (!args.integer(QStringLiteral("count"))) return respond(Outcome::error(args.error()));
    respond(Outcome::value());
  });
  dispatcher.add(QStringLiteral("open_url"), [](const Call& call, Respond respond) {
    Args args(QStringLiteral("open_url"), call.args);
    const auto text = args.string(QStringLiteral("url"));
    if (!text) return respond(Outcome::error(args.error()));
    // Only what a browser or mail program handles; never files or other programs' schemes.
    const QUrl url(*text, QUrl::StrictMode);
    // QUrl lower-cases the scheme, so "HTTPS:" passes the comparison below, while "file:" is
    // refused.
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != u"https" && scheme != u"http" && scheme != u"mailto")) {
      return respond(Outcome::error(QStringLiteral("url not allowed: ") + *text));
    }
    // True means the system took the request; the program that handles the link may still fail.
    if (!QDesktopServices::openUrl(url)) return respond(Outcome::error(QStringLiteral("cannot open ") + *text));
    respond(Outcome::value());
  });
  // The version here and the origin below are copied, so info may go after registration; autostart
  // and trayIcon are held by reference and must stay.
  dispatcher.add(QStringLiteral("app_version"), [version = info.appVersion](const Call&, Respond respond) {
    respond(Outcome::value(version));
  });
  dispatcher.add(QStringLiteral("api_origin"), [origin = info.apiOrigin](const Call&, Respond respond) {
    respond(Outcome::value(origin.toString(QUrl::FullyEncoded | QUrl::StripTrailingSlash)));
  });
  // Asked afresh on each call, so a change made outside this program can show up.
  dispatcher.add(QStringLiteral("autostart_is_enabled"), [&autostart](const Call&, Respond respond) {
    respond(Outcome::value(autostart.isEnabled()));
  });
  dispatcher.add(QStringLiteral("autostart_enable"), [&autostart](const Call&, Respond respond) {
    respond(fromFailure(autostart.enable()));
  });
  dispatcher.add(QStringLiteral("autostart_disable"), [&autostart](const Call&, Respond respond) {
    respond(fromFailure(autostart.disable()));
  });
}

}  // namespace nalvek::commands
