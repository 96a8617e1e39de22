// Throughput and peak memory of KivFtsClientSs::Download against kiv_update_server on loopback,
// and peak memory of a download from a server that sends past the size it announced.
// bench/fts-download-vs-curl sets up the server and the client's certificate folder, and passes
// the rest in the environment:
//   KIV_BENCH_GATEWAY_PORT   the gateway's port on 127.0.0.1
//   KIV_BENCH_CLIENT_CERTS   the client's certificate folder (make-certs' client folder)
//   KIV_BENCH_SERVER_CERTS   the server's certificate folder (make-certs' server folder)
//   KIV_BENCH_ACCOUNT, KIV_BENCH_PASSWORD   the account of the credentials check
//   KIV_BENCH_FILE           the release file to fetch
//   KIV_BENCH_OUTPUT         where the downloaded file goes
// Peak memory is the process's: run one benchmark per process (--benchmark_filter) to have it
// for that benchmark alone.
#include "gateway_ticket.h"
#include "kiv_fts_client_ss.h"
#include "kiv_ssl_socket.h"
#include "scripted_fts_peer.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>

namespace {

QString setting(const char *name)
{
    return QString::fromLocal8Bit(std::getenv(name));
}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

void FtsDownload(benchmark::State &state)
{
    const quint16 gatewayPort = static_cast<quint16>(setting("KIV_BENCH_GATEWAY_PORT").toUInt());
    const QString fileName = setting("KIV_BENCH_FILE");
    QFile output(setting("KIV_BENCH_OUTPUT"));
    qint64 bytes = 0;
    for (auto _ : state) {
        // The credentials check is the gateway's business, not the transfer's.
        state.PauseTiming();
        const GatewayGrant grant =
            RequestGrant(gatewayPort, setting("KIV_BENCH_CLIENT_CERTS"), setting("KIV_BENCH_ACCOUNT"),
                         setting("KIV_BENCH_PASSWORD"), fileName, 0);
        state.ResumeTiming();
        if (!grant.answered || grant.errorCode != 0) {
            state.SkipWithError("the gateway granted no download");
            break;
        }
        KivFtsClientSs client(QStringLiteral("127.0.0.1"));
        if (client.Download(&output, fileName, qint64(grant.userId), grant.portCode, grant.ticket)
            != 0) {
            state.SkipWithError("the download failed");
            break;
        }
        bytes += output.size();
    }
    state.SetBytesProcessed(bytes);
    state.counters["peak_rss_mib"] = peakRssMiB();
}

// One download per repetition, as curl makes one per run: the first, in a fresh process, is
// reported like the others.
BENCHMARK(FtsDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A server that announces 10 bytes and then streams for up to 8 s. Reports the Finished signals
// of the download and the bytes the server got out before the client ended the connection.
void FtsOverSizedStream(benchmark::State &state)
{
    const QString serverCerts = setting("KIV_BENCH_SERVER_CERTS");
    QFile output(setting("KIV_BENCH_OUTPUT"));
    int finished = 0;
    bool cutShort = false;
    for (auto _ : state) {
        ScriptedFtsPeer peer(serverCerts + "/fts.crt", serverCerts + "/fts.key",
                             {ScriptedFtsPeer::Send(ScriptedFtsPeer::SizeField("10")),
                              ScriptedFtsPeer::Stream(QByteArray(64 << 10, 'x'), 8000)});
        const quint16 port = peer.Start();
        if (port == 0) {
            state.SkipWithError("the peer cannot listen");
            break;
        }
        KivSslSocket socket;
        QObject::connect(&socket, &KivSslSocket::Finished, [&finished](bool) { ++finished; });
        socket.Download("127.0.0.1", port, &output, "endless.bin", 5, QString(32, 'T'));
        peer.Join();
        cutShort = peer.StreamCutShort();
    }
    state.counters["finished_signals"] = finished;
    state.counters["server_cut_short"] = cutShort;
    state.counters["peak_rss_mib"] = peakRssMiB();
}

BENCHMARK(FtsOverSizedStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // Network objects need an application object.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
