#pragma once

#include "kiv_object.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QSslSocket>
#include <QString>

class QFile;

// One transfer of one file with the file-transfer server over TLS 1.2 or later.
//
// Wire exchange, after the handshake: the client writes frame 161 (user id, ticket, file name,
// transfer type). Download (type 0): the server sends a 12-byte size field (ASCII decimal digits,
// zero-filled) and exactly that many bytes; the client closes once they are written to the local
// file. Upload (type 1): the client follows the frame with the size field and the bytes, back to
// back, and the server closes. No acknowledgement is read in either direction.
//
// Each operation blocks its caller until the connection has closed, failed, or the wait limit
// has passed; every slot and every Finished signal runs nested inside that wait, on the caller's
// thread. Finished(success) reports the end of a download, a failed download, and an upload that
// failed to start once the server closes; a successful upload emits nothing. One object serves
// one transfer: its flags are set once and never cleared.
//
// The server must present a chain that verifies against the system's CA list joined by the
// deployment's "ftsroot.kpem" in the certificate folder, for the name that is connected to.
// Errors are recorded on this object's own record with group 8 at level 5.
class KivSslSocket : public QObject, public KivObject
{
    Q_OBJECT

public:
    static constexpr int kWaitLimitMs = 30000;
    static constexpr int kSizeFieldLength = 12;

    // waitLimitMs bounds each transfer from its connect.
    explicit KivSslSocket(QObject *parent = nullptr, int waitLimitMs = kWaitLimitMs);
    // Deletes the TLS socket, which aborts a connection still open; the local file is the
    // caller's.
    ~KivSslSocket() override;

    // Receives the server's file fileName into file. The old contents of file stay until every
    // announced byte has arrived.
    void Download(QString host, int port, QFile *file, QString fileName, qint64 userId,
                  QString ticket);
    // Sends the whole contents of file as fileName.
    void UploadFile(QString host, int port, QFile *file, QString fileName, qint64 userId,
                    QString ticket);
    // Sends contents as fileName.
    void UploadData(QString host, int port, const QByteArray &contents, QString fileName,
                    qint64 userId, QString ticket);

    // Why the last transfer ended incomplete without a Finished signal saying so: the connection
    // or the handshake failed, the wait limit passed, or the server closed a download before
    // any data came. Empty when the transfer completed (a download reported by Finished(true),
    // an upload handed over and closed by the server) or when Finished(false) reported it.
    QString UnreportedFailure() const;

signals:
    void Finished(bool);

private slots:
    void onStateChanged(QAbstractSocket::SocketState state);
    void onModeChanged(QSslSocket::SslMode mode);
    void onEncrypted();
    void onSslErrors(const QList<QSslError> &errors);
    void onReadyRead();
    void onEncryptedBytesWritten(qint64 written);

private:
    // Stores one transfer's arguments (transfer type 0 download, 1 upload) and runs it.
    void Transfer(const QString &host, int port, QFile *file, const QByteArray &contents,
                  int transferType, const QString &fileName, qint64 userId,
                  const QString &ticket);
    void ConnectAndWait(const QString &host, int port);
    void CreateSocket();
    void StartTransfer();
    void SendFileFrame();
    bool SendContents();
    void ReadPart();
    void CompleteTransfer(bool success);
    void NoteSocketError(QAbstractSocket::SocketError error);

    QSslSocket *m_socket = nullptr;
    bool m_header_read = false;
    bool m_in_progress = false;
    int m_transfer_type = 0;
    qint64 m_user_id = 0;
    QString m_ticket;
    QString m_file_name;
    QFile *m_file = nullptr;
    bool m_reading = false;
    QByteArray m_contents;
    int m_expected_size = 0;
    int m_received = 0;
    bool m_succeeded = false;

    // What UnreportedFailure needs to tell the ends apart.
    int m_wait_limit_ms;
    bool m_encrypted = false;
    bool m_closed = false;
    bool m_closing_seen = false;
    bool m_outcome_reported = false;
    QAbstractSocket::SocketError m_socket_error = QAbstractSocket::UnknownSocketError;
    QString m_socket_error_text;
};
