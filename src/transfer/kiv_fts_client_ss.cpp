/*
 * Runs each call on a fresh KivFtsThreadSs with default KivTransferDeadlines; the worker's call
 * returns only once the transfer has ended, so the result is read right after it.
 */
#include "kiv_fts_client_ss.h"

#include "kiv_fts_thread_ss.h"

namespace {

// 0 when the worker recorded no error code, else the worker's full code.
int resultOf(const KivFtsThreadSs &worker)
{
    return worker.Error()->HasCode() ? worker.Error()->FullCode() : 0;
}

} // namespace

KivFtsClientSs::KivFtsClientSs(const QString &host) : m_host(host) {}

KivFtsClientSs::~KivFtsClientSs() = default;

int KivFtsClientSs::Download(QFile *file, QString fileName, qint64 userId, int portCode,
                             const QString &ticket, const KivExpectedFile &expected,
                             KivDownloadedFile *downloaded)
{
    // One worker per call, so no socket, port or error record carries over from an earlier
    // transfer.
    KivFtsThreadSs worker(m_host, KivTransferDeadlines());
    worker.Download(file, fileName, userId, portCode, ticket, expected, downloaded);
    return resultOf(worker);
}

int KivFtsClientSs::UploadFile(QFile *file, QString fileName, qint64 userId, int portCode,
                               const QString &ticket)
{
    KivFtsThreadSs worker(m_host, KivTransferDeadlines());
    worker.UploadFile(file, fileName, userId, portCode, ticket);
    return resultOf(worker);
}

int KivFtsClientSs::UploadData(const QByteArray &contents, QString fileName, qint64 userId,
                               int portCode, const QString &ticket)
{
    KivFtsThreadSs worker(m_host, KivTransferDeadlines());
    worker.UploadData(contents, fileName, userId, portCode, ticket);
    return resultOf(worker);
}
