/*
 * Tests the clientsock helpers: host name matching against a generated gateway certificate, the
 * bounds on stored certificate paths, the pass-phrase callback reading the key file, and the
 * format and count of error reports. Certificates come from a CertificateSet, which makes them in
 * a temporary folder with options for the common name and the alternative names; the PEM file is
 * read back with OpenSSL. SetCertificateFiles stores the paths that the callback later reads, so
 * each callback test sets them first. Each report test also sets SetReportWait to a small value
 * before it runs.
 */
#include "clientsock.h"
#include "gateway_test_env.h"
#include "stdout_capture.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

X509Ptr LoadGatewayCertificate(const CertificateSet &set)
{
    X509 *certificate = nullptr;
    // The temporary QByteArray lives until the end of the full expression, so the pointer handed
    // to fopen stays valid.
    if (FILE *file = std::fopen((set.ServerFolder() + "/gateway.crt").toLocal8Bit().constData(), "r")) {
        certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
        std::fclose(file);
    }
    // A missing or unreadable file yields a null pointer, which the test's ASSERT_TRUE catches;
    // the deleter is not called on null.
    return X509Ptr(certificate, X509_free);
}

bool WriteFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

struct HostCase {
    const char *host;
    bool named;
};

struct CertificateCase {
    const char *what;
    const char *makeCertsHost;
    QStringList options;
    std::vector<HostCase> hosts;
};

} // namespace

TEST(ClientSock, CertificateNamesHostByAlternativeNamesThenCommonName)
{
    // In the "CN only" case, "KivGW.Test" is accepted, so the common name is matched without
    // regard to case, while the DNS alternative name rejects "KIVGW.TEST".
    const std::vector<CertificateCase> cases = {
        {"CN and IP alternative name", "127.0.0.1", {},
         {{"127.0.0.1", true}, {"127.0.0.2", false}, {"localhost", false}}},
        {"DNS alternative name, other CN", "127.0.0.1",
         {"--gateway-cn", "other.test", "--gateway-san", "DNS:kivgw.test"},
         // A DNS name is matched exactly; with DNS names present the CN does not count.
         {{"kivgw.test", true}, {"KIVGW.TEST", false}, {"other.test", false}, {"127.0.0.1", false}}},
        {"CN only", "kivgw.test", {"--gateway-san", "none"},
         {{"kivgw.test", true}, {"KivGW.Test", true}, {"kivgw.tes", false}, {"other.test", false}}},
        {"IP alternative name, other CN", "127.0.0.1",
         {"--gateway-cn", "other.test", "--gateway-san", "IP:127.0.0.1"},
         // No DNS name: the CN still counts beside the address.
         {{"127.0.0.1", true}, {"OTHER.test", true}, {"127.0.0.2", false}}},
    };
    for (const CertificateCase &c : cases) {
        SCOPED_TRACE(c.what);
        const CertificateSet set(QString::fromLatin1(c.makeCertsHost), c.options);
        ASSERT_TRUE(set.IsValid());
        const X509Ptr certificate = LoadGatewayCertificate(set);
        ASSERT_TRUE(certificate);
        for (const HostCase &h : c.hosts)
            EXPECT_EQ(clientsock::CertificateNamesHost(certificate.get(), h.host), h.named)
                << "host " << h.host;
        // An empty or null host is never named by any certificate.
        EXPECT_FALSE(clientsock::CertificateNamesHost(certificate.get(), ""));
        EXPECT_FALSE(clientsock::CertificateNamesHost(certificate.get(), nullptr));
    }
    EXPECT_FALSE(clientsock::CertificateNamesHost(nullptr, "127.0.0.1"));
}

TEST(ClientSock, CertificatePathsMustFitTheirBuffers)
{
    // The capacity holds the terminating zero, so capacity minus one characters fit and exactly
    // capacity is refused, as is a null path.
    const std::string fits(clientsock::kPathCapacity - 1, 'a');
    const std::string tooLong(clientsock::kPathCapacity, 'a');
    EXPECT_EQ(clientsock::SetCertificateFiles(fits.c_str(), fits.c_str(), fits.c_str()), 0);
    EXPECT_EQ(clientsock::SetCertificateFiles(tooLong.c_str(), "b", "c"), -1);
    EXPECT_EQ(clientsock::SetCertificateFiles("a", "b", tooLong.c_str()), -1);
    EXPECT_EQ(clientsock::SetCertificateFiles("a", nullptr, "c"), -1);
}

TEST(ClientSock, PassPhraseIsTheFirstLineAsStoredLineEndIncluded)
{
    QTemporaryDir dir;
    const QString passFile = dir.filePath("keyfile");
    ASSERT_TRUE(WriteFile(passFile, "s3cret\nsecond line\n"));
    ASSERT_EQ(clientsock::SetCertificateFiles("ca", "cert", passFile.toLatin1().constData()), 0);

    char buffer[64];
    // Seven bytes: "s3cret" plus its stored newline.
    EXPECT_EQ(clientsock::PassPhraseCallback(buffer, sizeof buffer, 0, nullptr), 7);
    EXPECT_EQ(QByteArray(buffer, 7), QByteArray("s3cret\n"));
    // The library's buffer size bounds the read, its last byte kept for the zero.
    EXPECT_EQ(clientsock::PassPhraseCallback(buffer, 4, 0, nullptr), 3);
    EXPECT_STREQ(buffer, "s3c");
}

TEST(ClientSock, MissingPassPhraseFileIsReportedABoundedNumberOfTimes)
{
    clientsock::SetReportWait(1);
    ASSERT_EQ(clientsock::SetCertificateFiles("ca", "cert", "/nonexistent/keyfile"), 0);
    StdoutCapture capture;
    char buffer[64];
    // A missing key file gives an empty pass phrase; the report appears exactly kPassPhraseReports
    // times, each as a "* CLIENT SOCK: clientsock.cpp:" line that ends in " Key file not found".
    EXPECT_EQ(clientsock::PassPhraseCallback(buffer, sizeof buffer, 0, nullptr), 0);
    const QByteArray out = capture.Finish();
    EXPECT_EQ(CountLines(out, "* CLIENT SOCK: clientsock.cpp:"), clientsock::kPassPhraseReports);
    EXPECT_EQ(CountLines(out, " Key file not found"), clientsock::kPassPhraseReports);
}

TEST(ClientSock, ReportSocketErrorWritesFileLineAndMessage)
{
    clientsock::SetReportWait(0);
    StdoutCapture capture;
    clientsock::ReportSocketError("clientsock.cpp", 42, "Error loading CA file and/or directory");
    // The report is followed by a retry notice that ends in "\n\r".
    EXPECT_EQ(capture.Finish(), QByteArray("* CLIENT SOCK: clientsock.cpp:42 Error loading CA file "
                                           "and/or directory\ntry in 5 seconds...\n\r"));
}
