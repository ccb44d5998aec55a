#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace nalvek::update::testing {

// One scripted answer.
struct Answer {
    int status = 200;
    QByteArray body;
    int pieces = 1;        // the body is sent in this many writes
    int pieceDelayMs = 0;  // pause before each write after the first
    bool announceLength = true;
    qsizetype closeAfter = -1;  // close the connection after this many body bytes (a cut download)
    bool endless = false;       // after the body, go on sending filler until the client goes away
};

// A small HTTP/1.1 server on the loopback interface answering GET requests from a script.
class HttpTestServer : public QObject {
public:
    HttpTestServer();

    QString origin() const;
    void answer(const QString& path, const Answer& answer);

    int hits(const QString& path) const { return hits_.value(path); }
    QByteArray lastAcceptHeader(const QString& path) const { return accept_.value(path); }

private:
    void onConnection();
    void respond(class QTcpSocket* socket, const QByteArray& request);
    void sendEndlessly(class QTcpSocket* socket, const QByteArray& start);

    QTcpServer server_;
    QHash<QString, Answer> answers_;
    QHash<QString, int> hits_;
    QHash<QString, QByteArray> accept_;
};

}  // namespace nalvek::update::testing
