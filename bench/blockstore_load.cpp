// Load (and Save) of a guiding file with 1,000 entries, each with its size and digest; the
// argument says whether every entry's remote and local names are enciphered with the guiding
// file's cipher (AES-128-CBC) or all are plain.
#include "data_block.h"
#include "encrypted_file_manager.h"
#include "guiding_key.h"
#include "guiding_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The entry count of the built tree, and each iteration's item count in SetItemsProcessed.
constexpr int kEntries = 1000;

// The guiding key of the benchmark's deployment.
void SetKey(GuidingKey &key)
{
    key.SetHex(QStringLiteral("00112233445566778899aabbccddeeff"),
               QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
}

// Returns null when BuildGuidingTree reports a nonzero code; both benchmarks then skip the run.
// The second and third options follow the benchmark argument.
std::unique_ptr<DataBlock> GuidingTree(bool enciphered)
{
    GuidingContent content;
    content.release = 42;
    for (int i = 0; i < kEntries; ++i) {
        // For i = 7 this gives "component_7.bin", which ends both the remote path and the local
        // one.
        const QString name = QStringLiteral("component_%1.bin").arg(i);
        // Entry 7 gets size 1048583, and a 32-byte digest with every byte equal to the low byte of
        // i.
        content.entries.append({QStringLiteral("updates/release_42/bin/") + name,
                                QStringLiteral("_PROGRAM_FOLDER/bin/") + name, 1048576 + i,
                                QByteArray(32, static_cast<char>(i))});
    }
    auto root = std::make_unique<DataBlock>();
    if (BuildGuidingTree(content, {false, enciphered, enciphered}, *root) != 0)
        return nullptr;
    return root;
}

// A scratch file that goes with the benchmark.
class ScratchFile
{
public:
    ScratchFile()
    {
        char path[] = "/tmp/bench_blockstore_XXXXXX";
        // mkstemp fills in the XXXXXX of path in place. The descriptor is closed because only the
        // name is used.
        const int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        m_path = path;
    }
    // The scratch file is removed when the benchmark function returns.
    ~ScratchFile() { std::remove(m_path.c_str()); }
    const char *Path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

void BM_LoadGuidingFile(benchmark::State &state)
{
    GuidingKey key;
    SetKey(key);
    const EncryptionParams params = key.Params();
    const ScratchFile file;
    // range(0) is the Arg: 0 gives plain names and 1 gives enciphered names.
    const std::unique_ptr<DataBlock> tree = GuidingTree(state.range(0) != 0);
    // The file is written once, before the timed loop, so only Load is measured.
    if (!tree || EncryptedFileManager().Save(file.Path(), tree.get(), &params) != 0) {
        state.SkipWithError("the guiding file could not be written");
        return;
    }
    for (auto _ : state) {
        // Each iteration builds a new manager, so every Load starts from a freshly constructed
        // one.
        EncryptedFileManager manager;
        if (manager.Load(file.Path(), &params) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(manager.GetRoot());
    }
    // For example, 50 iterations report 50,000 items.
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_LoadGuidingFile)->ArgName("enciphered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SaveGuidingFile(benchmark::State &state)
{
    GuidingKey key;
    SetKey(key);
    const EncryptionParams params = key.Params();
    const ScratchFile file;
    const std::unique_ptr<DataBlock> tree = GuidingTree(state.range(0) != 0);
    if (!tree) {
        state.SkipWithError("the guiding tree could not be built");
        return;
    }
    for (auto _ : state) {
        // Each iteration overwrites the same scratch file with the same tree.
        if (EncryptedFileManager().Save(file.Path(), tree.get(), &params) != 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SaveGuidingFile)->ArgName("enciphered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
