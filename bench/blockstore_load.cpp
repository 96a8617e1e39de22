// Load (and Save) of a guiding file with 1,000 entries, the remote and local names of every
// other entry enciphered with the guiding file's cipher (AES-128-CBC).
#include "encrypted_file_manager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

const unsigned char kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const unsigned char kIv[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                               0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
constexpr int kEntries = 1000;

EncryptionParams GuidingParams()
{
    EncryptionParams params;
    params.SetCipherType(0);
    params.SetKey(kKey);
    params.SetKeyLength(16);
    params.SetIv(kIv);
    params.SetIvLength(16);
    return params;
}

DataBlock *NewBlock(const char *name, int id, const std::string &contents, bool enciphered)
{
    auto *block = new DataBlock;
    block->SetName(name);
    block->SetId(id);
    block->SetEncrypted(enciphered);
    block->SetContents(contents);
    return block;
}

std::unique_ptr<DataBlock> GuidingTree()
{
    auto root = std::make_unique<DataBlock>();
    root->AddChild(NewBlock("UPV", 1, "42", false));
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = "component_" + std::to_string(i) + ".bin";
        const bool enciphered = i % 2 == 0;
        DataBlock *file = NewBlock("file", i + 2, "", false);
        file->AddChild(NewBlock("remote", 1, "updates/release_42/bin/" + name, enciphered));
        file->AddChild(NewBlock("local", 2, "_PROGRAM_FOLDER/bin/" + name, enciphered));
        root->AddChild(file);
    }
    return root;
}

// A scratch file that goes with the benchmark.
class ScratchFile
{
public:
    ScratchFile()
    {
        char path[] = "/tmp/bench_blockstore_XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        m_path = path;
    }
    ~ScratchFile() { std::remove(m_path.c_str()); }
    const char *Path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

void BM_LoadGuidingFile(benchmark::State &state)
{
    const EncryptionParams params = GuidingParams();
    const ScratchFile file;
    const std::unique_ptr<DataBlock> tree = GuidingTree();
    if (EncryptedFileManager().Save(file.Path(), tree.get(), &params) != 0) {
        state.SkipWithError("the guiding file could not be written");
        return;
    }
    for (auto _ : state) {
        EncryptedFileManager manager;
        if (manager.Load(file.Path(), &params) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(manager.GetRoot());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_LoadGuidingFile)->Unit(benchmark::kMillisecond);

void BM_SaveGuidingFile(benchmark::State &state)
{
    const EncryptionParams params = GuidingParams();
    const ScratchFile file;
    const std::unique_ptr<DataBlock> tree = GuidingTree();
    for (auto _ : state) {
        if (EncryptedFileManager().Save(file.Path(), tree.get(), &params) != 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SaveGuidingFile)->Unit(benchmark::kMillisecond);

} // namespace
