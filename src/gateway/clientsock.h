#pragma once

// The gateway link's TLS module: plain functions over OpenSSL with module-wide state. One
// connection is made per request or probe; every step below is a part of that connection's life.
// The module's path buffers are used by the link's own thread only.

#include <chrono>

typedef struct bio_st BIO;
typedef struct ssl_st SSL;
typedef struct x509_st X509;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace clientsock {

// Every step of a connection that waits for the peer ends by the connection's deadline: a
// stalled peer fails the step instead of holding the calling thread.
using Deadline = std::chrono::steady_clock::time_point;

// The receive buffer of one answer, and the largest answer taken.
constexpr int kReceiveLimit = 16384;
// Room of each path buffer, the terminating zero included.
constexpr int kPathCapacity = 100;
// How often a missing pass phrase file is reported (and waited for) before the key load fails.
constexpr int kPassPhraseReports = 3;

// Copies the CA file, the certificate file (chain and private key in one) and the pass phrase
// file into the module's buffers. Returns 0, or -1 (buffers unchanged) when a path is missing or
// has kPathCapacity characters or more.
int SetCertificateFiles(const char *caFile, const char *certificateFile, const char *passPhraseFile);

// Initialises the TLS library once per process; later calls do nothing. A failure is reported
// through ReportSocketError and the caller goes on.
void InitTlsLibrary();

// Frees what the TLS library keeps for the calling thread (its error queue among it). The link's
// thread calls it as its last step: the library would otherwise free it only once the thread has
// really exited, which can be after the process has begun to shut the library down.
void ReleaseThreadState();

// A new client context on the module's three files, owned by the caller (SSL_CTX_free), or null.
// Each failed step is reported through ReportSocketError.
SSL_CTX *SetupClientContext();

// Whether the certificate names host: an IP alternative name equal to the host address, a DNS
// alternative name equal to the host (exact text), or, when the certificate has no DNS name, a
// common name equal to the host ignoring letter case.
bool CertificateNamesHost(X509 *certificate, const char *host);

// 0 when the peer of an established connection is accepted: it has a certificate that names
// host, and its chain verified. Otherwise the verification error number: 50 (application
// verification failure) for a missing certificate or host, or a certificate that does not name
// the host; else the library's verification result.
long CheckPeerHost(SSL *connection, const char *host);

// Connects a connecting BIO (BIO_new_connect) by the deadline. The socket is left non-blocking,
// which the other steps below expect. Whether the connection is established. Resolving a host
// name is not bounded: the gateway is given by its address.
bool ConnectBefore(BIO *bio, Deadline deadline);

// The client handshake on a connection over a socket that ConnectBefore connected, completed by
// the deadline. Whether it succeeded.
bool HandshakeBefore(SSL *connection, Deadline deadline);

// One write of the whole request, done by the deadline: bytes written, or 0 or below on failure.
int SendBytes(SSL *connection, const char *data, int length, Deadline deadline);

// Reads until the peer ends the connection, a read fails or the buffer of kReceiveLimit bytes
// is full. Returns the number of bytes received; 0 when the deadline passed first, as an answer
// that the peer has not ended may be incomplete.
int ReceiveAll(SSL *connection, char *buffer, Deadline deadline);

// Writes "* CLIENT SOCK: <file>:<line> <message>" and "try in 5 seconds..." to standard output,
// then waits the report wait (5 seconds unless set otherwise).
void ReportSocketError(const char *file, int line, const char *message);
// The wait after each report, in milliseconds.
void SetReportWait(int milliseconds);

// The context's pass phrase source: the first line of the pass phrase file exactly as stored, a
// trailing line end included. While the file cannot be opened it is reported and retried,
// kPassPhraseReports times in all; then 0 (no pass phrase), so the key load fails.
int PassPhraseCallback(char *buffer, int size, int rwflag, void *userdata);

// Writes the details of a certificate that failed verification to standard error and returns
// the verdict unchanged.
int VerifyCallback(int preverifyOk, X509_STORE_CTX *store);

} // namespace clientsock
