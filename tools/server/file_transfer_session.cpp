/*
 * Serves one file transfer on a socket whose TLS handshake is done, as a small phase machine. In
 * Frame it reads a fixed-size request whose ticket must redeem. Download then streams a release
 * file from an optional offset, while Upload stores a body of announced size in a QSaveFile that
 * is committed only when the body is complete. Drain waits for the client's close after a
 * download, and Closing ends the connection. The socket's readyRead, encryptedBytesWritten,
 * disconnected and errorOccurred signals drive each step. A single-shot timer bounds the wait for
 * the frame, each stall of an upload and the drain.
 */
#include "file_transfer_session.h"

#include "folder_paths.h"
#include "kiv.h"
#include "kiv_file_request.h"
#include "kiv_frame.h"
#include "kiv_message_codec.h"
#include "server_tls.h"

#include <QRegularExpression>
#include <QSslSocket>

#include <climits>

namespace {

// Pieces of a download, and how much may wait in the connection's buffers: the memory of a
// download stays bounded whatever the file's size.
constexpr qint64 kPieceSize = qint64(64) << 10;
// The loop adds a piece while less than kMaxQueued is queued, so at most kMaxQueued + kPieceSize -
// 1 bytes wait at once.
constexpr qint64 kMaxQueued = qint64(256) << 10;

QByteArray sizeField(qint64 size)
{
    // For example, 1234 gives the digits "1234" followed by zero bytes up to kSizeFieldLength.
    QByteArray field = QByteArray::number(size);
    field.resize(FileTransferSession::kSizeFieldLength, '\0');
    return field;
}

// Decimal digits followed by zero bytes only, and a size the client can count (32 bits);
// -1 for anything else.
qint64 parseSizeField(const QByteArray &field)
{
    // With at most ten digits toLongLong cannot overflow. "123" followed by zero bytes gives 123,
    // while 4294967296 has ten digits but exceeds INT_MAX and gives -1.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,10})\\x00*$"));
    const auto match = form.match(QString::fromLatin1(field));
    if (!match.hasMatch())
        return -1;
    const qint64 size = match.captured(1).toLongLong();
    return size <= INT_MAX ? size : -1;
}

} // namespace

FileTransferSession::FileTransferSession(QSslSocket *socket, const ServerSettings &settings,
                                         TicketStore &tickets)
    : QObject(socket), m_socket(socket), m_peer(PeerName(socket)), m_settings(settings),
      m_tickets(tickets)
{
    Kiv::Log(1, QStringLiteral("FILE SERVER: connection from %1").arg(m_peer));
    connect(socket, &QSslSocket::readyRead, this, &FileTransferSession::OnReadyRead);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &FileTransferSession::SendMore);
    connect(socket, &QSslSocket::disconnected, this, &FileTransferSession::OnDisconnected);
    // A peer's close_notify alone does not end a Qt TLS socket; end it here.
    connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A remote close is expected and is not logged, and neither is any error once the session
        // is closing; every error ends the connection either way.
        if (error != QAbstractSocket::RemoteHostClosedError && m_phase != Phase::Closing)
            Kiv::Log(4, QStringLiteral("FILE SERVER ERROR: connection from %1: %2")
                            .arg(m_peer, m_socket->errorString()));
        m_socket->disconnectFromHost();
    });
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &FileTransferSession::OnTimeout);
    m_timer.start(m_settings.readTimeoutMs);

    // The connections were made only now, so a close or a frame that came before them is caught up
    // on here.
    if (socket->state() != QAbstractSocket::ConnectedState)
        OnDisconnected();
    else if (socket->bytesAvailable() > 0)
        OnReadyRead();
}

void FileTransferSession::OnReadyRead()
{
    switch (m_phase) {
    case Phase::Frame:
        // Never more than the frame: what follows it belongs to an upload.
        m_received += m_socket->read(kFrameSize - m_received.size());
        if (m_received.size() == kFrameSize)
            OnFrame();
        break;
    case Phase::Upload:
        m_received += m_socket->readAll();
        ReadUpload();
        break;
    case Phase::Download:
    case Phase::Drain:
    case Phase::Closing:
        // The client has nothing more to say; what it sends is dropped.
        m_socket->readAll();
        break;
    }
}

void FileTransferSession::OnFrame()
{
    int size = 0;
    int type = 0;
    char sequence[KivMessageCodec::kSequenceSize];
    // The header's size and type must match a file request before the body is decoded.
    KivFrame::ReadHeader(m_received.constData(), kFrameSize, size, type, sequence);
    if (size != kFrameSize || type != kFrameType) {
        Refuse(QStringLiteral("not a file request"));
        return;
    }
    const QList<QVariant> values = KivFrame::Decode(m_received.constData(), kFrameSize, sequence);
    // The offset is read from the raw frame by KivFileRequest, apart from the four decoded values.
    const qint64 offset = KivFileRequest::Offset(m_received.constData(), kFrameSize);
    // Cleared so that m_received can collect upload bytes next.
    m_received.clear();
    if (values.size() != 4) {
        Refuse(QStringLiteral("a file request that does not decode"));
        return;
    }
    const quint64 userId = values[0].toULongLong();
    const QString ticket = values[1].toString();
    m_file_name = values[2].toString();
    const int transferType = values[3].toInt();
    // The ticket itself is a secret and never logged.
    if (!m_tickets.Redeem(ticket, userId, m_file_name, transferType)) {
        Refuse(QStringLiteral("no valid ticket for user %1, file %2, transfer type %3")
                   .arg(userId)
                   .arg(m_file_name)
                   .arg(transferType));
        return;
    }
    // What does not read as an offset is passed over, as by a server that knows none.
    if (transferType == kDownload)
        StartDownload(m_file_name, qMax<qint64>(offset, 0));
    else if (transferType == kUpload)
        StartUpload(m_file_name);
    else
        Refuse(QStringLiteral("transfer type %1 is not served").arg(transferType));
}

void FileTransferSession::StartDownload(const QString &fileName, qint64 offset)
{
    // A name that does not resolve to an existing file inside the release folder gives an empty
    // path and is refused like an unreadable file.
    const QString path = ExistingFileInside(m_settings.releaseFolder, fileName);
    m_release.setFileName(path);
    if (path.isEmpty() || !m_release.open(QIODevice::ReadOnly)) {
        Refuse(QStringLiteral("%1 is not a release file that can be read").arg(fileName));
        return;
    }
    // Sizes above INT_MAX are refused, since the size field and the client count in 32 bits.
    if (m_release.size() > INT_MAX) {
        Refuse(QStringLiteral("%1 is larger than a client can count").arg(fileName));
        return;
    }
    // No timer runs while the file is sent; it starts again for the drain.
    m_timer.stop();
    m_phase = Phase::Download;
    m_remaining = m_release.size();
    // An offset past the end is answered with the whole file, as by a server that knows none.
    if (offset > 0 && offset <= m_remaining && m_release.seek(offset)) {
        m_remaining -= offset;
        Kiv::Log(2, QStringLiteral("FILE SERVER: sending %1 from offset %2 (%3 bytes) to %4")
                        .arg(fileName)
                        .arg(offset)
                        .arg(m_remaining)
                        .arg(m_peer));
    } else {
        Kiv::Log(2, QStringLiteral("FILE SERVER: sending %1 (%2 bytes) to %3")
                        .arg(fileName)
                        .arg(m_remaining)
                        .arg(m_peer));
    }
    // After an offset the size field announces the bytes still to come, not the file's full size.
    m_socket->write(sizeField(m_remaining));
    // SendMore fills the buffers now, and encryptedBytesWritten calls it again as they drain.
    SendMore();
}

void FileTransferSession::SendMore()
{
    if (m_phase != Phase::Download)
        return;
    // Both the plain and the encrypted queues count toward kMaxQueued.
    while (m_remaining > 0
           && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < kMaxQueued) {
        const QByteArray piece = m_release.read(qMin(kPieceSize, m_remaining));
        // An empty read while bytes are still owed means the file cannot supply them, so the
        // connection is aborted instead of being closed normally.
        if (piece.isEmpty()) {
            Kiv::Log(4, QStringLiteral("FILE SERVER ERROR: reading %1 failed; connection to %2 "
                                       "dropped")
                            .arg(m_file_name, m_peer));
            m_phase = Phase::Closing;
            m_socket->abort();
            return;
        }
        m_socket->write(piece);
        m_remaining -= piece.size();
    }
    // The next encryptedBytesWritten resumes the loop.
    if (m_remaining > 0)
        return;
    m_release.close();
    Kiv::Log(2, QStringLiteral("FILE SERVER: %1 handed to %2; waiting for its close")
                    .arg(m_file_name, m_peer));
    // The client closes once it has the whole file; one that does not is cut off.
    m_phase = Phase::Drain;
    m_timer.start(m_settings.readTimeoutMs);
}

void FileTransferSession::StartUpload(const QString &fileName)
{
    const QString path = m_settings.uploadFolder.isEmpty()
        ? QString()
        : NewFileInside(m_settings.uploadFolder, fileName);
    if (path.isEmpty()) {
        Refuse(QStringLiteral("%1 cannot be stored in the upload folder").arg(fileName));
        return;
    }
    // QSaveFile writes to a temporary file and replaces path only on commit, so a cancelled upload
    // leaves nothing at path.
    m_upload = std::make_unique<QSaveFile>(path);
    if (!m_upload->open(QIODevice::WriteOnly)) {
        Refuse(QStringLiteral("%1 cannot be created").arg(path));
        return;
    }
    m_phase = Phase::Upload;
    m_timer.start(m_settings.readTimeoutMs);
    // Bytes that came after the frame stayed in the socket and may get no further readyRead, so
    // they are taken now.
    m_received += m_socket->readAll();
    ReadUpload();
}

void FileTransferSession::ReadUpload()
{
    // Bytes keep the connection alive; a stall of the read timeout ends it.
    m_timer.start(m_settings.readTimeoutMs);
    // m_upload_size stays -1 until the first kSizeFieldLength bytes are in; the body follows them.
    if (m_upload_size < 0) {
        if (m_received.size() < kSizeFieldLength)
            return;
        m_upload_size = parseSizeField(m_received.left(kSizeFieldLength));
        m_received.remove(0, kSizeFieldLength);
        if (m_upload_size < 0) {
            Kiv::Log(4, QStringLiteral("FILE SERVER ERROR: upload of %1 from %2 has no valid size "
                                       "field; dropped")
                            .arg(m_file_name, m_peer));
            m_upload->cancelWriting();
            Close();
            return;
        }
    }
    // A single byte beyond the announced size drops the whole upload: a size of 100 with 90 stored
    // and 20 received ends here.
    if (m_upload_stored + m_received.size() > m_upload_size) {
        Kiv::Log(4, QStringLiteral("FILE SERVER ERROR: upload of %1 from %2 is longer than its "
                                   "%3 bytes; dropped")
                        .arg(m_file_name, m_peer)
                        .arg(m_upload_size));
        m_upload->cancelWriting();
        Close();
        return;
    }
    // A short write cancels the upload; it is not retried.
    if (m_upload->write(m_received) != m_received.size()) {
        Kiv::Log(4, QStringLiteral("FILE SERVER ERROR: writing %1 failed; upload from %2 dropped")
                        .arg(m_file_name, m_peer));
        m_upload->cancelWriting();
        Close();
        return;
    }
    m_upload_stored += m_received.size();
    m_received.clear();
    // The file is committed only once the stored bytes reach the announced size; a size of 0
    // commits an empty file at once.
    if (m_upload_stored < m_upload_size)
        return;
    if (!m_upload->commit()) {
        Kiv::Log(4, QStringLiteral("FILE SERVER ERROR: storing %1 failed").arg(m_file_name));
    } else {
        Kiv::Log(2, QStringLiteral("FILE SERVER: received %1 (%2 bytes) from %3")
                        .arg(m_file_name)
                        .arg(m_upload_stored)
                        .arg(m_peer));
    }
    // The connection closes after the commit whether or not it succeeded; a failed commit is only
    // logged.
    Close();
}

void FileTransferSession::Refuse(const QString &why)
{
    Kiv::Log(4, QStringLiteral("FILE SERVER ERROR: refused %1: %2").arg(m_peer, why));
    Close();
}

void FileTransferSession::Close()
{
    // Closing makes OnReadyRead discard further input and the error handler skip its log line.
    m_phase = Phase::Closing;
    m_timer.stop();
    // disconnectFromHost lets queued bytes go out before the close, unlike the abort used on
    // timeouts and read failures.
    m_socket->disconnectFromHost();
}

void FileTransferSession::OnTimeout()
{
    // No timer runs during Download and Close stops it, so only Frame, Upload and Drain reach this
    // point.
    const QString what = m_phase == Phase::Frame ? QStringLiteral("no file request")
        : m_phase == Phase::Drain                ? QStringLiteral("no close after the file")
                                                 : QStringLiteral("the upload stalled");
    Kiv::Log(4, QStringLiteral("FILE SERVER ERROR: %1 from %2 within %3 ms; connection dropped")
                    .arg(what, m_peer)
                    .arg(m_settings.readTimeoutMs));
    // m_upload exists only once an upload started; cancelling discards its temporary file.
    if (m_upload)
        m_upload->cancelWriting();
    m_phase = Phase::Closing;
    m_socket->abort();
}

void FileTransferSession::OnDisconnected()
{
    m_timer.stop();
    // The Upload phase here means the announced size was not reached, since a finished upload
    // moves to Closing.
    if (m_phase == Phase::Upload) {
        Kiv::Log(4, QStringLiteral("FILE SERVER ERROR: %1 closed within the upload of %2; "
                                   "nothing stored")
                        .arg(m_peer, m_file_name));
        m_upload->cancelWriting();
    } else if (m_phase == Phase::Download) {
        Kiv::Log(4, QStringLiteral("FILE SERVER ERROR: %1 closed within the download of %2")
                        .arg(m_peer, m_file_name));
    } else if (m_phase == Phase::Drain) {
        Kiv::Log(1, QStringLiteral("FILE SERVER: %1 closed after %2").arg(m_peer, m_file_name));
    }
    m_phase = Phase::Closing;
    // Deleting the socket later also deletes this session and the connection's guard, which are
    // its children.
    m_socket->deleteLater();
}
