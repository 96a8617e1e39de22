/*
 * Decodes the gateway's port and hands each transfer to a new KivSslSocket, whose Finished signal
 * reaches onTransferFinished. Every public call keeps one order: store the transfer's target,
 * Prepare, run the socket's call, which waits until the transfer ends, then
 * RecordUnreportedFailure. That last step catches transfers that ended incomplete without
 * Finished(false).
 */
#include "kiv_fts_thread_ss.h"

namespace {

constexpr int kErrorGroup = 5;
constexpr int kErrorLevel = 5;

} // namespace

KivFtsThreadSs::KivFtsThreadSs(const QString &host, const KivTransferDeadlines &deadlines)
    : m_host(host), m_deadlines(deadlines)
{
}

KivFtsThreadSs::~KivFtsThreadSs() = default;

// Example: port 8443 and userId 1000 give portCode 3*8443+1000 = 26329; 26329-1000 = 25329, and
// 25329/3 = 8443. Only userId's low 32 bits count.
int KivFtsThreadSs::DecodePort(int portCode, qint64 userId)
{
    // Unsigned subtraction wraps where signed overflow would be undefined.
    const auto difference = static_cast<qint32>(static_cast<quint32>(portCode)
                                                - static_cast<quint32>(userId));
    return difference / 3;
}

void KivFtsThreadSs::Download(QFile *file, QString fileName, qint64 userId, int portCode,
                              const QString &ticket, const KivExpectedFile &expected,
                              KivDownloadedFile *downloaded)
{
    m_file = file;
    m_is_download = true;
    Prepare(fileName, userId, portCode, ticket);
    m_ssl_socket->Download(m_host, m_port, m_file, m_file_name, m_user_id, m_ticket, expected);
    // Runs after the socket's call has returned. An empty reason leaves the record as Finished set
    // it.
    RecordUnreportedFailure();
    // Filled on failure too, so size_differs and too_large reach the caller.
    if (downloaded)
        *downloaded = m_ssl_socket->Downloaded();
}

void KivFtsThreadSs::UploadFile(QFile *file, QString fileName, qint64 userId, int portCode,
                                const QString &ticket)
{
    m_file = file;
    // Drops the buffer of an earlier UploadData on this worker.
    m_contents.clear();
    m_is_download = false;
    Prepare(fileName, userId, portCode, ticket);
    m_ssl_socket->UploadFile(m_host, m_port, m_file, m_file_name, m_user_id, m_ticket);
    RecordUnreportedFailure();
}

void KivFtsThreadSs::UploadData(const QByteArray &contents, QString fileName, qint64 userId,
                                int portCode, const QString &ticket)
{
    m_file = nullptr;
    m_contents = contents;
    m_is_download = false;
    Prepare(fileName, userId, portCode, ticket);
    m_ssl_socket->UploadData(m_host, m_port, m_contents, m_file_name, m_user_id, m_ticket);
    RecordUnreportedFailure();
}

void KivFtsThreadSs::Prepare(QString fileName, qint64 userId, int portCode, const QString &ticket)
{
    // Replacing the pointer destroys the last transfer's socket along with its connection.
    m_ssl_socket = std::make_unique<KivSslSocket>(nullptr, m_deadlines);
    // Connected before the transfer starts, so every Finished of this socket is seen.
    connect(m_ssl_socket.get(), &KivSslSocket::Finished, this,
            &KivFtsThreadSs::onTransferFinished);
    m_file_name = fileName;
    m_user_id = userId;
    m_ticket = ticket;
    m_port = DecodePort(portCode, userId);
    LogInfo(QStringLiteral("Connecting to: ") + m_host + QLatin1Char(':')
            + QString::number(m_port) + QStringLiteral(" ..."));
}

void KivFtsThreadSs::RecordUnreportedFailure()
{
    // Empty unless the socket's outcome is Incomplete.
    const QString reason = m_ssl_socket->UnreportedFailure();
    if (!reason.isEmpty())
        SetError(QStringLiteral("FTS ERROR: Transfer of ") + m_file_name
                     + QStringLiteral(" did not complete: ") + reason,
                 kErrorGroup, kErrorCode, kErrorLevel);
}

void KivFtsThreadSs::onTransferFinished(bool success)
{
    if (success) {
        LogInfo(m_is_download ? "FTS FINISHED: Update file downloaded successfully."
                              : "FTS FINISHED: Update file uploaded successfully.");
        return;
    }
    // One generic message for every reported failure.
    SetError(QStringLiteral("FTS ERROR: Error processing file"), kErrorGroup, kErrorCode,
             kErrorLevel);
}
