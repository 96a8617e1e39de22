// Load of arbitrary block files. The first byte picks the cipher kind (0 to 5, or none), the
// rest is the file. A loaded tree is saved again, which walks it and enciphers what was
// deciphered.
#include "encrypted_file_manager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// One file per process, rewritten for every input, so parallel fuzzing jobs do not collide.
class ScratchFile
{
public:
    explicit ScratchFile(const char *tag)
    {
        m_path = std::string("/tmp/fuzz_blockstore_") + tag + "_XXXXXX";
        m_fd = mkstemp(m_path.data());
        if (m_fd < 0)
            abort();
    }
    ~ScratchFile()
    {
        close(m_fd);
        unlink(m_path.c_str());
    }

    const char *Write(const uint8_t *data, size_t size)
    {
        if (ftruncate(m_fd, 0) != 0 || pwrite(m_fd, data, size, 0) != static_cast<ssize_t>(size))
            abort();
        return m_path.c_str();
    }
    const char *Path() const { return m_path.c_str(); }

private:
    std::string m_path;
    int m_fd = -1;
};

const unsigned char kKey[56] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const unsigned char kIv[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                               0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

EncryptionParams ParamsFor(uint8_t selector)
{
    static const int kKeyLengths[] = {16, 24, 32, 16, 32, 56};
    EncryptionParams params;
    const int kind = selector % 7;
    if (kind == 6)
        return params;
    params.SetCipherType(kind);
    params.SetKey(kKey);
    params.SetKeyLength(kKeyLengths[kind]);
    params.SetIv(kIv);
    params.SetIvLength(kind < 3 ? 16 : 8);
    return params;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static ScratchFile input("in");
    static ScratchFile output("out");
    const EncryptionParams params = ParamsFor(data[0]);

    EncryptedFileManager manager;
    if (manager.Load(input.Write(data + 1, size - 1), &params) != 0) {
        if (manager.GetRoot())
            abort();
        return 0;
    }
    manager.Save(output.Path(), manager.GetRoot(), &params);
    return 0;
}
