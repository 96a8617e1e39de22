#include "confined_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>

namespace ConfinedPath {

namespace {

// Whether the resolved path is root or lies below it.
bool Below(const QString &path, const QString &root)
{
    if (root == QLatin1String("/"))
        return true;
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

QString Join(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

QString Resolved(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        rest.prepend(QLatin1Char('/') + QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    return QDir::cleanPath(QFileInfo(existing).canonicalFilePath() + rest);
}

bool LiesWithin(const QString &destination, const QString &folder)
{
    const QString prefix = folder + QLatin1Char('/');
    QString start;
    QString below;
    if (destination.startsWith(prefix)) {
        start = folder;
        below = destination.mid(prefix.size());
    } else if (!QDir::isAbsolutePath(destination)) {
        start = QStringLiteral(".");
        below = destination;
    } else {
        return false;
    }
    if (below.endsWith(QLatin1Char('/')))
        return false;
    const QStringList names = below.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (names.isEmpty() || names.contains(QLatin1String(".")) ||
        names.contains(QLatin1String("..")))
        return false;

    const QString root = Resolved(folder);
    QString current = Resolved(start);
    if (!Below(current, root))
        return false;
    // Each component is looked at as it is, not through a link; a link is followed only to see
    // where it leads. Below the first component that does not exist, nothing can be a link.
    bool existing = true;
    for (const QString &name : names) {
        current = Join(current, name);
        if (!existing)
            continue;
        struct stat info {};
        if (::lstat(QFile::encodeName(current).constData(), &info) != 0) {
            // A plain file on the way: making the folder fails later, with its own line.
            if (errno != ENOENT && errno != ENOTDIR)
                return false;
            existing = false;
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            // Empty for a link that leads nowhere: where it would lead cannot be told.
            current = QFileInfo(current).canonicalFilePath();
            if (current.isEmpty() || !Below(current, root))
                return false;
        }
    }
    return true;
}

} // namespace ConfinedPath
