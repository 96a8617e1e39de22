#pragma once

#include <set>
#include <string>
#include <vector>

class GuidingKey;

// A failure of a command: the exit status and the one line that explains it. Status 0 is
// success.
struct Failure {
    int status = 0;
    std::string message;
};

// Exit statuses shared by every command.
constexpr int kFailureStatus = 1;
constexpr int kUsageStatus = 2;

Failure Usage(const std::string &message);
Failure Fail(const std::string &message);

// The options of one command line; a repeated option keeps every value, in order.
struct Options {
    std::string command;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> operands;

    // The last value of name, or empty.
    std::string Value(const char *name) const;
    // Every value of name.
    std::vector<std::string> Values(const char *name) const;
    bool Has(const char *name) const;
};

// Reads "--name value" and "--name=value" options after the command and collects the rest as
// operands; "--" ends the options. Only the names in allowed are accepted; those also in flags
// take no value ("--name" alone, with an empty value).
Failure ParseOptions(int argc, char **argv, const std::set<std::string> &allowed,
                     Options &options, const std::set<std::string> &flags = {});

// The guiding file's key from --settings FILE (a deployment's settings file, or one that holds
// only guiding_key and guiding_iv in group [Update], readable by its owner only), if given; key
// stays empty otherwise. --key and --iv, which would show the key to every local user, are
// refused.
Failure ReadGuidingKey(const Options &options, GuidingKey &key);
