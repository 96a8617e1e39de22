#include "release_options.h"

#include "guiding_key.h"
#include "kiv.h"
#include "kiv_update_config.h"

#include <QString>

Failure Usage(const std::string &message)
{
    return {kUsageStatus, message + " (see kiv_release --help)"};
}

Failure Fail(const std::string &message)
{
    return {kFailureStatus, message};
}

std::string Options::Value(const char *name) const
{
    const std::vector<std::string> all = Values(name);
    return all.empty() ? std::string() : all.back();
}

std::vector<std::string> Options::Values(const char *name) const
{
    std::vector<std::string> all;
    for (const auto &[key, value] : values)
        if (key == name)
            all.push_back(value);
    return all;
}

bool Options::Has(const char *name) const
{
    return !Values(name).empty();
}

Failure ParseOptions(int argc, char **argv, const std::set<std::string> &allowed,
                     Options &options, const std::set<std::string> &flags)
{
    options.command = argc > 1 ? argv[1] : "";
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument.rfind("--", 0) != 0) {
            options.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        if (allowed.count(name) == 0)
            return Usage("unknown option " + name + " for " + options.command);
        std::string value;
        if (flags.count(name) != 0) {
            if (equals != std::string::npos)
                return Usage("option " + name + " takes no value");
        } else if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return Usage("option " + name + " needs a value");
        }
        options.values.emplace_back(name, value);
    }
    return {};
}

namespace {

bool IsHex32(const std::string &text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (Kiv::HexDigitValue(c) < 0)
            return false;
    return true;
}

Failure ReadSettings(const std::string &file, GuidingKey &key)
{
    KivUpdateConfig config;
    if (config.LoadDeploymentSettings(QString::fromLocal8Bit(file.c_str())) != 0) {
        QString reason;
        config.IsUsable(reason);
        return Fail(reason.toStdString());
    }
    QString keyHex;
    QString ivHex;
    config.GetGuidingKey(keyHex);
    config.GetGuidingIv(ivHex);
    // The settings record has checked the form already; this only guards the copy.
    if (!key.SetHex(keyHex, ivHex))
        return Fail("settings file " + file + ": guiding_key or guiding_iv is unusable");
    return {};
}

} // namespace

Failure ReadGuidingKey(const Options &options, GuidingKey &key)
{
    const bool keyGiven = options.Has("--key");
    const bool ivGiven = options.Has("--iv");
    const bool hexGiven = keyGiven || ivGiven;
    const std::string settings = options.Value("--settings");
    if (hexGiven && !settings.empty())
        return Usage("give either --settings or --key and --iv, not both");
    if (hexGiven && !(keyGiven && ivGiven))
        return Usage("--key and --iv go together");
    if (!settings.empty())
        return ReadSettings(settings, key);
    if (!hexGiven)
        return {};
    const std::string keyHex = options.Value("--key");
    const std::string ivHex = options.Value("--iv");
    if (!IsHex32(keyHex))
        return Usage("--key must be 32 hex digits");
    if (!IsHex32(ivHex))
        return Usage("--iv must be 32 hex digits");
    key.SetHex(QString::fromLatin1(keyHex.c_str()), QString::fromLatin1(ivHex.c_str()));
    return {};
}
