#pragma once

#include "server_settings.h"
#include "ticket_store.h"

#include <QString>

// The gateway's answer to a credentials check: whether the account may fetch the file, and if
// so the port code and the ticket with which the file-transfer half accepts the transfer.
class CredentialsCheck
{
public:
    enum ErrorCode : int {
        Granted = 0,
        WrongAccount = 1, // unknown name or wrong password
        UnknownFile = 2,  // download: no such file in the release folder; upload: no plain name
        NotServed = 3,    // an upload without an upload folder, another transfer type, or no
                          // ticket could be made
    };

    // Transfer types: downloads are always served, uploads when an upload folder is set.
    static constexpr int kDownload = 0;
    static constexpr int kUpload = 1;

    struct Verdict {
        quint64 userId = 0;
        int portCode = 0; // 3 x announced file-transfer port + user id when granted, else 0
        QString ticket;   // empty unless granted
        int errorCode = Granted;
    };

    CredentialsCheck(const ServerSettings &settings, TicketStore &tickets);

    Verdict Check(const QString &name, const QString &password, const QString &fileName,
                  int transferType);

    // Whether fileName names a regular file inside the release folder (no way out of it).
    bool IsReleaseFile(const QString &fileName) const;

private:
    const ServerSettings &m_settings;
    TicketStore &m_tickets;
};
