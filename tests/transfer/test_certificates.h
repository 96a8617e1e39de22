#pragma once

#include <QString>

// Certificates for TLS peers on 127.0.0.1, made with the openssl command line in a temporary
// folder: the trusted CA, a server certificate it signed for 127.0.0.1, one it signed for
// another name, and one for 127.0.0.1 signed by a CA nobody trusts.
class TestCertificates
{
public:
    // Makes the set below folder; false when openssl failed.
    static bool Make(const QString &folder);
    // Copies the trusted CA to the client's certificate folder (Kiv::DataFolder()).
    static bool InstallClientCa(const QString &folder);

    static QString CaFile(const QString &folder) { return folder + "/ca.crt"; }
    static QString ServerCertificate(const QString &folder) { return folder + "/server.crt"; }
    static QString ServerKey(const QString &folder) { return folder + "/server.key"; }
    static QString WrongHostCertificate(const QString &folder) { return folder + "/wronghost.crt"; }
    static QString WrongHostKey(const QString &folder) { return folder + "/wronghost.key"; }
    static QString UntrustedCertificate(const QString &folder) { return folder + "/untrusted.crt"; }
    static QString UntrustedKey(const QString &folder) { return folder + "/untrusted.key"; }
};
