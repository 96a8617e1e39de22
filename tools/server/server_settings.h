#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>

// The server's own INI settings file:
//
//   [gateway]
//   address=127.0.0.1          listening address
//   port=22000                 0: any free port (the bound port is logged)
//   certificates=DIR           ca.crt, gateway.crt and gateway.key as make-certs writes them
//   read_timeout_ms=10000      how long a connection may take to deliver its frame; on the
//                              file-transfer port also the longest pause within an upload and
//                              the longest wait for a client to close after its download
//   [file_server]
//   port=22001                 the file-transfer port
//   announced_port=PORT        the file-transfer port that port codes name, when clients reach
//                              it elsewhere (a balancer's); port by default
//   [release]
//   folder=DIR                 the files that may be fetched
//   [upload]
//   folder=DIR                 optional: where uploaded files are stored; without it, no
//                              upload is granted
//   [accounts]
//   NAME/password=SECRET       one pair of keys per account
//   NAME/user_id=5
//   [limits]                   what one instance holds at once; each key optional
//   max_connections=256        connections on both ports together
//   max_connections_per_source=32   of them from one address
//   max_handshakes=64          TLS handshakes under way, both ports together
//   handshake_timeout_ms=10000 time a TLS handshake may take
//   idle_timeout_ms=30000      a connection that neither sends nor reads a byte this long is
//                              closed
//
// The file holds passwords: it must be readable by its owner only.
struct ServerSettings {
    struct Account {
        QString password;
        quint64 userId = 0;
    };

    // What one instance holds at once, and how long a connection may go without progress.
    struct Limits {
        int maxConnections = 256;
        int maxConnectionsPerSource = 32;
        int maxHandshakes = 64;
        int handshakeTimeoutMs = 10000;
        int idleTimeoutMs = 30000;
    };

    QHostAddress address;
    quint16 gatewayPort = 0;
    quint16 fileServerPort = 0;
    quint16 announcedFileServerPort = 0; // the port that port codes name
    QString certificateFolder;
    QString releaseFolder;
    QString uploadFolder; // empty: uploads are not served
    int readTimeoutMs = 10000;
    QHash<QString, Account> accounts;
    Limits limits;

    // Fills settings from the file. Returns an empty text, or why the file cannot be used (never
    // a secret value).
    static QString Load(const QString &file, ServerSettings &settings);
};
