#pragma once

#include "kiv_expected_file.h"
#include "kiv_object.h"

#include <QByteArray>
#include <QString>

class QFile;

// The file-transfer calls for the updater: each runs one transfer to its end on a worker of its
// own (KivFtsThreadSs, connecting to the file-transfer server at host) and returns 0, or the
// worker's error code 71 when the transfer failed or did not complete. Nothing is kept from one
// call to the next.
class KivFtsClientSs : public KivObject
{
public:
    // host: the file-transfer server's address, as the deployment settings give it.
    explicit KivFtsClientSs(const QString &host);
    ~KivFtsClientSs() override;

    // portCode and ticket: the gateway's answer to the credentials check, unchanged.
    // expected: what the release says of the file, which lets a download that ends early keep
    // its part for the next one and bounds what the server may announce. *downloaded (when
    // given): the file's SHA-256 once downloaded, computed as the bytes came; the bytes a kept
    // part held; whether the server announced another size than the expected one.
    int Download(QFile *file, QString fileName, qint64 userId, int portCode,
                 const QString &ticket, const KivExpectedFile &expected = {},
                 KivDownloadedFile *downloaded = nullptr);
    int UploadFile(QFile *file, QString fileName, qint64 userId, int portCode,
                   const QString &ticket);
    int UploadData(const QByteArray &contents, QString fileName, qint64 userId, int portCode,
                   const QString &ticket);

private:
    QString m_host;
};
