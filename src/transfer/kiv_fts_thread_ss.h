#pragma once

#include "kiv_object.h"
#include "kiv_ssl_socket.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QFile;

// Runs one file transfer at a time on the caller's thread: decodes the gateway's port code,
// gives each transfer a fresh KivSslSocket and turns its outcome into a log line or into error
// 71 (group 5, level 5) on this object's record, which is then left for the caller to read.
//
// A transfer that ends incomplete without the socket's Finished(false) saying so (the connection
// or the handshake failed, a bound of its deadlines passed, a download closed before any data)
// is a failure too, recorded with a line that says which.
class KivFtsThreadSs : public QObject, public KivObject
{
    Q_OBJECT

public:
    static constexpr int kErrorCode = 71;

    // Connects to host; deadlines bound each transfer (KivSslSocket).
    KivFtsThreadSs(const QString &host, const KivTransferDeadlines &deadlines);
    ~KivFtsThreadSs() override;

    // portCode is the gateway's: three times the TCP port plus the low 32 bits of userId.
    // expected: what the release says of the file; *downloaded (when given): what the
    // download made of it (KivSslSocket::Downloaded).
    void Download(QFile *file, QString fileName, qint64 userId, int portCode,
                  const QString &ticket, const KivExpectedFile &expected = {},
                  KivDownloadedFile *downloaded = nullptr);
    void UploadFile(QFile *file, QString fileName, qint64 userId, int portCode,
                    const QString &ticket);
    void UploadData(const QByteArray &contents, QString fileName, qint64 userId, int portCode,
                    const QString &ticket);

    // The TCP port that portCode stands for, in 32-bit arithmetic, the quotient truncated.
    static int DecodePort(int portCode, qint64 userId);

public slots:
    void onTransferFinished(bool success);

private:
    // Replaces the socket of the last transfer, stores the transfer's arguments, decodes the
    // port and announces the connection.
    void Prepare(QString fileName, qint64 userId, int portCode, const QString &ticket);
    void RecordUnreportedFailure();

    std::unique_ptr<KivSslSocket> m_ssl_socket;
    QString m_host;
    int m_port = -1;
    QFile *m_file = nullptr;
    QByteArray m_contents;
    QString m_file_name;
    qint64 m_user_id = 0;
    QString m_ticket;
    bool m_is_download = true;
    KivTransferDeadlines m_deadlines;
};
