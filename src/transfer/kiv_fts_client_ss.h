#pragma once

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
    int Download(QFile *file, QString fileName, qint64 userId, int portCode,
                 const QString &ticket);
    int UploadFile(QFile *file, QString fileName, qint64 userId, int portCode,
                   const QString &ticket);
    int UploadData(const QByteArray &contents, QString fileName, qint64 userId, int portCode,
                   const QString &ticket);

private:
    QString m_host;
};
