// kiv_release verify: checks a file against the detached signatures beside it, and names the
// keys that verified one.
#include "commands.h"

#include "guiding_codes.h"
#include "guiding_names.h"
#include "release_keys.h"

#include <QString>
#include <QStringList>

#include <cstdio>

Failure Verify(int argc, char **argv)
{
    Options options;
    // --key may be repeated, and each value is one public key file.
    Failure failure = ParseOptions(argc, argv, {"--key", "--threshold"}, options);
    if (failure.status != 0)
        return failure;
    if (options.operands.size() != 1)
        return Usage("verify takes exactly one FILE");
    const std::vector<std::string> keyFiles = options.Values("--key");
    if (keyFiles.empty())
        return Usage("verify needs --key PUBLIC_KEY");
    // Without --threshold one verifying key is enough.
    int threshold = 1;
    if (options.Has("--threshold")) {
        const QString text = QString::fromStdString(options.Value("--threshold"));
        bool ok = false;
        // toInt reports text that is not a whole number through ok: "2" gives 2, while "2x" ends
        // in a usage failure.
        threshold = text.toInt(&ok);
        if (!ok || threshold < 1 || threshold > ReleaseKeys::kMaxSignatures)
            return Usage("--threshold must be a whole number from 1 to " +
                         std::to_string(ReleaseKeys::kMaxSignatures));
    }

    // Here the keys are named one by one: one that cannot be used is an error, not skipped.
    ReleaseKeys keys;
    for (const std::string &keyFile : keyFiles) {
        // The first key file with a non-zero AddKeyFile code stops the command with kBadKeyStatus
        // and that code's text.
        if (const int code = keys.AddKeyFile(QString::fromLocal8Bit(keyFile.c_str())))
            return {kBadKeyStatus, "bad key " + keyFile + ": " + GuidingCodeText(code)};
    }
    const std::string &file = options.operands.front();
    // The signature is looked for beside the file, under the file's name plus kSignatureSuffix.
    const std::string signature = file + GuidingNames::kSignatureSuffix;
    ReleaseKeys::Verification verification;
    const int code = keys.VerifyFile(QString::fromLocal8Bit(file.c_str()),
                                     QString::fromLocal8Bit(signature.c_str()), threshold,
                                     &verification);
    // The list is joined before the switch so that the too-few-keys message can name the keys that
    // did verify.
    const std::string verifiedBy = verification.files.join(QStringLiteral(", ")).toStdString();
    switch (code) {
    case 0:
        // On success, prints one line per verifying key file and then a final summary line.
        for (const QString &key : verification.files)
            std::printf("%s: verified by %s\n", file.c_str(), key.toLocal8Bit().constData());
        std::printf("%s: verified\n", file.c_str());
        return {};
    case GuidingCode::kNoSignature:
        return {kNoSignatureStatus, file + ": no signature (" + signature + " is missing)"};
    // For example, a threshold of 2 with one matching key gives "verified by 1 key(s), 2 needed
    // (...)".
    case GuidingCode::kTooFewKeys:
        return {kBadSignatureStatus, file + ": verified by " + std::to_string(verification.keys) +
                                         " key(s), " + std::to_string(threshold) +
                                         " needed (" + verifiedBy + ") in " + signature};
    case GuidingCode::kSignatureLength:
    case GuidingCode::kSignatureMismatch:
        return {kBadSignatureStatus, file + ": " + GuidingCodeText(code) + " in " + signature};
    // Every other code is a plain failure with kFailureStatus and the code's text.
    default:
        return Fail(file + ": " + GuidingCodeText(code));
    }
}
