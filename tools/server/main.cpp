// kiv_update_server: the reference gateway and file-transfer server for tests, the demo and test
// deployments.
#include "connection_limits.h"
#include "credentials_check.h"
#include "file_transfer_listener.h"
#include "gateway_frames.h"
#include "gateway_listener.h"
#include "kiv.h"
#include "refusal_log.h"
#include "server_settings.h"
#include "signal_watch.h"
#include "systemd_notifier.h"
#include "ticket_store.h"

#include <QCoreApplication>
#include <QStringList>

#include <malloc.h>

#include <cstdio>

namespace {

const char kUsage[] =
    "Usage: kiv_update_server SETTINGS.ini\n"
    "\n"
    "Serves the gateway's credentials check over TLS (1.2 or later, client certificate of the\n"
    "deployment CA required), one request per connection, and on the file-transfer port the\n"
    "files that the gateway's tickets grant (TLS 1.2 or later), until SIGINT or SIGTERM.\n"
    "\n"
    "SETTINGS.ini, readable by its owner only:\n"
    "  [gateway]\n"
    "  address=127.0.0.1        listening address of both halves\n"
    "  port=22000               0 for any free port; the bound port is logged:\n"
    "                           \"GATEWAY: listening on ADDRESS:PORT\"\n"
    "  certificates=DIR         ca.crt, gateway.crt, gateway.key, fts.crt, fts.key\n"
    "                           (make-certs' server folder)\n"
    "  read_timeout_ms=10000    time a connection has to deliver its frame; also the longest\n"
    "                           pause in an upload and wait for a close after a download\n"
    "  [file_server]\n"
    "  port=22001               file-transfer port\n"
    "  announced_port=PORT      the file-transfer port that clients reach, when that is not\n"
    "                           port (a load balancer's); port code = 3 x it + user id\n"
    "  [release]\n"
    "  folder=DIR               the files that may be fetched\n"
    "  [upload]\n"
    "  folder=DIR               optional: where uploads are stored (none are granted without)\n"
    "  [accounts]\n"
    "  NAME/password=PASSWORD   one pair of keys per account\n"
    "  NAME/user_id=5\n"
    "  [limits]                 optional: what the server holds at once\n"
    "  max_connections=256      connections on both ports together; more are closed at once\n"
    "  max_connections_per_source=32  of them from one address\n"
    "  max_handshakes=64        TLS handshakes under way on both ports together\n"
    "  handshake_timeout_ms=10000  time a TLS handshake may take\n"
    "  idle_timeout_ms=30000    a connection that neither sends nor reads a byte this long is\n"
    "                           closed\n"
    "\n"
    "Refused connections are logged once a minute per address. Under systemd (Type=notify)\n"
    "the server reports itself ready once both ports listen, and pings the watchdog from its\n"
    "event loop when the unit sets WatchdogSec=.\n";

} // namespace

int main(int argc, char **argv)
{
    // Lines reach a reading parent (a test, a supervisor) as they are written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A download passes through many short-lived buffers of up to a few hundred KiB. By
    // default glibc maps the larger ones afresh and hands freed heap back to the kernel, so
    // every buffer faults its pages in again; a fixed threshold keeps them on the heap for reuse.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--help")} ||
        arguments == QStringList{QStringLiteral("-h")}) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (arguments.size() != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    ServerSettings settings;
    QString problem = ServerSettings::Load(arguments.first(), settings);
    if (!problem.isEmpty()) {
        Kiv::Log(5, QStringLiteral("SERVER ERROR: ") + problem);
        return 1;
    }
    // Watched before the ports open, whoever sees them listening may stop the server at once;
    // and before any thread starts, which inherits the blocked signals.
    const SignalWatch watch([&app](int number) {
        Kiv::Log(2, QStringLiteral("SERVER: signal %1, stopping").arg(number));
        app.quit();
    });
    if (!watch.IsActive()) {
        Kiv::Log(5, "SERVER ERROR: cannot watch for SIGINT and SIGTERM");
        return 1;
    }
    TicketStore tickets;
    CredentialsCheck check(settings, tickets);
    GatewayFrames frames(check);
    ConnectionLimits limits(settings.limits);
    RefusalLog refusals;
    GatewayListener gateway(settings, limits, refusals,
                            [&frames](const QByteArray &frame, const QString &peer) {
                                return frames.Answer(frame, peer);
                            });
    problem = gateway.Start();
    if (!problem.isEmpty()) {
        Kiv::Log(5, QStringLiteral("SERVER ERROR: ") + problem);
        return 1;
    }
    FileTransferListener fileServer(settings, tickets, limits, refusals);
    problem = fileServer.Start();
    if (!problem.isEmpty()) {
        Kiv::Log(5, QStringLiteral("SERVER ERROR: ") + problem);
        return 1;
    }
    SystemdNotifier systemd;
    systemd.NotifyReady();
    const int status = app.exec();
    systemd.NotifyStopping();
    Kiv::Log(2, "SERVER: stopped");
    return status;
}
