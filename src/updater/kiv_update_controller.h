#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

class KivCommunicator;

// The update run's controller. So far it holds the gateway request: DoRequest sends one frame
// through the gateway link and decodes the answer; CheckCredentials asks the gateway for the
// port code and ticket of one file transfer. Both run on the main thread and block it until the
// answer is in or the pull gives up.
class KivUpdateController
{
public:
    static constexpr int kDefaultPullTries = 20;
    static constexpr int kDefaultPullSeconds = 3;
    static constexpr int kCredentialsFrame = 160;

    // Each request's answer is looked for pullTries times, pullSeconds apart.
    explicit KivUpdateController(int pullTries = kDefaultPullTries,
                                 int pullSeconds = kDefaultPullSeconds);
    virtual ~KivUpdateController() = default;

    // Encodes a frame of frameType from values under a new sequence number, files it in the
    // link's queue (sent with the client certificate) and decodes the answer into a new list
    // handed to *answer. Returns 0, or in this order of tests:
    //   -61 values is null, -62 answer is null, -63 link is null, -64 the link is offline,
    //   -65/-66 a buffer cannot be allocated, -67 the frame cannot be encoded, -68 the push
    //   failed, -69 the pull failed, -70 no answer came, -71 the answer decodes to nothing
    //   (the empty list is handed over all the same).
    int DoRequest(KivCommunicator *link, int frameType, const QList<QVariant> *values,
                  std::unique_ptr<QList<QVariant>> *answer);

    // Sends frame 160 with the update account of the deployment settings, the file name and the
    // transfer type, and reads ack 260 into port (a port code) and ticket. Returns 0, or:
    //   -50 link is null, -51 the link is offline (nothing is sent), -52 the values list cannot
    //   be created, -53 DoRequest failed (its code is printed), -55 the answer's error_code is
    //   not 0 (port and ticket are set all the same).
    // On success it prints the port and a mask in place of the ticket.
    int CheckCredentials(KivCommunicator *link, QString fileName, int transferType, int &port,
                         QString &ticket);

private:
    int m_pull_tries;
    int m_pull_seconds;
};
