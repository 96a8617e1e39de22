#include "file_bytes.h"

#include "guiding_codes.h"

#include <QFile>
#include <QFileInfo>

int ReadFileBytes(const QString &path, qint64 maxSize, QByteArray &out)
{
    out.clear();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return GuidingCode::kFileUnreadable;
    // The size from the name may change before the read; what was read decides.
    QByteArray bytes = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError)
        return GuidingCode::kFileUnreadable;
    if (bytes.size() > maxSize)
        return GuidingCode::kFileTooLarge;
    out = bytes;
    return 0;
}
