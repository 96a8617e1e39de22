// kiv_release verify: checks a file against the detached signature beside it.
#include "commands.h"

#include "guiding_codes.h"
#include "guiding_names.h"
#include "release_keys.h"

#include <QString>

#include <cstdio>

Failure Verify(int argc, char **argv)
{
    Options options;
    Failure failure = ParseOptions(argc, argv, {"--key"}, options);
    if (failure.status != 0)
        return failure;
    if (options.operands.size() != 1)
        return Usage("verify takes exactly one FILE");
    const std::vector<std::string> keyFiles = options.Values("--key");
    if (keyFiles.empty())
        return Usage("verify needs --key PUBLIC_KEY");

    // Here the keys are named one by one: one that cannot be used is an error, not skipped.
    ReleaseKeys keys;
    for (const std::string &keyFile : keyFiles) {
        if (const int code = keys.AddKeyFile(QString::fromLocal8Bit(keyFile.c_str())))
            return {kBadKeyStatus, "bad key " + keyFile + ": " + GuidingCodeText(code)};
    }
    const std::string &file = options.operands.front();
    const std::string signature = file + GuidingNames::kSignatureSuffix;
    const int code = keys.VerifyFile(QString::fromLocal8Bit(file.c_str()),
                                     QString::fromLocal8Bit(signature.c_str()));
    switch (code) {
    case 0:
        std::printf("%s: verified\n", file.c_str());
        return {};
    case GuidingCode::kNoSignature:
        return {kNoSignatureStatus, file + ": no signature (" + signature + " is missing)"};
    case GuidingCode::kSignatureLength:
    case GuidingCode::kSignatureMismatch:
        return {kBadSignatureStatus, file + ": " + GuidingCodeText(code) + " in " + signature};
    default:
        return Fail(file + ": " + GuidingCodeText(code));
    }
}
