#include "clientsock.h"
#include "link_test_fixture.h"
#include "stdout_capture.h"
#include "tls_test_peer.h"

#include <QFile>

#include <openssl/pem.h>

#include <chrono>

namespace {

constexpr int kLimit = clientsock::kReceiveLimit;

struct Outcome {
    QByteArray output;
    QByteArray answer;
    int answerLength = -1;
    bool online = true;
};

Outcome RunExchange(KivCommunicator &link, const QByteArray &request, bool useClientCertificate)
{
    Outcome outcome;
    outcome.answer = QByteArray(kLimit, '\0');
    StdoutCapture capture;
    EXPECT_EQ(link.Exchange(request.constData(), int(request.size()), outcome.answer.data(),
                            outcome.answerLength, useClientCertificate),
              0);
    outcome.output = capture.Finish();
    outcome.online = link.IsOnline();
    return outcome;
}

Outcome RunProbe(KivCommunicator &link)
{
    Outcome outcome;
    StdoutCapture capture;
    EXPECT_EQ(link.Probe(), 0);
    outcome.output = capture.Finish();
    outcome.online = link.IsOnline();
    return outcome;
}

// Re-enciphers the private key of "/client.kpem" under a new pass phrase and writes that pass
// phrase into "/keyfile".
bool ReencipherClientKey(const QByteArray &keyPassPhrase, const QByteArray &keyFileContents)
{
    const QString certificateFolder = CertificateFolder();
    QFile passFile(certificateFolder + "/keyfile");
    QFile bundle(certificateFolder + "/client.kpem");
    if (!passFile.open(QIODevice::ReadOnly) || !bundle.open(QIODevice::ReadOnly))
        return false;
    QByteArray oldPass = passFile.readAll();
    QByteArray pem = bundle.readAll();
    passFile.close();
    bundle.close();

    BIO *in = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, oldPass.data());
    BIO_free(in);
    if (!key)
        return false;
    BIO *out = BIO_new(BIO_s_mem());
    const bool written =
        PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), keyPassPhrase.constData(),
                                      int(keyPassPhrase.size()), nullptr, nullptr) == 1;
    EVP_PKEY_free(key);
    char *data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    const QByteArray newKey(data, int(length));
    BIO_free(out);

    const int keyStart = int(pem.indexOf("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    if (!written || keyStart < 0 || !bundle.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !passFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    bundle.write(pem.left(keyStart) + newKey);
    passFile.write(keyFileContents);
    return true;
}

const QByteArray kConnectLine = "[WARNG] COMMUNICATOR ERROR: Error connecting to remote machine";
const QByteArray kHandshakeLine = "[WARNG] COMMUNICATOR ERROR: Error connecting SSL object";
const QByteArray kHostLine = "[DEBUG] COMMUNICATOR ERROR: Error checking SSL object after "
                             "connection, peer certificate: application verification failure";

} // namespace

TEST_F(LinkTest, ProbeAndExchangeReachAWellBehavedPeer)
{
    const QByteArray answer = "ACK bytes of the answer";
    TlsTestPeer peer(m_set.ServerFolder(), {answer, true});
    ASSERT_TRUE(peer.IsListening());
    const auto link = StoppedLink("127.0.0.1", peer.Port());

    const Outcome probe = RunProbe(*link);
    EXPECT_TRUE(probe.online);
    const QByteArray folder = CertificateFolder().toLatin1();
    EXPECT_TRUE(probe.output.contains("[DEBUG] Path1 " + folder + "/rootcert.kpem\n"));
    EXPECT_TRUE(probe.output.contains("[DEBUG] Path3 " + folder + "/public.kpem\n"));
    EXPECT_TRUE(probe.output.contains("[DEBUG] Path5 " + folder + "/pkeyfile\n"));
    EXPECT_FALSE(probe.output.contains("ERROR"));
    EXPECT_EQ(Kiv::TakeStatusMessages(), QList<QByteArray>{"Kiv Client is online"});

    for (bool useClientCertificate : {true, false}) {
        const QByteArray request = SizedBytes(415, 'r');
        const Outcome exchange = RunExchange(*link, request, useClientCertificate);
        EXPECT_EQ(exchange.answerLength, answer.size());
        EXPECT_EQ(exchange.answer.left(exchange.answerLength), answer);
        EXPECT_TRUE(exchange.online);
        EXPECT_TRUE(exchange.output.contains("[DEBUG] COMMUNICATOR: Start SSL Client\n"));
        EXPECT_EQ(peer.LastRequest(), request);
    }
}

TEST_F(LinkTest, RefusedPortLeavesTheLinkOffline)
{
    const auto link = StoppedLink("127.0.0.1", RefusedPort());
    const Outcome probe = RunProbe(*link);
    EXPECT_FALSE(probe.online);
    EXPECT_EQ(CountLines(probe.output, kConnectLine + " at Reconnection"), 1);

    const Outcome exchange = RunExchange(*link, SizedBytes(415, 'r'), true);
    EXPECT_EQ(exchange.answerLength, 0);
    EXPECT_FALSE(exchange.online);
    EXPECT_EQ(CountLines(exchange.output, kConnectLine), 1);
    EXPECT_EQ(CountLines(exchange.output, "at Reconnection"), 0);
    EXPECT_TRUE(Kiv::TakeStatusMessages().isEmpty());
}

TEST_F(LinkTest, PeerOfAnotherAuthorityFailsTheHandshake)
{
    const CertificateSet stranger;
    ASSERT_TRUE(stranger.IsValid());
    TlsTestPeer peer(stranger.ServerFolder(), {"answer", true});
    ASSERT_TRUE(peer.IsListening());
    const auto link = StoppedLink("127.0.0.1", peer.Port());

    EXPECT_EQ(CountLines(RunProbe(*link).output, kHandshakeLine + " at Reconnection"), 1);
    const Outcome exchange = RunExchange(*link, SizedBytes(415, 'r'), true);
    EXPECT_EQ(CountLines(exchange.output, kHandshakeLine), 1);
    EXPECT_EQ(exchange.answerLength, 0);
    EXPECT_FALSE(exchange.online);
    EXPECT_TRUE(peer.LastRequest().isEmpty());
}

TEST_F(LinkTest, CertificateMustNameTheHost)
{
    struct NameCase {
        const char *what;
        QStringList options;
        bool accepted;
    };
    const std::vector<NameCase> cases = {
        {"another host in CN, no alternative name", {"--gateway-cn", "other.test", "--gateway-san", "none"}, false},
        {"no mention at all besides a DNS name of another host", {"--gateway-san", "DNS:other.test"}, false},
        {"DNS name equal to the host, CN of another", {"--gateway-cn", "other.test", "--gateway-san", "DNS:127.0.0.1"}, true},
        {"CN equal to the host, no alternative name", {"--gateway-san", "none"}, true},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        const CertificateSet set(QStringLiteral("127.0.0.1"), c.options);
        ASSERT_TRUE(set.IsValid());
        ASSERT_TRUE(InstallClientCertificates(set));
        TlsTestPeer peer(set.ServerFolder(), {"answer", true});
        ASSERT_TRUE(peer.IsListening());
        const auto link = StoppedLink("127.0.0.1", peer.Port());

        const Outcome probe = RunProbe(*link);
        EXPECT_EQ(probe.online, c.accepted);
        EXPECT_EQ(CountLines(probe.output, kHostLine), c.accepted ? 0 : 1);
        const Outcome exchange = RunExchange(*link, SizedBytes(100, 'r'), true);
        EXPECT_EQ(exchange.answerLength, c.accepted ? 6 : 0);
        EXPECT_EQ(CountLines(exchange.output, kHostLine), c.accepted ? 0 : 1);
        // A refused peer is never sent the request.
        EXPECT_EQ(peer.LastRequest().isEmpty(), !c.accepted);
    }
}

TEST_F(LinkTest, MissingClientCertificateIsReportedAndWaitedFor)
{
    clientsock::SetReportWait(5000);
    TlsTestPeer peer(m_set.ServerFolder(), {"answer", true});
    const auto link = StoppedLink("127.0.0.1", peer.Port());
    ASSERT_TRUE(QFile::remove(CertificateFolder() + "/client.kpem"));

    const auto start = std::chrono::steady_clock::now();
    const Outcome exchange = RunExchange(*link, SizedBytes(415, 'r'), true);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(5000));
    EXPECT_EQ(exchange.answerLength, 0);
    EXPECT_FALSE(exchange.online);
    const QByteArray &out = exchange.output;
    const int report = int(out.indexOf(" Error loading certificate from file\ntry in 5 seconds...\n\r"));
    const int setup = int(out.indexOf("[WARNG] COMMUNICATOR ERROR: Error in setup client CTX\n"));
    EXPECT_GE(report, 0) << out.toStdString();
    EXPECT_GT(setup, report);
    EXPECT_EQ(CountLines(out, "* CLIENT SOCK: clientsock.cpp:"), 1);
    EXPECT_TRUE(peer.LastRequest().isEmpty());
}

TEST_F(LinkTest, AnswerEndedWithoutCloseNotifyIsKept)
{
    const QByteArray answer = SizedBytes(300, 'a');
    TlsTestPeer peer(m_set.ServerFolder(), {answer, false});
    const auto link = StoppedLink("127.0.0.1", peer.Port());
    const Outcome exchange = RunExchange(*link, SizedBytes(415, 'r'), true);
    EXPECT_EQ(exchange.answerLength, 300);
    EXPECT_EQ(exchange.answer.left(300), answer);
    EXPECT_TRUE(exchange.online);
}

TEST_F(LinkTest, AnswerIsCutAtTheReceiveLimit)
{
    QByteArray answer(kLimit + 3616, '\0');
    for (int i = 0; i < answer.size(); ++i)
        answer[i] = char('a' + i % 26);
    TlsTestPeer peer(m_set.ServerFolder(), {answer, true});
    const auto link = StoppedLink("127.0.0.1", peer.Port());
    const Outcome exchange = RunExchange(*link, SizedBytes(415, 'r'), true);
    EXPECT_EQ(exchange.answerLength, kLimit);
    EXPECT_EQ(exchange.answer, answer.left(kLimit));
}

TEST_F(LinkTest, PassPhraseLineEndBelongsToThePassPhrase)
{
    clientsock::SetReportWait(1);
    TlsTestPeer peer(m_set.ServerFolder(), {"answer", true});
    const auto link = StoppedLink("127.0.0.1", peer.Port());

    // Key enciphered under "phrase\n", pass phrase file "phrase\n": the key loads.
    ASSERT_TRUE(ReencipherClientKey("phrase\n", "phrase\n"));
    const Outcome withLineEnd = RunExchange(*link, SizedBytes(415, 'r'), true);
    EXPECT_EQ(withLineEnd.answerLength, 6);

    // Key enciphered under "phrase", the same file: the line end makes the pass phrase wrong.
    ASSERT_TRUE(ReencipherClientKey("phrase", "phrase\n"));
    const Outcome withoutLineEnd = RunExchange(*link, SizedBytes(415, 'r'), true);
    EXPECT_EQ(withoutLineEnd.answerLength, 0);
    EXPECT_EQ(CountLines(withoutLineEnd.output, " Error loading private key from file"), 1);
    EXPECT_EQ(CountLines(withoutLineEnd.output, "COMMUNICATOR ERROR: Error in setup client CTX"), 1);
}

TEST_F(LinkTest, GatewayAddressLongerThanItsBufferFailsTheAttempt)
{
    // 33 + ":" + 5 = 39 characters fit; one more does not.
    const auto link = StoppedLink(QString(34, 'h'), 22000);
    const Outcome probe = RunProbe(*link);
    EXPECT_FALSE(probe.online);
    EXPECT_EQ(CountLines(probe.output, "[WARNG] COMMUNICATOR ERROR: Gateway address is longer than "
                                       "39 characters at Reconnection"),
              1);
    EXPECT_EQ(CountLines(probe.output, "Error creating connection BIO"), 0);
}

TEST_F(LinkTest, StalledPeerFailsTheStepByTheDeadline)
{
    using Stall = TlsTestPeer::Stall;
    struct StallCase {
        const char *what;
        Stall stall;
        QByteArray failedLine; // of the probe, and without " at Reconnection" of the exchange
    };
    const std::vector<StallCase> cases = {
        {"connect never completes", Stall::Accept, kConnectLine},
        {"no handshake after the connect", Stall::Handshake, kHandshakeLine},
        // The probe sends nothing, so it is served; the exchange waits for its answer.
        {"no answer to the request", Stall::Answer, {}},
    };
    const auto deadline = std::chrono::milliseconds(1000);
    for (const StallCase &c : cases) {
        SCOPED_TRACE(c.what);
        TlsTestPeer peer(m_set.ServerFolder(), {"answer", true, c.stall});
        ASSERT_TRUE(peer.IsListening());
        const auto link = StoppedLink("127.0.0.1", peer.Port(), int(deadline.count()));

        auto start = std::chrono::steady_clock::now();
        const Outcome probe = RunProbe(*link);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5 * deadline);
        EXPECT_EQ(probe.online, c.failedLine.isEmpty());
        if (!c.failedLine.isEmpty())
            EXPECT_EQ(CountLines(probe.output, c.failedLine + " at Reconnection"), 1);

        const QByteArray request = SizedBytes(415, 'r');
        start = std::chrono::steady_clock::now();
        const Outcome exchange = RunExchange(*link, request, true);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5 * deadline);
        EXPECT_EQ(exchange.answerLength, 0);
        EXPECT_FALSE(exchange.online);
        if (!c.failedLine.isEmpty())
            EXPECT_EQ(CountLines(exchange.output, c.failedLine), 1);
        EXPECT_EQ(peer.LastRequest(), c.failedLine.isEmpty() ? request : QByteArray());
    }
}
