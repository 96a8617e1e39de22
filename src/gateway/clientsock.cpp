#include "clientsock.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <strings.h>
#include <thread>

namespace clientsock {
namespace {

constexpr const char *kSourceName = "clientsock.cpp";
constexpr const char *kCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
constexpr int kVerifyDepth = 4;
// Room of a certificate's common name and of a name in the library's one-line form.
constexpr int kNameCapacity = 256;

char g_ca_file[kPathCapacity];
char g_certificate_file[kPathCapacity];
char g_pass_phrase_file[kPathCapacity];

std::atomic<int> g_report_wait_ms{5000};

bool fitsPathBuffer(const char *path)
{
    return path && std::strlen(path) < static_cast<size_t>(kPathCapacity);
}

// Whether a subject alternative name entry is the host: an IP entry holding the host's address,
// or a DNS entry holding exactly the host's text.
bool entryIsHost(const GENERAL_NAME *entry, const char *host, const ASN1_OCTET_STRING *hostAddress)
{
    if (entry->type == GEN_IPADD)
        return hostAddress && ASN1_STRING_cmp(entry->d.iPAddress, hostAddress) == 0;
    if (entry->type != GEN_DNS)
        return false;
    const ASN1_IA5STRING *dns = entry->d.dNSName;
    const size_t length = std::strlen(host);
    return static_cast<size_t>(ASN1_STRING_length(dns)) == length &&
           std::memcmp(ASN1_STRING_get0_data(dns), host, length) == 0;
}

enum class Wait { Ready, Failed, TimedOut };

// Waits until the socket is ready for events or the deadline passes. An error or hang-up on the
// socket counts as ready: the next call on it reports the failure.
Wait awaitSocket(int fd, short events, Deadline deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Wait::TimedOut;
        pollfd waiting{fd, events, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return Wait::Ready;
        if (ready < 0 && errno != EINTR)
            return Wait::Failed;
    }
}

// After a TLS call on a non-blocking socket returned result: waits for what the call needs from
// the socket, or tells that it failed for good.
Wait awaitTls(SSL *connection, int result, Deadline deadline)
{
    switch (SSL_get_error(connection, result)) {
    case SSL_ERROR_WANT_READ:
        return awaitSocket(SSL_get_fd(connection), POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE:
        return awaitSocket(SSL_get_fd(connection), POLLOUT, deadline);
    default:
        return Wait::Failed;
    }
}

} // namespace

#define REPORT(message) ReportSocketError(kSourceName, __LINE__, message)

int SetCertificateFiles(const char *caFile, const char *certificateFile, const char *passPhraseFile)
{
    if (!fitsPathBuffer(caFile) || !fitsPathBuffer(certificateFile) ||
        !fitsPathBuffer(passPhraseFile))
        return -1;
    std::strcpy(g_ca_file, caFile);
    std::strcpy(g_certificate_file, certificateFile);
    std::strcpy(g_pass_phrase_file, passPhraseFile);
    return 0;
}

void InitTlsLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A peer that closes first must make a write fail with EPIPE, not end the process.
        std::signal(SIGPIPE, SIG_IGN);
        // OpenSSL 3 locks its own shared state, so there is no lock table to set up.
        const uint64_t options = OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS;
        if (OPENSSL_init_ssl(options, nullptr) != 1)
            REPORT("OpenSSL initialization failed!\n");
    });
}

void ReleaseThreadState()
{
    OPENSSL_thread_stop();
}

SSL_CTX *SetupClientContext()
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return nullptr;
    const char *failure = nullptr;
    SSL_CTX_set_default_passwd_cb(context, PassPhraseCallback);
    if (!SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION)) {
        failure = "Error setting the minimum protocol version";
    } else if (SSL_CTX_load_verify_locations(context, g_ca_file, nullptr) != 1) {
        failure = "Error loading CA file and/or directory";
    } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
        failure = "Error loading default CA file and/or\tdirectory";
    } else if (SSL_CTX_use_certificate_chain_file(context, g_certificate_file) != 1) {
        failure = "Error loading certificate from file";
    } else if (SSL_CTX_use_PrivateKey_file(context, g_certificate_file, SSL_FILETYPE_PEM) != 1) {
        failure = "Error loading private key from file";
    } else {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyCallback);
        SSL_CTX_set_verify_depth(context, kVerifyDepth);
        SSL_CTX_set_options(context, SSL_OP_ALL | SSL_OP_NO_SSLv2);
        if (SSL_CTX_set_cipher_list(context, kCipherList) != 1)
            failure = "Error setting cipher list (no valid ciphers)";
    }
    if (!failure)
        return context;
    REPORT(failure);
    SSL_CTX_free(context);
    return nullptr;
}

bool CertificateNamesHost(X509 *certificate, const char *host)
{
    if (!certificate || !host || !*host)
        return false;
    ASN1_OCTET_STRING *hostAddress = a2i_IPADDRESS(host); // null when the host is a name
    bool named = false;
    bool hasDnsName = false;
    for (int i = 0; i < X509_get_ext_count(certificate) && !named; ++i) {
        X509_EXTENSION *extension = X509_get_ext(certificate, i);
        if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) != NID_subject_alt_name)
            continue;
        auto *entries = static_cast<GENERAL_NAMES *>(X509V3_EXT_d2i(extension));
        for (int j = 0; j < sk_GENERAL_NAME_num(entries) && !named; ++j) {
            const GENERAL_NAME *entry = sk_GENERAL_NAME_value(entries, j);
            hasDnsName = hasDnsName || entry->type == GEN_DNS;
            named = entryIsHost(entry, host, hostAddress);
        }
        GENERAL_NAMES_free(entries);
    }
    ASN1_OCTET_STRING_free(hostAddress);
    if (named || hasDnsName)
        return named;

    char commonName[kNameCapacity];
    const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate),
                                                 NID_commonName, commonName, kNameCapacity);
    commonName[kNameCapacity - 1] = '\0';
    // A name with an embedded zero is not the host, whatever its first part says.
    return length > 0 && std::strlen(commonName) == static_cast<size_t>(length) &&
           strcasecmp(commonName, host) == 0;
}

long CheckPeerHost(SSL *connection, const char *host)
{
    X509 *certificate = SSL_get1_peer_certificate(connection);
    long result = X509_V_ERR_APPLICATION_VERIFICATION;
    if (certificate && host && CertificateNamesHost(certificate, host))
        result = SSL_get_verify_result(connection);
    X509_free(certificate);
    return result;
}

bool ConnectBefore(BIO *bio, Deadline deadline)
{
    BIO_set_nbio(bio, 1);
    for (;;) {
        if (BIO_do_connect(bio) > 0)
            return true;
        const int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
        // The BIO takes a socket error on its next call as the connection's outcome, so it is
        // called again only once the socket is writable, when the outcome is known.
        if (!BIO_should_retry(bio) || fd < 0 || awaitSocket(fd, POLLOUT, deadline) != Wait::Ready)
            return false;
    }
}

bool HandshakeBefore(SSL *connection, Deadline deadline)
{
    for (;;) {
        // SSL_get_error reads the thread's error queue, which must hold only this call's errors.
        ERR_clear_error();
        const int result = SSL_connect(connection);
        if (result == 1)
            return true;
        if (awaitTls(connection, result, deadline) != Wait::Ready)
            return false;
    }
}

int SendBytes(SSL *connection, const char *data, int length, Deadline deadline)
{
    for (;;) {
        ERR_clear_error();
        const int written = SSL_write(connection, data, length);
        if (written > 0 || awaitTls(connection, written, deadline) != Wait::Ready)
            return written;
    }
}

int ReceiveAll(SSL *connection, char *buffer, Deadline deadline)
{
    std::memset(buffer, 0, 4);
    int received = 0;
    while (received < kReceiveLimit) {
        ERR_clear_error();
        const int got = SSL_read(connection, buffer + received, kReceiveLimit - received);
        if (got > 0) {
            received += got;
            continue;
        }
        const Wait wait = awaitTls(connection, got, deadline);
        if (wait == Wait::TimedOut)
            return 0;
        if (wait == Wait::Failed)
            break;
    }
    return received;
}

void ReportSocketError(const char *file, int line, const char *message)
{
    std::printf("* CLIENT SOCK: %s:%i %s\n", file, line, message);
    std::printf("try in 5 seconds...\n\r");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_report_wait_ms.load()));
}

void SetReportWait(int milliseconds)
{
    g_report_wait_ms.store(milliseconds);
}

int PassPhraseCallback(char *buffer, int size, int /*rwflag*/, void * /*userdata*/)
{
    if (!buffer || size < 1)
        return 0;
    FILE *file = nullptr;
    for (int reports = 0; !(file = std::fopen(g_pass_phrase_file, "r"));) {
        REPORT("Key file not found");
        if (++reports == kPassPhraseReports)
            return 0;
    }
    int length = 0;
    if (std::fgets(buffer, size, file))
        length = static_cast<int>(std::strlen(buffer));
    if (std::fclose(file) != 0) {
        REPORT("Couldn't close key file");
        return 0;
    }
    return length;
}

int VerifyCallback(int preverifyOk, X509_STORE_CTX *store)
{
    if (preverifyOk)
        return preverifyOk;
    char issuer[kNameCapacity] = "";
    char subject[kNameCapacity] = "";
    if (X509 *certificate = X509_STORE_CTX_get_current_cert(store)) {
        X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, kNameCapacity);
        X509_NAME_oneline(X509_get_subject_name(certificate), subject, kNameCapacity);
    }
    const int error = X509_STORE_CTX_get_error(store);
    std::fprintf(stderr, "-Error with certificate at depth: %i\n", X509_STORE_CTX_get_error_depth(store));
    std::fprintf(stderr, " issuer = %s\n", issuer);
    std::fprintf(stderr, " subject = %s\n", subject);
    std::fprintf(stderr, " err %i:%s\n", error, X509_verify_cert_error_string(error));
    return preverifyOk;
}

} // namespace clientsock
