/*
 * Carries one save from the page's call to the disk. The handler decodes the body and cleans the
 * name, the chooser answers with a path, and a pool worker writes the file and marks its origin.
 * The page gets true once the file is saved, false when the user cancels, and an error text for a
 * bad body or a failed write.
 */
#include "commands/downloads.h"

#include "commands/download_name.h"
#include "platform/platform.h"

#include <QSaveFile>

namespace nalvek::commands {
namespace {

std::optional<QByteArray> decodeBody(const QJsonValue& args) {
  if (!args.isString()) return std::nullopt;
  // With this option a character outside the base64 alphabet fails the decoding instead of being
  // skipped, so a damaged body is not saved.
  const auto decoded =
      QByteArray::fromBase64Encoding(args.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// Replaces any existing file; a failure leaves the old content in place.
std::optional<QString> writeFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  // QSaveFile writes to a temporary file and commit() renames it over the target; leaving before
  // commit() discards the temporary file.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    return file.errorString();
  }
  return std::nullopt;
}

}  // namespace

void registerDownloadCommand(Dispatcher& dispatcher, ChooseSavePath choose, QThreadPool& pool, QUrl origin) {
  dispatcher.add(QStringLiteral("save_download"), [choose = std::move(choose), &pool, origin](const Call& call,
                                                                                           Respond respond) {
    const auto bytes = decodeBody(call.args);
    if (!bytes) return respond(Outcome::error(QStringLiteral("bad body")));
    // Looked up in lower case because PageChannelMembers::call() lower-cases header names as it
    // stores them.
    const auto header = call.headers.constFind(QStringLiteral("x-name"));
    const QString name =
        cleanDownloadName(header == call.headers.constEnd() ? std::nullopt : std::optional<QString>(*header));
    choose(name, [&pool, origin, respond, bytes = *bytes](std::optional<QString> path) {
      if (!path) return respond(Outcome::value(false));
      pool.start([origin, respond, bytes, path = *path] {
        if (const auto failure = writeFile(path, bytes)) return respond(Outcome::error(*failure));
        // Marked only after commit(), when the file exists under its final path.
        platform::markDownloaded(path, origin);
        respond(Outcome::value(true));
      });
    });
  });
}

}  // namespace nalvek::commands
