/*
 * Carries out HTTP requests and reports each under its caller's id. fetch checks the request with
 * parse and the URL with scope_, then records the reply in pending_; from there the reply's
 * signals drive sendHead, the body chunks and finish. A normal request yields head, then data,
 * then done, while a refused one yields done alone. sendHead and finish do nothing once the id has
 * left pending_, and abandonAll ends requests without any signal.
 */
#include "net/http_facility.h"

#include "net/http_syntax.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace nalvek::net {
namespace {

// Set by the network stack itself; a page must not steer them.
bool isManagedHeader(const QByteArray& name) {
  static const QList<QByteArray> kManaged{"host", "content-length", "connection", "transfer-encoding", "cookie"};
  return kManaged.contains(name.toLower());
}

// An error that only reports the HTTP status; the response itself is complete.
// Qt files a 400 answer under its protocol errors, the other 4xx and 5xx under content and server errors.
bool isStatusOnly(QNetworkReply::NetworkError error) {
  return error == QNetworkReply::ProtocolInvalidOperationError ||
         (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
         (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// When error is not empty, the other fields may be only partly filled and must not be used.
struct ParsedRequest {
  QString error;
  QByteArray method;
  QString url;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
};

ParsedRequest parse(const QJsonObject& request) {
  ParsedRequest parsed;
  const QJsonValue method = request.value(QStringLiteral("method"));
  const QJsonValue url = request.value(QStringLiteral("url"));
  const QJsonValue headers = request.value(QStringLiteral("headers"));
  const QJsonValue body = request.value(QStringLiteral("body"));
  if (!method.isString() || method.toString().isEmpty() || !url.isString()) {
    parsed.error = QStringLiteral("bad request: method and url must be strings");
    return parsed;
  }
  parsed.method = method.toString().toUtf8();
  if (!isHttpToken(parsed.method)) {
    parsed.error = QStringLiteral("bad request: method must be an HTTP token");
    return parsed;
  }
  parsed.url = url.toString();
  if (!headers.isUndefined() && !headers.isNull()) {
    if (!headers.isArray()) {
      parsed.error = QStringLiteral("bad request: headers must be [name, value] pairs");
      return parsed;
    }
    for (const auto& pair : headers.toArray()) {
      // An entry that is no array becomes an empty one here, so the size test rejects it too.
      const QJsonArray entry = pair.toArray();
      if (entry.size() != 2 || !entry[0].isString() || !entry[1].isString()) {
        parsed.error = QStringLiteral("bad request: headers must be [name, value] pairs");
        return parsed;
      }
      const QByteArray name = entry[0].toString().toUtf8();
      const QByteArray value = entry[1].toString().toUtf8();
      if (!isHttpToken(name) || !isHeaderValue(value)) {
        parsed.error = QStringLiteral("bad request: header names must be HTTP tokens and values one line");
        return parsed;
      }
      parsed.headers.append({name, value});
    }
  }
  if (!body.isUndefined() && !body.isNull()) {
    const auto decoded =
        QByteArray::fromBase64Encoding(body.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A number as body reads as an empty string, which decodes without error, so only isString
    // catches it. A character outside Latin-1 becomes a question mark, which is not base64.
    if (!body.isString() || !decoded) {
      parsed.error = QStringLiteral("bad request: body must be base64 or null");
      return parsed;
    }
    parsed.body = *decoded;
  }
  return parsed;
}

}  // namespace

HttpFacility::HttpFacility(UrlScope scope, QObject* parent) : QObject(parent), scope_(std::move(scope)) {}

void HttpFacility::fetch(double id, const QJsonObject& request) {
  // Inserting under a used id would overwrite the running entry, and cancel and abandonAll would
  // lose its reply.
  if (pending_.contains(id)) {
    emit done(id, QStringLiteral("bad request: id already in use"));
    return;
  }
  const ParsedRequest parsed = parse(request);
  if (!parsed.error.isEmpty()) {
    emit done(id, parsed.error);
    return;
  }
  // StrictMode leaves a malformed URL invalid instead of repairing it, and the scope check refuses
  // invalid URLs.
  const QUrl url(parsed.url, QUrl::StrictMode);
  if (!scope_.allowsHttp(url)) {
    emit done(id, UrlScope::refusal(parsed.url));
    return;
  }

  QNetworkRequest networkRequest(url);
  for (const auto& [name, value] : parsed.headers) {
    // Managed names are dropped without an error. A name given twice keeps its last value, since
    // setRawHeader overwrites.
    if (!isManagedHeader(name)) networkRequest.setRawHeader(name, value);
  }
  networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  // The page sends no cookies and keeps none; sessions ride on bearer tokens.
  networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

  // Only GET and HEAD, matched in upper case, go out with no body at all; a POST with a null body
  // still passes empty data.
  QNetworkReply* reply = parsed.body.isEmpty() && (parsed.method == "GET" || parsed.method == "HEAD")
                             ? network_.sendCustomRequest(networkRequest, parsed.method)
                             : network_.sendCustomRequest(networkRequest, parsed.method, parsed.body);
  pending_.insert(id, Pending{reply});

  // A redirect may only stay inside the scope.
  connect(reply, &QNetworkReply::redirected, this, [this, id, reply](const QUrl& target) {
    if (scope_.allowsHttp(target)) {
      emit reply->redirectAllowed();
      return;
    }
    // Removing the entry and cutting the signals before abort keeps the finished signal it raises
    // from reporting this id again, so the refusal is the only done.
    pending_.remove(id);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    emit done(id, UrlScope::refusal(target.toString()));
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, id, reply] {
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) sendHead(id);
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, id, reply] {
    // Ahead of the chunk, so that the status is reported before the body bytes it belongs to.
    sendHead(id);
    const QByteArray chunk = reply->readAll();
    if (!chunk.isEmpty()) emit data(id, QString::fromLatin1(chunk.toBase64()));
  });
  connect(reply, &QNetworkReply::finished, this, [this, id] { finish(id); });
}

void HttpFacility::cancel(double id) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;
  // Set before abort, because finish runs inside that call and reads the flag.
  found->cancelled = true;
  found->reply->abort();  // finished follows at once and reports "aborted"
}

void HttpFacility::abandonAll() {
  for (const Pending& pending : std::as_const(pending_)) {
    // Cut off first: finish would otherwise run inside abort and remove entries from the hash this
    // loop walks.
    pending.reply->disconnect(this);
    pending.reply->abort();
    pending.reply->deleteLater();
  }
  pending_.clear();
}

void HttpFacility::sendHead(double id) {
  const auto found = pending_.find(id);
  // Three places call this, and headSent lets only one head out per request.
  if (found == pending_.end() || found->headSent) return;
  QNetworkReply* reply = found->reply;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;
  found->headSent = true;
  QJsonArray headers;
  for (const auto& [name, value] : reply->rawHeaderPairs()) {
    headers.append(QJsonArray{QString::fromLatin1(name), QString::fromUtf8(value)});
  }
  emit head(id, status.toInt(), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), headers);
}

void HttpFacility::finish(double id) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;
  QNetworkReply* reply = found->reply;
  const bool cancelled = found->cancelled;
  if (!cancelled) {
    sendHead(id);
    const QByteArray rest = reply->readAll();
    if (!rest.isEmpty()) emit data(id, QString::fromLatin1(rest.toBase64()));
  }
  // Looked up afresh, because sendHead may have just set the flag and slots run by the signals
  // above may have changed the hash, which can invalidate found.
  const bool headSent = pending_.value(id).headSent;
  pending_.remove(id);
  reply->deleteLater();

  // A 404 whose head went out ends with null, as the page already has the status; a refused
  // connection has no head and ends with Qt's error text.
  const QNetworkReply::NetworkError error = reply->error();
  if (cancelled) {
    emit done(id, QStringLiteral("aborted"));
  } else if (error == QNetworkReply::NoError || (headSent && isStatusOnly(error))) {
    emit done(id, QJsonValue::Null);
  } else {
    emit done(id, reply->errorString());
  }
}

}  // namespace nalvek::net
