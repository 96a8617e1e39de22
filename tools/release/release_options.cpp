/*
 * Parses a command's arguments into the command name, an ordered list of name and value pairs, and
 * operands. It also builds the Failure results that every command returns, and reads the guiding
 * key from a settings file. ParseOptions fills Options, and Value, Values and Has then query it,
 * each by a linear scan. ReadGuidingKey relies on them to refuse --key and --iv and to take the
 * last --settings.
 */
#include "release_options.h"

#include "guiding_key.h"
#include "kiv_update_config.h"

#include <QString>

Failure Usage(const std::string &message)
{
    // The pointer to --help marks a usage failure, and kUsageStatus sets it apart from
    // kFailureStatus.
    return {kUsageStatus, message + " (see kiv_release --help)"};
}

Failure Fail(const std::string &message)
{
    return {kFailureStatus, message};
}

std::string Options::Value(const char *name) const
{
    const std::vector<std::string> all = Values(name);
    // With a repeated option the last one wins: "--settings a --settings b" gives b.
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
    // argv[1] is the command and options start at argv[2], so neither argv[0] nor the command is
    // ever read as an option.
    options.command = argc > 1 ? argv[1] : "";
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // Anything not starting with "--" is an operand, and after "--" every argument is one, so
        // "-x" or a lone "-" is an operand too.
        if (optionsEnded || argument.rfind("--", 0) != 0) {
            options.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // For "--name=value" the name stops at the first '='. For "--name" find gives npos and
        // substr takes the whole argument.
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
            // The next argument is taken as the value even when it starts with "--": "--settings
            // --key" reads "--key" as the settings file.
            value = argv[++i];
        } else {
            return Usage("option " + name + " needs a value");
        }
        // A flag is stored with an empty value, so Has finds it while Value returns empty.
        options.values.emplace_back(name, value);
    }
    return {};
}

namespace {

Failure ReadSettings(const std::string &file, GuidingKey &key)
{
    KivUpdateConfig config;
    if (config.LoadGuidingKey(QString::fromLocal8Bit(file.c_str())) != 0) {
        QString reason;
        // On a non-zero load result IsUsable is asked only for its reason text.
        config.IsUsable(reason);
        return Fail(reason.toStdString());
    }
    QString keyHex;
    QString ivHex;
    config.GetGuidingKey(keyHex);
    config.GetGuidingIv(ivHex);
    // The settings record has checked the form already; this only guards the copy.
    const bool taken = key.SetHex(keyHex, ivHex);
    // Overwrites the hex copies of the key and IV once SetHex has taken them, before the strings
    // are released.
    keyHex.fill(QLatin1Char('0'));
    ivHex.fill(QLatin1Char('0'));
    if (!taken)
        return Fail("settings file " + file + ": guiding_key or guiding_iv is unusable");
    return {};
}

} // namespace

Failure ReadGuidingKey(const Options &options, GuidingKey &key)
{
    // Every local user can read a command line (ps, /proc): the key and IV come from a file.
    if (options.Has("--key") || options.Has("--iv"))
        return Usage("--key and --iv are not taken, as every local user can read a command "
                     "line: put guiding_key and guiding_iv in group [Update] of a file that only "
                     "you can read (chmod 600) and give it with --settings FILE");
    const std::string settings = options.Value("--settings");
    // A missing --settings is no failure: the key stays empty and the command goes on without one.
    if (settings.empty())
        return {};
    return ReadSettings(settings, key);
}
