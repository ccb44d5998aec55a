/*
 * Serves scripted HTTP answers to the updater's tests over loopback sockets. Each connection
 * collects bytes until the request header is complete, then respond() counts the hit, notes the
 * Accept header and plays the Answer stored for that path. The body goes out in pieces, cut short
 * or without end, as the script asks. Everything runs from socket and timer signals, so the thread
 * that owns the server needs a running event loop.
 */
#include "http_test_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace nalvek::update::testing {

namespace {

QByteArray reason(int status)
{
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

HttpTestServer::HttpTestServer()
{
    // No port is given, so the system picks a free one, and origin() reads it back.
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
}

QString HttpTestServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void HttpTestServer::answer(const QString& path, const Answer& answer)
{
    answers_.insert(path, answer);
}

void HttpTestServer::onConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (auto* socket = server_.nextPendingConnection()) {
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
            // The header can arrive in several reads, which the shared buffer joins. Once it is
            // complete, later data is ignored, so a connection gets one answer.
            if (request->contains("\r\n\r\n")) return;
            *request += socket->readAll();
            if (request->contains("\r\n\r\n")) respond(socket, *request);
        });
    }
}

void HttpTestServer::respond(QTcpSocket* socket, const QByteArray& request)
{
    QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QString path = QString::fromLatin1(requestLine.value(1));
    hits_[path] += 1;
    for (const auto& line : lines.mid(1)) {
        if (line.toLower().startsWith("accept:")) accept_[path] = line.mid(7).trimmed();
    }

    // A path without a script gets a 404 that is sent whole and then closed.
    Answer answer = answers_.value(path, Answer{404, "no such path", 1, 0, true, -1});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " " + reason(answer.status) + "\r\nConnection: close\r\n";
    if (answer.status != 204) {
        head += "Content-Type: application/octet-stream\r\n";
        // The announced length is that of the full body even when closeAfter cuts it, which is how
        // a client can notice the broken download. Without a length, the close marks the end.
        if (answer.announceLength) head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    }
    socket->write(head + "\r\n");

    if (answer.endless) return sendEndlessly(socket, answer.body);

    QByteArray body = answer.status == 204 ? QByteArray() : answer.body;
    bool cut = answer.closeAfter >= 0;
    if (cut) body = body.left(answer.closeAfter);
    int pieces = std::max(1, answer.pieces);
    // Rounds up so that the pieces cover the whole body: 10 bytes in 3 pieces gives (10 + 2) / 3 =
    // 4, sent as 4, 4 and 2. Pieces beyond the end are empty, but the last one still closes the
    // connection.
    qsizetype pieceSize = (body.size() + pieces - 1) / pieces;
    // The client may leave before a delayed piece is due. The guard turns null when the socket is
    // deleted, so the send then does nothing.
    QPointer<QTcpSocket> guarded(socket);
    for (int i = 0; i < pieces; ++i) {
        QByteArray piece = body.mid(i * pieceSize, pieceSize);
        bool last = i == pieces - 1;
        auto send = [guarded, piece, last] {
            if (!guarded) return;
            guarded->write(piece);
            if (last) guarded->disconnectFromHost();
        };
        if (answer.pieceDelayMs == 0)
            send();
        else
            QTimer::singleShot(i * answer.pieceDelayMs, guarded, send);
    }
}

void HttpTestServer::sendEndlessly(QTcpSocket* socket, const QByteArray& start)
{
    socket->write(start);
    // The timer belongs to the socket and ends with it when the client disconnects.
    auto* more = new QTimer(socket);
    connect(more, &QTimer::timeout, socket, [socket] {
        // Only as fast as the client reads, so the filler does not pile up here.
        if (socket->bytesToWrite() < 1024 * 1024) socket->write(QByteArray(64 * 1024, 'x'));
    });
    more->start(5);
}

}  // namespace nalvek::update::testing
