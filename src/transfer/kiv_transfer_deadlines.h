#pragma once

#include <QtGlobal>

// The bounds of one file transfer. The connect and the TLS handshake must be done within
// connect_ms of the start. From then on the transfer fails when no byte arrives (download) or
// leaves (upload) for idle_ms, or when, once rate_grace_ms have passed since the start, its
// average rate since the start is below min_bytes_per_second (0: no floor). A transfer that
// keeps moving is never cut off for its length, and one that drips is, however steadily.
struct KivTransferDeadlines {
    int connect_ms = 30000;
    int idle_ms = 30000;
    int rate_grace_ms = 60000;
    qint64 min_bytes_per_second = 1024;
};
