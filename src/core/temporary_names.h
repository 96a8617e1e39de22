#pragma once

#include <QString>

// The names the updater gives its own files beside a file NAME, in NAME's folder. They are
// hidden or marked so that they do not meet a product's file by chance, and a release may not
// give an entry one of them (PlaceEntries).
namespace TemporaryNames {

// A download under way.
inline QString Partial(const QString &name)
{
    return QLatin1Char('.') + name + QLatin1String(".part");
}

// A replacement of NAME being written, renamed over it once complete.
inline QString Replacement(const QString &name)
{
    return QLatin1Char('.') + name + QLatin1String(".kiv-new");
}

// The old file, kept while an installation runs.
inline QString SetAside(const QString &name)
{
    return name + QLatin1Char('~');
}

// One of the above applied to the last component of path, in path's folder.
inline QString InFolderOf(const QString &path, QString (*form)(const QString &))
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + form(path.mid(slash + 1));
}

} // namespace TemporaryNames
