/*
 * Builds a throwaway certificate authority setup by running the openssl command line. It makes two
 * self-signed CAs and then three server certificates with EC P-256 keys, writing the key, request
 * and certificate files for each under one folder. Make chains the steps with &&, so the first
 * failing openssl call stops the rest. InstallClientCa copies the first CA to the place where the
 * client looks for its trusted root.
 */
#include "test_certificates.h"

#include "kiv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cstdio>

namespace {

bool openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A 30-second cap keeps a hung openssl from blocking the test; a crash or a nonzero exit also
    // counts as failure.
    const bool done = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    // openssl chatters on success; its words only matter when it failed.
    if (!done)
        fprintf(stderr, "openssl %s: %s\n", qPrintable(arguments.join(' ')),
                process.readAll().constData());
    return done;
}

bool newKey(const QString &file)
{
    return openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                    file});
}

bool newCa(const QString &folder, const QString &name)
{
    // The CA certificate is valid for two days and has a critical CA:TRUE, with keyCertSign as its
    // only key usage.
    return newKey(folder + "/" + name + ".key")
        && openssl({"req", "-new", "-x509", "-key", folder + "/" + name + ".key", "-subj",
                    "/CN=" + name, "-days", "2", "-sha256", "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign", "-out", folder + "/" + name + ".crt"});
}

// A server certificate for cn (and the alternative name san) signed by the CA named ca.
bool issue(const QString &folder, const QString &name, const QString &ca, const QString &cn,
           const QString &san)
{
    const QString base = folder + "/" + name;
    QFile extensions(base + ".ext");
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
                     "subjectAltName=" + san.toLatin1() + "\n");
    extensions.close();
    return newKey(base + ".key")
        && openssl({"req", "-new", "-key", base + ".key", "-subj", "/CN=" + cn, "-out",
                    base + ".csr"})
        && openssl({"x509", "-req", "-in", base + ".csr", "-CA", folder + "/" + ca + ".crt",
                    "-CAkey", folder + "/" + ca + ".key", "-CAcreateserial", "-days", "2",
                    "-sha256", "-extfile", base + ".ext", "-out", base + ".crt"});
}

} // namespace

bool TestCertificates::Make(const QString &folder)
{
    return newCa(folder, "ca") && newCa(folder, "otherca")
        && issue(folder, "server", "ca", "127.0.0.1", "IP:127.0.0.1")
        && issue(folder, "wronghost", "ca", "kiv.invalid", "DNS:kiv.invalid")
        && issue(folder, "untrusted", "otherca", "127.0.0.1", "IP:127.0.0.1");
}

bool TestCertificates::InstallClientCa(const QString &folder)
{
    const QString certificates = Kiv::DataFolder() + "/certificates";
    const QString target = certificates + "/ftsroot.kpem";
    // Any earlier copy is removed first because QFile::copy does not overwrite an existing target.
    QFile::remove(target);
    return QDir().mkpath(certificates) && QFile::copy(CaFile(folder), target);
}
