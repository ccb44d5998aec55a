/*
 * Registers the client's URL scheme and answers its requests from the table of embedded files. A
 * request passes the method and host check, its path is resolved to a table entry, and the entry
 * is decompressed in full and handed to the engine through a buffer. Each failure ends the job
 * with its own error code.
 */
#include "assets/app_scheme.h"

#include "assets/embedded_files.h"

#include <brotli/decode.h>

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace nalvek::assets {
namespace {

const EmbeddedFile* lookUp(const QString& path) {
  const QByteArray utf8 = path.toUtf8();
  return findEmbeddedFile(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// The embedded file a request path names, or nullptr.
const EmbeddedFile* resolve(QString path) {
  if (path.isEmpty()) path = QStringLiteral("/");
  if (path.endsWith(u'/')) return lookUp(path + QStringLiteral("index.html"));
  // The exact name wins: "/about" becomes "/about/index.html" only when no file is called
  // "/about".
  if (const EmbeddedFile* file = lookUp(path)) return file;
  return lookUp(path + QStringLiteral("/index.html"));
}

QByteArray decompress(const EmbeddedFile& file) {
  QByteArray raw(static_cast<qsizetype>(file.rawSize), Qt::Uninitialized);
  // In and out value: the decoder takes it as the room available and leaves the number of bytes
  // written, so a stream shorter than rawSize is caught below too.
  size_t size = file.rawSize;
  if (BrotliDecoderDecompress(file.size, file.data, &size, reinterpret_cast<uint8_t*>(raw.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.rawSize) {
    // Empty means failure, but a file with rawSize 0 also yields an empty array; the caller
    // therefore compares sizes instead of testing for emptiness.
    return {};
  }
  return raw;
}

}  // namespace

void registerAppScheme() {
  QWebEngineUrlScheme scheme(kAppScheme.toLatin1());
  // Host syntax gives these URLs a host but no port or user information.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != kAppHost) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // Qt 6.4 cannot set a status code here: unknown paths get the not-found page's content.
  const EmbeddedFile* file = resolve(url.path());
  if (!file) file = lookUp(QStringLiteral("/404.html"));
  if (!file) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const QByteArray body = decompress(*file);
  if (body.size() != static_cast<qsizetype>(file->rawSize)) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  // Where the engine allows response headers, the policy also travels as one.
  if (!file->contentSecurityPolicy.empty()) {
    job->setAdditionalResponseHeaders(
        {{"Content-Security-Policy", QByteArray(file->contentSecurityPolicy.data(),
                                                static_cast<qsizetype>(file->contentSecurityPolicy.size()))}});
  }
#endif
  // The engine reads the buffer after this method has returned, so the buffer belongs to the job
  // and goes with it.
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray(file->mimeType.data(), static_cast<qsizetype>(file->mimeType.size())), buffer);
}

}  // namespace nalvek::assets
