#pragma once

#include <QByteArray>
#include <QString>

// Small path rules shared by the download and the installation.
namespace UpdatePaths {

// The part after the last "/", or the whole path when it has none.
inline QString LastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A name that can only stand for a file inside the folder it is joined to.
inline bool IsPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

// 8-bit text for the console lines.
inline QByteArray Ascii(const QString &text)
{
    return text.toLatin1();
}

} // namespace UpdatePaths
