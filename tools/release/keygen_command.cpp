// kiv_release keygen: a new Ed25519 key pair for signing releases.
#include "commands.h"

#include "guiding_codes.h"
#include "guiding_names.h"
#include "release_signer.h"

#include <QDir>
#include <QString>

#include <cstdio>

// Makes a key pair in the --out folder, as NAME.key and NAME.pem, with NAME "release" unless
// given. The name check refuses an empty name, "." and "..", and any slash, so both files land
// directly in the folder. The folder and its parents are created first when needed. Any nonzero
// code from ReleaseSigner::GenerateKeyPair ends the command with a failure naming both files.
Failure Keygen(int argc, char **argv)
{
    Options options;
    Failure failure = ParseOptions(argc, argv, {"--out", "--name"}, options);
    if (failure.status != 0)
        return failure;
    if (!options.operands.empty())
        return Usage("keygen takes no operands");
    const std::string folder = options.Value("--out");
    if (folder.empty())
        return Usage("--out DIR is required");
    // A --name given with an empty value is refused below, not replaced by the default.
    const std::string name = options.Has("--name") ? options.Value("--name") : "release";
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return Usage("--name must be a plain file name");

    const QString dir = QString::fromLocal8Bit(folder.c_str());
    if (!QDir().mkpath(dir))
        return Fail("cannot create the folder " + folder);
    const QString base = dir + QLatin1Char('/') + QString::fromLocal8Bit(name.c_str());
    const QString privatePath = base + QStringLiteral(".key");
    const QString publicPath = base + QStringLiteral(".pem");
    if (const int code = ReleaseSigner::GenerateKeyPair(privatePath, publicPath))
        return Fail("cannot write the key pair " + base.toStdString() + ".key/.pem: " +
                    GuidingCodeText(code));
    std::printf("wrote %s (private key, readable by its owner only: keep it secret)\n"
                "wrote %s (public key: ship it in the certificate folder's %s/)\n",
                privatePath.toLocal8Bit().constData(), publicPath.toLocal8Bit().constData(),
                GuidingNames::kReleaseKeysFolder);
    return {};
}
