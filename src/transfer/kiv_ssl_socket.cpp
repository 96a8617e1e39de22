#include "kiv_ssl_socket.h"

#include "kiv_file_request.h"
#include "kiv_frame.h"
#include "kiv_message_codec.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QVariant>

#include <climits>
#include <vector>

namespace {

constexpr int kFrameType = 161;
constexpr int kErrorGroup = 8;
constexpr int kErrorLevel = 5;
constexpr int kDebugLevel = 1;
// The sender's TLS overhead around a file's bytes: once a single report of written bytes covers
// the file and this much more, the contents are on their way.
constexpr qint64 kSentOverhead = 335;
// Read-ahead of the encrypted stream, and the largest piece handed to the download at once.
// Below glibc's mmap threshold (128 KiB), so the socket's buffers come from the heap and are
// reused; larger reads get a fresh mapping each, and every page of it faults in again.
constexpr qint64 kReadBufferSize = 64 << 10;

// The deployment's CA of the file-transfer server, trusted besides the system's list.
QString caCertificateFile()
{
    return Kiv::DataFolder() + QStringLiteral("/certificates/ftsroot.kpem");
}

// ASCII decimal digits of count, zero-filled to the field's length.
QByteArray sizeField(qint64 count)
{
    QByteArray field = QByteArray::number(count);
    field.resize(KivSslSocket::kSizeFieldLength, '\0');
    return field;
}

// The recorded message and code of each way a download's bytes can fail.
struct SinkFailureRecord {
    const char *message;
    int code;
};

SinkFailureRecord recordOf(KivDownloadSink::Failure failure)
{
    switch (failure) {
    case KivDownloadSink::Failure::InvalidSizeField:
        return {"FTS ERROR: Invalid size field received", 103};
    case KivDownloadSink::Failure::TooManyBytes:
        return {"FTS ERROR: Invalid amount of bytes received", 103};
    case KivDownloadSink::Failure::SizeDiffers:
        return {"FTS ERROR: Announced size differs from the release's", 103};
    case KivDownloadSink::Failure::TooLarge:
        return {"FTS ERROR: Announced size is larger than the file may be", 103};
    case KivDownloadSink::Failure::CannotOpen:
        return {"FTS ERROR: Error opening file", 100};
    case KivDownloadSink::Failure::None:
    case KivDownloadSink::Failure::CannotWrite:
    case KivDownloadSink::Failure::EndedEarly:
        break;
    }
    return {"FTS ERROR: Error writting file", 100};
}

const char *stateText(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState: return "Unconnected";
    case QAbstractSocket::HostLookupState: return "Host Lookup";
    case QAbstractSocket::ConnectingState: return "Connecting";
    case QAbstractSocket::ConnectedState: return "Connected";
    case QAbstractSocket::BoundState: return "Bound";
    case QAbstractSocket::ListeningState: return "Listening";
    case QAbstractSocket::ClosingState: return "Closing";
    }
    return nullptr;
}

} // namespace

KivSslSocket::KivSslSocket(QObject *parent, const KivTransferDeadlines &deadlines)
    : QObject(parent), m_deadlines(deadlines)
{
}

KivSslSocket::~KivSslSocket()
{
    delete m_socket;
}

void KivSslSocket::Download(QString host, int port, QFile *file, QString fileName,
                            qint64 userId, QString ticket, const KivExpectedFile &expected)
{
    Transfer(host, port, file, QByteArray(), 0, fileName, userId, ticket, expected);
}

void KivSslSocket::UploadFile(QString host, int port, QFile *file, QString fileName,
                              qint64 userId, QString ticket)
{
    Transfer(host, port, file, QByteArray(), 1, fileName, userId, ticket);
}

void KivSslSocket::UploadData(QString host, int port, const QByteArray &contents,
                              QString fileName, qint64 userId, QString ticket)
{
    Transfer(host, port, nullptr, contents, 1, fileName, userId, ticket);
}

void KivSslSocket::Transfer(const QString &host, int port, QFile *file, const QByteArray &contents,
                            int transferType, const QString &fileName, qint64 userId,
                            const QString &ticket, const KivExpectedFile &expected)
{
    m_file = file;
    m_contents = contents;
    m_transfer_type = transferType;
    if (transferType == 0) {
        m_sink = std::make_unique<KivDownloadSink>(file ? file->fileName() : QString(), expected);
        m_offset = m_sink->PrepareResume();
    }
    m_file_name = fileName;
    m_user_id = userId;
    m_ticket = ticket;
    ConnectAndWait(host, port);
}

QString KivSslSocket::UnreportedFailure() const
{
    if (m_outcome != Outcome::Incomplete)
        return {};
    if (!m_encrypted) {
        if (m_socket_error_text.isEmpty())
            return QStringLiteral("no secure connection within %1 ms").arg(m_deadlines.connect_ms);
        if (m_socket_error == QAbstractSocket::SslHandshakeFailedError)
            return QStringLiteral("the TLS handshake failed: ") + m_socket_error_text;
        return QStringLiteral("the connection failed: ") + m_socket_error_text;
    }
    if (m_bound == Bound::Idle)
        return QStringLiteral("no progress for %1 ms").arg(m_deadlines.idle_ms);
    if (m_bound == Bound::Rate)
        return QStringLiteral("%1 bytes in %2 ms, below %3 bytes/s")
            .arg(m_progress_bytes)
            .arg(m_bound_at_ms)
            .arg(m_deadlines.min_bytes_per_second);
    if (!m_closed && !m_socket_error_text.isEmpty())
        return QStringLiteral("the connection failed: ") + m_socket_error_text;
    if (!m_closed)
        return QStringLiteral("the transfer did not end");
    if (m_sink && !m_sink->Started())
        return QStringLiteral("the server closed the connection without sending any data");
    // The closing rule reports every other early end, unless the connection dropped without
    // passing through the closing state (a reset, for one).
    if (m_sink && m_sink->ExpectedSize() < 0)
        return QStringLiteral("the connection ended within the size field");
    if (m_sink)
        return QStringLiteral("the connection ended after %1 of %2 bytes")
            .arg(m_sink->Received())
            .arg(m_sink->ExpectedSize());
    return QStringLiteral("the connection ended before the upload was handed over");
}

void KivSslSocket::CreateSocket()
{
    m_socket = new QSslSocket(this);
    // Bounds what is read ahead of decryption; without a bound a fast server fills several
    // copies of the connection's whole receive window at once.
    m_socket->setReadBufferSize(kReadBufferSize);
    connect(m_socket, &QAbstractSocket::stateChanged, this, &KivSslSocket::onStateChanged);
    connect(m_socket, &QSslSocket::modeChanged, this, &KivSslSocket::onModeChanged);
    connect(m_socket, &QSslSocket::encrypted, this, &KivSslSocket::onEncrypted);
    connect(m_socket, &QSslSocket::sslErrors, this, &KivSslSocket::onSslErrors);
    connect(m_socket, &QIODevice::readyRead, this, &KivSslSocket::onReadyRead);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this,
            &KivSslSocket::onEncryptedBytesWritten);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &KivSslSocket::NoteSocketError);
}

void KivSslSocket::ConnectAndWait(const QString &host, int port)
{
    // The transfer writes two debug lines for every piece it reads: they go out in batches.
    const Kiv::LogBatch batch;
    if (!m_socket)
        CreateSocket();

    QSslConfiguration configuration = m_socket->sslConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    const QList<QSslCertificate> deploymentCa =
        QSslCertificate::fromPath(caCertificateFile(), QSsl::Pem);
    if (deploymentCa.isEmpty())
        Log(4, QStringLiteral("FTS: no CA certificate in ") + caCertificateFile());
    configuration.addCaCertificates(deploymentCa);
    // Peer verification stays at the client's default: the chain must verify and name the host.
    m_socket->setSslConfiguration(configuration);

    m_clock.start();
    m_socket->connectToHostEncrypted(host, static_cast<quint16>(port), QIODevice::ReadWrite);
    // A connect that fails at once leaves nothing to wait for.
    m_closed = m_socket->state() != QAbstractSocket::UnconnectedState && WaitForClose();
    Log(kDebugLevel, QStringLiteral("FTS: Timeout or disconnected? ")
                         + (m_closed ? QStringLiteral("DISCONNECTED") : QStringLiteral("TIMED OUT")));
    EndTransfer();
}

bool KivSslSocket::WaitForClose()
{
    for (;;) {
        const qint64 left = TimeLeft();
        if (left <= 0)
            return false;
        const int ms = static_cast<int>(qMin<qint64>(left, INT_MAX));
        // The handshake has a bound of its own: its wait ends with it.
        if (!m_socket->isEncrypted()) {
            if (m_socket->waitForEncrypted(ms))
                continue;
        } else if (m_socket->state() == QAbstractSocket::UnconnectedState
                   || m_socket->waitForDisconnected(ms)) {
            // Closed, also while the wait for the handshake ended.
            return true;
        }
        // Only a wait that ran out goes on; any other end is the connection's or the
        // handshake's failure.
        if (m_socket->state() == QAbstractSocket::UnconnectedState
            || m_socket->error() != QAbstractSocket::SocketTimeoutError)
            return false;
    }
}

qint64 KivSslSocket::TimeLeft()
{
    const qint64 now = m_clock.elapsed();
    if (!m_encrypted) {
        m_bound = Bound::Connect;
        return m_deadlines.connect_ms - now;
    }
    qint64 deadline = m_last_progress_ms + m_deadlines.idle_ms;
    m_bound = Bound::Idle;
    if (m_deadlines.min_bytes_per_second > 0) {
        // The moment the bytes so far stop making the floor's average.
        const qint64 rateDeadline =
            qMax<qint64>(m_deadlines.rate_grace_ms,
                         m_progress_bytes * 1000 / m_deadlines.min_bytes_per_second);
        if (rateDeadline < deadline) {
            deadline = rateDeadline;
            m_bound = Bound::Rate;
        }
    }
    if (deadline > now)
        m_bound = Bound::None;
    m_bound_at_ms = now;
    return deadline - now;
}

void KivSslSocket::NoteProgress(qint64 bytes)
{
    m_progress_bytes += bytes;
    m_last_progress_ms = m_clock.elapsed();
}

KivDownloadedFile KivSslSocket::Downloaded() const
{
    KivDownloadedFile downloaded;
    if (!m_sink)
        return downloaded;
    downloaded.sha256 = m_sink->Sha256();
    downloaded.resumed_from = m_sink->ResumedFrom();
    downloaded.size_differs = m_sink->GetFailure() == KivDownloadSink::Failure::SizeDiffers;
    downloaded.too_large = m_sink->GetFailure() == KivDownloadSink::Failure::TooLarge;
    return downloaded;
}

void KivSslSocket::EndTransfer()
{
    if (m_outcome == Outcome::HandedOver && m_closed)
        m_outcome = Outcome::Succeeded;
    else if (m_outcome == Outcome::InProgress || m_outcome == Outcome::HandedOver)
        m_outcome = Outcome::Incomplete;
    if (m_sink)
        m_sink->Abandon();
    // Past the wait nothing may arrive or be reported: a connection still open goes now, not
    // whenever the object does.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

void KivSslSocket::onEncrypted()
{
    Log(kDebugLevel, "FTS: SocketEncrypted");
    if (!m_socket)
        return;
    m_encrypted = true;
    // The idle bound counts from the end of the handshake.
    m_last_progress_ms = m_clock.elapsed();
    const QSslCipher cipher = m_socket->sessionCipher();
    Log(kDebugLevel, QStringLiteral("FTS CIPHER: ")
                         + QStringLiteral("%1, %2").arg(cipher.authenticationMethod(), cipher.name()));
    StartTransfer();
}

void KivSslSocket::StartTransfer()
{
    SendFileFrame();
    if (m_transfer_type != 1)
        return;
    m_reading = true;
    m_in_progress = true;
    Log(kDebugLevel, "FTS: Start upload...");
    if (SendContents())
        m_outcome = Outcome::HandedOver;
}

void KivSslSocket::SendFileFrame()
{
    Error()->Reset();
    const QList<QVariant> values{
        QVariant::fromValue(static_cast<qulonglong>(m_user_id)),
        QVariant(m_ticket),
        QVariant(m_file_name),
        QVariant(m_transfer_type),
    };
    // The server takes no sequence from this frame: it carries the single byte 1.
    char sequence[KivMessageCodec::kSequenceSize] = {1};
    std::vector<char> buffer(KivMessageCodec::kBufferSize);
    const int size = KivFrame::Encode(buffer.data(), sequence, kFrameType, values);
    // A name too long to leave room for the offset asks for the whole file, and the kept part
    // is then dropped as with a server that does not know offsets.
    if (m_offset > 0 && KivFileRequest::SetOffset(buffer.data(), size, m_offset))
        LogInfo(QStringLiteral("FTS CLIENT SS: Asking for %1 from byte %2 on")
                    .arg(m_file_name)
                    .arg(m_offset));
    LogInfo("FTS CLIENT SS: Sending frame 161 to server");
    m_socket->write(buffer.data(), size);
}

bool KivSslSocket::SendContents()
{
    if (m_file) {
        const QString name = m_file->fileName();
        Log(kDebugLevel, QStringLiteral("FTS: File to upload: ") + name);
        if (!QFile::exists(name)) {
            SetError(QStringLiteral("FTS ERROR: File does not exists"), kErrorGroup, 100,
                     kErrorLevel);
            return false;
        }
        if (!m_file->open(QIODevice::ReadOnly)) {
            SetError(QStringLiteral("FTS ERROR: Error opening file"), kErrorGroup, 100,
                     kErrorLevel);
            return false;
        }
        const QByteArray contents = m_file->readAll();
        // The count is only compared with what the socket reports written; the size field
        // itself carries the full count.
        m_expected_size = static_cast<int>(qMin<qint64>(contents.size(), INT_MAX));
        Log(kDebugLevel, QStringLiteral("FTS: Size of file to sent: ")
                             + QString::number(contents.size()));
        m_socket->write(sizeField(contents.size()));
        m_socket->write(contents);
        if (m_file->isOpen())
            m_file->close();
        return true;
    }

    if (m_contents.isEmpty()) {
        SetError(QStringLiteral("FTS ERROR: No contents to upload"), kErrorGroup, 100,
                 kErrorLevel);
        return false;
    }
    Log(kDebugLevel, QStringLiteral("FTS: Size of file to sent: ")
                         + QString::number(m_contents.size()));
    if (m_socket->write(sizeField(m_contents.size())) != kSizeFieldLength) {
        const QString text = QStringLiteral("FTS ERROR: Error writing frame size to socket");
        SetError(text, kErrorGroup, 100, kErrorLevel);
        LogInfo(text);
        return false;
    }
    if (m_socket->write(m_contents) != m_contents.size()) {
        const QString text = QStringLiteral("FTS ERROR: Error writing frame contents to socket");
        SetError(text, kErrorGroup, 100, kErrorLevel);
        LogInfo(text);
        return false;
    }
    return true;
}

void KivSslSocket::onReadyRead()
{
    Log(kDebugLevel, "FTS: onReadyRead");
    if (m_transfer_type != 0 || m_outcome != Outcome::InProgress)
        return;
    if (!m_in_progress) {
        m_reading = true;
        m_in_progress = true;
        Log(kDebugLevel, "FTS: Start download...");
    }
    if (m_reading)
        ReadPart();
}

void KivSslSocket::ReadPart()
{
    Log(kDebugLevel, "FTS: ReadPart");
    m_piece.resize(kReadBufferSize);
    // Piece by piece straight to the sink: what is held never grows with what the server sends.
    while (m_outcome == Outcome::InProgress) {
        // No more than is there: a read that finds the buffer short asks the socket to decrypt
        // more later, an event posted for every piece.
        const qint64 available = qMin<qint64>(m_socket->bytesAvailable(), m_piece.size());
        if (available <= 0)
            return;
        const qint64 count = m_socket->read(m_piece.data(), available);
        if (count <= 0)
            return;
        NoteProgress(count);
        switch (m_sink->Feed(m_piece.constData(), count)) {
        case KivDownloadSink::State::InProgress:
            break;
        case KivDownloadSink::State::Succeeded:
            CompleteTransfer(true);
            return;
        case KivDownloadSink::State::Failed:
            FailDownload();
            return;
        }
    }
}

void KivSslSocket::FailDownload()
{
    const SinkFailureRecord record = recordOf(m_sink->GetFailure());
    SetError(QLatin1String(record.message), kErrorGroup, record.code, kErrorLevel);
    CompleteTransfer(false);
    // Whatever else the server sends is of no use: no further byte is read.
    m_socket->abort();
}

void KivSslSocket::CompleteTransfer(bool success)
{
    if (m_outcome != Outcome::InProgress)
        return;
    m_outcome = success ? Outcome::Succeeded : Outcome::Failed;
    const QString word =
        m_transfer_type != 0 ? QStringLiteral("uploaded") : QStringLiteral("downloaded");
    if (success) {
        LogInfo(QStringLiteral("FTS FINISH: File ") + m_file_name + QStringLiteral(" successfully ")
                + word);
        m_socket->flush();
        m_socket->close();
    } else {
        LogInfo(QStringLiteral("FTS FINISH: File ") + m_file_name
                + QStringLiteral(" could not be ") + word);
    }
    emit Finished(success);
}

void KivSslSocket::onStateChanged(QAbstractSocket::SocketState state)
{
    if (const char *text = stateText(state))
        Log(kDebugLevel, QStringLiteral("FTS SOCKET STATE: ") + QLatin1String(text));
    // Our own disconnect after a close_notify and the TCP close that follows it each report
    // the closing state: only the first finds the transfer still in progress.
    if (state == QAbstractSocket::ClosingState && m_in_progress
        && m_outcome == Outcome::InProgress) {
        Log(kDebugLevel, "onStateChanged invoking unsuccessful socket completion");
        CompleteTransfer(false);
    }
}

void KivSslSocket::onModeChanged(QSslSocket::SslMode mode)
{
    switch (mode) {
    case QSslSocket::UnencryptedMode: Log(kDebugLevel, "FTS SOCKET MODE: Unencrypted"); break;
    case QSslSocket::SslClientMode: Log(kDebugLevel, "FTS SOCKET MODE: Ssl Client"); break;
    case QSslSocket::SslServerMode: Log(kDebugLevel, "FTS SOCKET MODE: Ssl Server"); break;
    }
}

void KivSslSocket::onSslErrors(const QList<QSslError> &errors)
{
    Log(kDebugLevel, "Inside onSslErrors");
    for (const QSslError &error : errors)
        Log(kDebugLevel, QStringLiteral("FTS SSL ERROR:") + error.errorString());
    // Nothing is ignored: the socket ends the handshake and drops the connection.
    const QAbstractSocket::SocketState state = m_socket->state();
    if (state != QAbstractSocket::ConnectedState)
        onStateChanged(state);
}

void KivSslSocket::onEncryptedBytesWritten(qint64 written)
{
    if (m_transfer_type != 0)
        NoteProgress(written);
    if (written >= qint64(m_expected_size) + kSentOverhead)
        Log(kDebugLevel, "FTS: File content sent");
}

void KivSslSocket::NoteSocketError(QAbstractSocket::SocketError error)
{
    // A wait that ran out before the next bound is no error of the connection.
    if (error == QAbstractSocket::SocketTimeoutError)
        return;
    // The first error names the cause; the ones that follow are its consequences.
    if (m_socket_error_text.isEmpty()) {
        m_socket_error = error;
        m_socket_error_text = m_socket->errorString();
    }
    // A peer may end TLS with close_notify and keep TCP open; only our own disconnect then ends
    // the wait.
    if (error == QAbstractSocket::RemoteHostClosedError
        && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
}
