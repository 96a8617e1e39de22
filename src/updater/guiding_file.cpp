/*
 * Decrypts and walks a guiding file. The constructor turns the configuration's hex key and IV into
 * 16-byte arrays and sets them, with the cipher type, on the parameters. Load hands those
 * parameters and the path to the manager. The walking methods then read the block tree the manager
 * built.
 */
#include "guiding_file.h"

#include "data_block.h"
#include "kiv_update_config.h"

#include <QByteArray>

#include <algorithm>
#include <string>

namespace {

constexpr int kAes128Cbc = 0;

// The 16 bytes of 32 hex digits; the settings have checked the form already.
template <size_t N>
void fromHex(const QString &hex, std::array<unsigned char, N> &out)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    // Copies at most N bytes. A longer value is cut, and a shorter one leaves the rest of out as
    // it was: 20 digits give 10 bytes, and the last 6 stay zero in a fresh member.
    std::copy_n(bytes.constData(), std::min<size_t>(N, static_cast<size_t>(bytes.size())), out.begin());
}

} // namespace

GuidingFile::GuidingFile(const KivUpdateConfig &config)
{
    QString hex;
    config.GetGuidingKey(hex);
    fromHex(hex, m_key);
    config.GetGuidingIv(hex);
    fromHex(hex, m_iv);
    m_params.SetCipherType(kAes128Cbc);
    m_params.SetKey(m_key.data());
    m_params.SetKeyLength(static_cast<int>(m_key.size()));
    m_params.SetIv(m_iv.data());
    m_params.SetIvLength(static_cast<int>(m_iv.size()));
}

GuidingFile::~GuidingFile()
{
    // The key does not outlive the reading.
    std::fill(m_key.begin(), m_key.end(), 0);
    std::fill(m_iv.begin(), m_iv.end(), 0);
}

int GuidingFile::Load(const QString &path)
{
    return m_manager.Load(path.toLatin1().constData(), &m_params);
}

bool GuidingFile::ForEachFileEntry(const char *childName,
                                   const std::function<bool(const QString &)> &visit)
{
    DataBlock *root = Root();
    std::string name;
    // The root keeps its own child cursor, and FirstChildNamed moves only the entry's cursor, so
    // this outer walk is not disturbed. A null root gives an empty walk and true.
    for (DataBlock *entry = root ? root->GetFirstChild() : nullptr; entry; entry = root->GetNextChild()) {
        entry->GetName(name);
        if (name != "file")
            continue;
        const DataBlock *child = FirstChildNamed(entry, childName);
        if (!child || !visit(Contents(*child)))
            return false;
    }
    return true;
}

DataBlock *GuidingFile::FirstChildNamed(DataBlock *parent, const char *name)
{
    if (!parent)
        return nullptr;
    std::string childName;
    for (DataBlock *child = parent->GetFirstChild(); child; child = parent->GetNextChild()) {
        child->GetName(childName);
        if (childName == name)
            return child;
    }
    return nullptr;
}

QString GuidingFile::Contents(const DataBlock &block)
{
    std::string contents;
    block.GetContents(contents);
    return QString::fromLatin1(contents.data(), static_cast<qsizetype>(contents.size()));
}
