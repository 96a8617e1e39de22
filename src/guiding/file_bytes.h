#pragma once

#include <QByteArray>
#include <QString>

// The whole of a small file, for what must be taken at once (keys, signatures, the exact bytes
// that a signature covers): 0 with the bytes in out, GuidingCode::kFileUnreadable when path is
// not a regular file or cannot be read, GuidingCode::kFileTooLarge when it holds more than
// maxSize bytes. Only maxSize + 1 bytes are ever read, whatever the file's size.
int ReadFileBytes(const QString &path, qint64 maxSize, QByteArray &out);
