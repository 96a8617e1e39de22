/*
 * Opens one TLS connection to the gateway, then either exchanges a single request and answer over
 * it or only checks that it can be opened. Connect runs every step in a fixed order: certificate
 * files, TLS context, TCP connect, handshake, then the peer host check. It fills a Connection
 * whose destructor undoes whatever was built. Exchange and Probe each own one Connection for a
 * single call and record the outcome with SetOnline. The deadline set inside Connect also bounds
 * Exchange's send and receive, so the whole exchange shares one time limit.
 */
#include "kiv_communicator.h"

#include "clientsock.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// Each name is joined to the certificate folder by CertificatePath, hence the leading slash.
constexpr const char *kRootCertificate = "/rootcert.kpem";
constexpr const char *kClientCertificate = "/client.kpem";
constexpr const char *kClientPassPhrase = "/keyfile";
constexpr const char *kProbeCertificate = "/public.kpem";
constexpr const char *kProbePassPhrase = "/pkeyfile";
// Only Probe appends this to Connect's error lines; Exchange passes an empty suffix.
constexpr const char *kProbeSuffix = " at Reconnection";

} // namespace

// Plain concatenation with no separator added: a folder "certs" and kClientCertificate give
// "certs/client.kpem".
QString KivCommunicator::CertificatePath(const char *name) const
{
    return m_certificate_folder + QLatin1String(name);
}

// What one connection holds; released in reverse order of creation whatever step failed.
struct KivCommunicator::Connection {
    SSL_CTX *context = nullptr;
    BIO *bio = nullptr; // until the TLS object owns it
    SSL *tls = nullptr;

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection()
    {
        if (tls) {
            // close_notify only on a connection whose handshake completed.
            if (SSL_is_init_finished(tls))
                SSL_shutdown(tls);
            // SSL_free also frees the BIO attached by SSL_set_bio, which is why Connect clears bio
            // once it hands it over.
            SSL_free(tls);
        }
        BIO_free_all(bio);
        SSL_CTX_free(context);
    }
};

// Logs and returns false at the first failing step, leaving whatever it built in connection for
// the destructor to release. The deadline is written just before the TCP connect and handed back,
// so the caller keeps counting from there.
bool KivCommunicator::Connect(Connection &connection, const char *certificateName,
                              const char *passPhraseName, const char *suffix,
                              clientsock::Deadline &deadline)
{
    const auto fail = [suffix](int level, const QString &text) {
        Log(level, QStringLiteral("COMMUNICATOR ERROR: ") + text + QLatin1String(suffix));
        return false;
    };
    // The three paths are converted to Latin-1 for the call; a nonzero result is reported as a
    // path too long for clientsock::kPathCapacity.
    if (clientsock::SetCertificateFiles(CertificatePath(kRootCertificate).toLatin1().constData(),
                                        CertificatePath(certificateName).toLatin1().constData(),
                                        CertificatePath(passPhraseName).toLatin1().constData()) != 0)
        return fail(4, QStringLiteral("Certificate paths must be shorter than %1 characters")
                           .arg(clientsock::kPathCapacity));
    clientsock::InitTlsLibrary();
    connection.context = clientsock::SetupClientContext();
    if (!connection.context)
        return fail(4, QStringLiteral("Error in setup client CTX"));

    const QByteArray address = m_host + ':' + m_port;
    // The address is "host:port", and its byte length is checked before the BIO is created.
    if (address.size() > kAddressCapacity)
        return fail(4, QStringLiteral("Gateway address is longer than %1 characters")
                           .arg(kAddressCapacity));
    connection.bio = BIO_new_connect(address.constData());
    if (!connection.bio)
        return fail(4, QStringLiteral("Error creating connection BIO"));
    // From here on every step waits for the gateway, all of them within one deadline.
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_deadline_ms);
    if (!clientsock::ConnectBefore(connection.bio, deadline))
        return fail(4, QStringLiteral("Error connecting to remote machine"));

    connection.tls = SSL_new(connection.context);
    if (!connection.tls)
        return fail(4, QStringLiteral("Error connecting SSL object"));
    // The TLS object takes the BIO for both reading and writing. Nulling connection.bio keeps the
    // destructor from freeing it a second time, since BIO_free_all does nothing with null.
    SSL_set_bio(connection.tls, connection.bio, connection.bio);
    connection.bio = nullptr;
    if (!clientsock::HandshakeBefore(connection.tls, deadline))
        return fail(4, QStringLiteral("Error connecting SSL object"));

    // 0 accepts the peer; any other value is an X509 verification result, turned into text for the
    // log.
    const long verdict = clientsock::CheckPeerHost(connection.tls, m_host.constData());
    if (verdict != 0) {
        // The rejection line is the same for the exchange and the probe.
        Log(1, QStringLiteral("COMMUNICATOR ERROR: Error checking SSL object after connection, "
                              "peer certificate: ") +
                   QLatin1String(X509_verify_cert_error_string(verdict)));
        return false;
    }
    return true;
}

// Always returns 0. The real result is answerLength: ReceiveAll's count on success, 0 on any
// failure. That length also decides the online state passed to SetOnline.
int KivCommunicator::Exchange(const char *request, int requestLength, char *answer,
                              int &answerLength, bool useClientCertificate)
{
    answerLength = 0;
    Log(1, "COMMUNICATOR: Start SSL Client");
    Connection connection;
    clientsock::Deadline deadline;
    // useClientCertificate chooses between the client pair and the probe pair; errors carry no
    // suffix with either.
    const bool connected =
        useClientCertificate
            ? Connect(connection, kClientCertificate, kClientPassPhrase, "", deadline)
            : Connect(connection, kProbeCertificate, kProbePassPhrase, "", deadline);
    if (connected) {
        if (clientsock::SendBytes(connection.tls, request, requestLength, deadline) <= 0)
            Log(4, "COMMUNICATOR ERROR: Error sending bytes to server");
        else
            answerLength = clientsock::ReceiveAll(connection.tls, answer, deadline);
    }
    // A connect failure, a send failure or an empty answer all mark the link offline. The
    // connection itself closes only when the function returns, after this call.
    SetOnline(answerLength > 0);
    return 0;
}

// Checks reachability with the probe certificate without sending anything; always returns 0.
int KivCommunicator::Probe()
{
    Log(1, QStringLiteral("Path1 ") + CertificatePath(kRootCertificate));
    Log(1, QStringLiteral("Path3 ") + CertificatePath(kProbeCertificate));
    Log(1, QStringLiteral("Path5 ") + CertificatePath(kProbePassPhrase));
    bool online = false;
    {
        // The inner block closes the connection before the online state is set, with close_notify
        // when the handshake completed.
        Connection connection;
        clientsock::Deadline deadline;
        online = Connect(connection, kProbeCertificate, kProbePassPhrase, kProbeSuffix, deadline);
    }
    SetOnline(online, online);
    return 0;
}
