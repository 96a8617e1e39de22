// kiv_release show: every element of a guiding file, in clear.
#include "commands.h"

#include "data_block.h"
#include "encrypted_file_manager.h"
#include "guiding_key.h"

#include <cstdio>

namespace {

// Prints one block per line, indented two spaces per depth, with its name, id and encrypted flag
// and then its contents if it has any. It then recurses into each child one level deeper.
void Print(DataBlock &block, int depth)
{
    std::string name;
    std::string contents;
    block.GetName(name);
    block.GetContents(contents);
    // "%*s" with an empty string pads to depth * 2 spaces, for example four spaces at depth 2.
    std::printf("%*s%s id=%d enc=%d", depth * 2, "", name.c_str(), block.GetId(),
                block.IsEncrypted() ? 1 : 0);
    if (block.HasContents())
        std::printf(": %s", contents.c_str());
    std::printf("\n");
    for (DataBlock *child = block.GetFirstChild(); child; child = block.GetNextChild())
        Print(*child, depth + 1);
}

} // namespace

Failure Show(int argc, char **argv)
{
    Options options;
    // --key and --iv are allowed here only so that ReadGuidingKey can refuse them with its own
    // explanation instead of "unknown option".
    Failure failure = ParseOptions(argc, argv, {"--settings", "--key", "--iv"}, options);
    if (failure.status != 0)
        return failure;
    if (options.operands.size() != 1)
        return Usage("show takes exactly one FILE");
    GuidingKey key;
    failure = ReadGuidingKey(options, key);
    if (failure.status != 0)
        return failure;

    const std::string &file = options.operands.front();
    const EncryptionParams params = key.Params();
    EncryptedFileManager manager;
    const int code = manager.Load(file.c_str(), &params);
    if (code == -265)
        return Fail("cannot read " + file + ": missing, too large or not well-formed XML (code -265)");
    // Any other non-zero code gets a hint that depends on whether a key was given.
    if (code != 0)
        return Fail("cannot read " + file + ": not a valid block file, or " +
                    (key.IsPresent() ? "it was enciphered with another key or IV"
                                     : "it has enciphered elements and no key was given") +
                    " (code " + std::to_string(code) + ")");
    // The root itself is not printed; its children start at depth 0.
    for (DataBlock *block = manager.GetRoot()->GetFirstChild(); block;
         block = manager.GetRoot()->GetNextChild())
        Print(*block, 0);
    return {};
}
