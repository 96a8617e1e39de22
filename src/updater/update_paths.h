#pragma once

#include <QByteArray>
#include <QString>

// Small path rules shared by the steps of a run.
namespace UpdatePaths {

// 8-bit text for the console lines.
inline QByteArray Ascii(const QString &text)
{
    return text.toLatin1();
}

// Whether the folder exists, created with its parents when create is set: 0, or
// CheckCode::kNoExistsPlace (-8) when exists is null, kFolderNotCreated (-9) when it could not be
// created. An empty path names no folder.
int CheckFolder(const QString &path, bool *exists, bool create);

} // namespace UpdatePaths
