#pragma once

#include "server_settings.h"
#include "ticket_store.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QSaveFile>
#include <QString>
#include <QTimer>

#include <memory>

class QSslSocket;

// One connection of the file-transfer half, driven by its socket's signals on the server's
// thread; it lives as the socket's child and goes with it.
//
// It reads frame 161 (its 323 bytes, within the read timeout) and redeems the ticket for the
// frame's user id, file name and transfer type; a request that fails a check is closed without
// a byte. Download: the 12-byte size field, then the release file in pieces as the connection
// drains, then a wait, bounded by the read timeout, for the client to close. A request that asks
// for an offset within the file (KivFileRequest) gets the bytes from there on, and the size field
// counts those. Upload: the size field and that many bytes into a new file of the upload folder,
// which appears only once every byte is in; then the session closes. An upload stalled longer than the read timeout is
// dropped.
class FileTransferSession : public QObject
{
public:
    static constexpr int kFrameType = 161;
    static constexpr int kFrameSize = 323;
    static constexpr int kSizeFieldLength = 12;
    static constexpr int kDownload = 0;
    static constexpr int kUpload = 1;

    FileTransferSession(QSslSocket *socket, const ServerSettings &settings, TicketStore &tickets);

private:
    enum class Phase { Frame, Download, Drain, Upload, Closing };

    void OnReadyRead();
    void OnFrame();
    void StartDownload(const QString &fileName, qint64 offset);
    void SendMore();
    void StartUpload(const QString &fileName);
    void ReadUpload();
    void Refuse(const QString &why);
    void Close();
    void OnTimeout();
    void OnDisconnected();

    QSslSocket *m_socket;
    QString m_peer;
    const ServerSettings &m_settings;
    TicketStore &m_tickets;
    QTimer m_timer;
    Phase m_phase = Phase::Frame;
    QByteArray m_received;     // frame, then upload bytes not yet stored
    QString m_file_name;
    QFile m_release;           // download: the file being sent
    qint64 m_remaining = 0;    // download: bytes still to hand to the socket
    std::unique_ptr<QSaveFile> m_upload;
    qint64 m_upload_size = -1; // upload: announced size, -1 until the size field is in
    qint64 m_upload_stored = 0;
};
