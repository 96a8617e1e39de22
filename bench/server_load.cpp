// Load on kiv_update_server (one instance, or several behind HAProxy), from loopback: N machines,
// each a thread on an address of its own (127.0.0.10 and up), each doing a credentials check
// and a download of the release file again and again for the run's time, optionally while
// hostile connections are held open from other addresses (127.0.0.200 and up, ten at most from
// each): TLS connections that stay silent (two in five), handshakes that stall (one in five),
// and downloads whose client stops reading (two in five). A hostile connection that the server
// closes is opened again at once.
// bench/server-load sets up the servers and passes the rest in the environment:
//   KIV_LOAD_GATEWAY_PORT, KIV_LOAD_FILE_PORT   the ports the machines reach (HAProxy's)
//   KIV_LOAD_CLIENT_CERTS   the machines' certificate folder (make-certs' client folder)
//   KIV_LOAD_ACCOUNT, KIV_LOAD_PASSWORD   the account of the credentials check
//   KIV_LOAD_FILE, KIV_LOAD_FILE_SIZE   the release file and its size
//   KIV_LOAD_MACHINES, KIV_LOAD_SECONDS, KIV_LOAD_HOSTILE   N, the run's time, hostile count
// Prints one line: downloads/s, p50 and p99 of a machine's check plus download, failures, and
// how many hostile connections the servers closed.
#include "gateway_ticket.h"
#include "hostile_clients.h"
#include "raw_fts_client.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSslSocket>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

QString setting(const char *name)
{
    return QString::fromLocal8Bit(std::getenv(name));
}

struct Load {
    quint16 gatewayPort = quint16(setting("KIV_LOAD_GATEWAY_PORT").toUInt());
    quint16 filePort = quint16(setting("KIV_LOAD_FILE_PORT").toUInt());
    QString clientCerts = setting("KIV_LOAD_CLIENT_CERTS");
    QString account = setting("KIV_LOAD_ACCOUNT");
    QString password = setting("KIV_LOAD_PASSWORD");
    QString file = setting("KIV_LOAD_FILE");
    qint64 fileSize = setting("KIV_LOAD_FILE_SIZE").toLongLong();
    int machines = setting("KIV_LOAD_MACHINES").toInt();
    int seconds = setting("KIV_LOAD_SECONDS").toInt();
    int hostile = setting("KIV_LOAD_HOSTILE").toInt();
};

QString machineAddress(int index)
{
    return QStringLiteral("127.0.0.%1").arg(10 + index);
}

QByteArray hostileAddress(int index)
{
    return QStringLiteral("127.0.0.%1").arg(200 + index / 10).toLatin1();
}

// One download of the granted file from source: whether every byte came.
bool download(const Load &load, const GatewayGrant &grant, const QString &source)
{
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!socket.bind(QHostAddress(source)))
        return false;
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), load.filePort);
    if (!socket.waitForEncrypted(30000))
        return false;
    socket.write(FileFrame(grant.userId, grant.ticket, load.file, 0));
    const qint64 expected = 12 + load.fileSize;
    qint64 received = 0;
    while (received < expected && socket.waitForReadyRead(30000))
        received += socket.readAll().size();
    socket.disconnectFromHost();
    return received == expected;
}

enum Kind { Silent, Stalled, NotReading };

// Two in five silent, one in five stalled, two in five not reading: the stalled handshakes stay
// below the handshake cap less the machines' own, as the per-address cap keeps any one
// attacker's share.
Kind kindOf(int index)
{
    static const Kind kinds[] = {Silent, Silent, Stalled, NotReading, NotReading};
    return kinds[index % 5];
}

// A connection held by the hostile side.
struct Held {
    Kind kind;
    int descriptor = -1;
    SSL *ssl = nullptr;
};

class HostileSide
{
public:
    HostileSide(const Load &load) : m_load(load), m_context(SSL_CTX_new(TLS_client_method()))
    {
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    }
    ~HostileSide()
    {
        for (Held &held : m_held)
            drop(held);
        SSL_CTX_free(m_context);
    }

    // Opens count connections, the kinds in turn; how many are held.
    int Open(int count)
    {
        for (int i = 0; i < count; ++i) {
            Held held{kindOf(i)};
            open(held, i);
            m_held.push_back(held);
        }
        return Alive();
    }

    // Until stop: opens again what the servers closed. Returns how many that were.
    int Hold(const std::atomic<bool> &stop)
    {
        int reopened = 0;
        while (!stop) {
            std::vector<pollfd> entries;
            for (const Held &held : m_held)
                entries.push_back({held.descriptor, POLLRDHUP, 0});
            poll(entries.data(), entries.size(), 100);
            for (size_t i = 0; i < m_held.size(); ++i) {
                if (entries[i].revents == 0 && m_held[i].descriptor >= 0)
                    continue;
                drop(m_held[i]);
                open(m_held[i], int(i));
                ++reopened;
            }
        }
        return reopened;
    }

    int Alive() const
    {
        return int(std::count_if(m_held.begin(), m_held.end(),
                                 [](const Held &held) { return held.descriptor >= 0; }));
    }

private:
    void open(Held &held, int index)
    {
        const QByteArray source = hostileAddress(index);
        if (held.kind == Stalled) {
            held.descriptor = StallHandshake(source.constData(), m_load.gatewayPort);
            return;
        }
        GatewayGrant grant;
        if (held.kind == NotReading) {
            grant = RequestGrant(m_load.gatewayPort, m_load.clientCerts, m_load.account,
                                 m_load.password, m_load.file, 0, QString::fromLatin1(source));
            if (grant.errorCode != 0)
                return;
        }
        const quint16 port = held.kind == NotReading ? m_load.filePort : m_load.gatewayPort;
        held.descriptor = ConnectFrom(source.constData(), port);
        if (held.descriptor < 0)
            return;
        held.ssl = SSL_new(m_context);
        SSL_set_fd(held.ssl, held.descriptor);
        if (SSL_connect(held.ssl) != 1) {
            drop(held);
            return;
        }
        if (held.kind == NotReading) {
            const QByteArray frame = FileFrame(grant.userId, grant.ticket, m_load.file, 0);
            SSL_write(held.ssl, frame.constData(), int(frame.size()));
        }
    }

    static void drop(Held &held)
    {
        if (held.ssl)
            SSL_free(held.ssl);
        if (held.descriptor >= 0)
            close(held.descriptor);
        held.ssl = nullptr;
        held.descriptor = -1;
    }

    const Load &m_load;
    SSL_CTX *m_context;
    std::vector<Held> m_held;
};

} // namespace

int main(int argc, char **argv)
{
    // Network objects need an application object.
    QCoreApplication application(argc, argv);
    const Load load;
    if (load.machines < 1 || load.seconds < 1 || load.fileSize < 1) {
        std::fprintf(stderr, "server_load: set KIV_LOAD_* (see the source)\n");
        return 2;
    }

    HostileSide hostile(load);
    const int held = hostile.Open(load.hostile);
    std::atomic<bool> stop{false};
    int reopened = 0;
    std::thread holder([&] { reopened = hostile.Hold(stop); });

    std::mutex lock;
    std::vector<double> latenciesMs;
    int failures = 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(load.seconds);
    std::vector<std::thread> machines;
    for (int m = 0; m < load.machines; ++m) {
        machines.emplace_back([&, m] {
            const QString source = machineAddress(m);
            while (Clock::now() < end) {
                const Clock::time_point began = Clock::now();
                const GatewayGrant grant =
                    RequestGrant(load.gatewayPort, load.clientCerts, load.account, load.password,
                                 load.file, 0, source);
                const bool ok = grant.errorCode == 0 && download(load, grant, source);
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - began).count();
                const std::lock_guard<std::mutex> guard(lock);
                if (ok)
                    latenciesMs.push_back(ms);
                else
                    ++failures;
            }
        });
    }
    for (std::thread &machine : machines)
        machine.join();
    const double wallS = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    holder.join();

    std::sort(latenciesMs.begin(), latenciesMs.end());
    const auto percentile = [&latenciesMs](double p) {
        return latenciesMs.empty() ? 0.0 : latenciesMs[size_t(p * double(latenciesMs.size() - 1))];
    };
    std::printf("downloads_per_s=%.1f p50_ms=%.1f p99_ms=%.1f downloads=%zu failures=%d "
                "hostile_held=%d hostile_reopened=%d\n",
                double(latenciesMs.size()) / wallS, percentile(0.5), percentile(0.99),
                latenciesMs.size(), failures, held, reopened);
    return failures == 0 ? 0 : 1;
}
