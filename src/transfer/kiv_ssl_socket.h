#pragma once

#include "kiv_download_sink.h"
#include "kiv_expected_file.h"
#include "kiv_object.h"
#include "kiv_transfer_deadlines.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QSslSocket>
#include <QString>

#include <memory>

class QFile;

// One transfer of one file with the file-transfer server over TLS 1.2 or later.
//
// Wire exchange, after the handshake: the client writes frame 161 (user id, ticket, file name,
// transfer type). Download (type 0): the server sends a 12-byte size field (ASCII decimal digits,
// zero-filled) and exactly that many bytes; the client closes once they are in the local file.
// A download that goes on with a part kept by an earlier one asks for the rest
// (KivFileRequest); a server that sends the whole file instead is taken from the start.
// Upload (type 1): the client follows the frame with the size field and the bytes, back to
// back, and the server closes. No acknowledgement is read in either direction.
//
// A download streams to a partial file beside the local file (KivDownloadSink::PartialPath) and
// renames it over the local file only once complete and on disk; every other end removes it,
// except an early end of a download whose size and digest are known, which keeps it for the
// next. The first fault in what the server sends (a size field that is no count or not the
// expected size, a byte past the announced size) fails the download once and aborts the
// connection: nothing more is read.
//
// Each operation blocks its caller until the connection has closed, failed, or a bound of
// KivTransferDeadlines has passed (the connect and handshake, no progress, too low a rate);
// every slot and every Finished signal runs nested inside that wait, on the caller's
// thread, and none after it. Finished(success) reports, once, the end of a download, a failed
// download, and an upload that failed to start once the server closes; a successful upload
// emits nothing. One object serves one transfer.
//
// The server must present a chain that verifies against the system's CA list joined by the
// deployment's "ftsroot.kpem" in the certificate folder, for the name that is connected to.
// Errors are recorded on this object's own record with group 8 at level 5.
class KivSslSocket : public QObject, public KivObject
{
    Q_OBJECT

public:
    static constexpr int kSizeFieldLength = KivDownloadSink::kSizeFieldLength;

    explicit KivSslSocket(QObject *parent = nullptr, const KivTransferDeadlines &deadlines = {});
    // Deletes the TLS socket, which aborts a connection still open; the local file is the
    // caller's.
    ~KivSslSocket() override;

    // Receives the server's file fileName into the file of file's name (file itself is not
    // opened). The old contents of that file stay until every announced byte is on disk.
    // expected: what the release says of the file (see KivExpectedFile).
    void Download(QString host, int port, QFile *file, QString fileName, qint64 userId,
                  QString ticket, const KivExpectedFile &expected = {});
    // Sends the whole contents of file as fileName.
    void UploadFile(QString host, int port, QFile *file, QString fileName, qint64 userId,
                    QString ticket);
    // Sends contents as fileName.
    void UploadData(QString host, int port, const QByteArray &contents, QString fileName,
                    qint64 userId, QString ticket);

    // Why the last transfer ended incomplete without a Finished signal saying so: the connection
    // or the handshake failed, a bound passed, or the server closed a download before any data
    // came. Empty when the transfer completed (a download reported by Finished(true),
    // an upload handed over and closed by the server) or when Finished(false) reported it.
    QString UnreportedFailure() const;
    // What the last download made of its file: its digest once downloaded, the bytes a kept
    // part held, whether the server announced another size than the expected one.
    KivDownloadedFile Downloaded() const;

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
    // How the transfer stands; moves only forward, out of InProgress once.
    enum class Outcome {
        InProgress,
        HandedOver, // upload: everything given to the socket, the server's close awaited
        Succeeded,  // download reported by Finished(true); upload handed over and closed
        Failed,     // reported by Finished(false)
        Incomplete, // ended without a report: see UnreportedFailure
    };

    // Which bound ended the wait.
    enum class Bound { None, Connect, Idle, Rate };

    // Stores one transfer's arguments (transfer type 0 download, 1 upload) and runs it.
    void Transfer(const QString &host, int port, QFile *file, const QByteArray &contents,
                  int transferType, const QString &fileName, qint64 userId,
                  const QString &ticket, const KivExpectedFile &expected = {});
    void ConnectAndWait(const QString &host, int port);
    // Waits, in steps up to the next bound, until the connection closes (true), fails or a
    // bound passes (false).
    bool WaitForClose();
    // Milliseconds until the nearest bound; 0 or less once one has passed (m_bound says which).
    qint64 TimeLeft();
    void NoteProgress(qint64 bytes);
    void CreateSocket();
    void StartTransfer();
    void SendFileFrame();
    bool SendContents();
    void ReadPart();
    // Records why the download sink failed, reports it and aborts the connection.
    void FailDownload();
    void CompleteTransfer(bool success);
    // Settles the outcome once the wait is over and ends what is left of the connection.
    void EndTransfer();
    void NoteSocketError(QAbstractSocket::SocketError error);

    QSslSocket *m_socket = nullptr;
    bool m_in_progress = false;
    int m_transfer_type = 0;
    qint64 m_user_id = 0;
    QString m_ticket;
    QString m_file_name;
    QFile *m_file = nullptr;
    bool m_reading = false;
    // Upload from memory: the bytes to send.
    QByteArray m_contents;
    // Upload from a file: its size, for the log line of the bytes sent.
    int m_expected_size = 0;
    // Download: the received bytes on their way to disk; null for an upload.
    std::unique_ptr<KivDownloadSink> m_sink;
    // Download: one piece read from the socket, handed on before the next.
    QByteArray m_piece;
    Outcome m_outcome = Outcome::InProgress;

    KivTransferDeadlines m_deadlines;
    // From the start of the connect: when the last byte came or went, and how many so far.
    QElapsedTimer m_clock;
    qint64 m_last_progress_ms = 0;
    qint64 m_progress_bytes = 0;
    // Download: the offset asked for, the length of a part kept by an earlier download.
    qint64 m_offset = 0;

    // What UnreportedFailure needs to tell the ends apart.
    Bound m_bound = Bound::None;
    qint64 m_bound_at_ms = 0;
    bool m_encrypted = false;
    bool m_closed = false;
    QAbstractSocket::SocketError m_socket_error = QAbstractSocket::UnknownSocketError;
    QString m_socket_error_text;
};
