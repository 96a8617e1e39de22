/*
 * Resolves names that clients send to paths within one folder, returning an empty string whenever
 * the name cannot be kept inside it, does not exist where it must, or would overwrite something
 * other than a regular file.
 */
#include "folder_paths.h"

#include <QDir>
#include <QFileInfo>

QString ExistingFileInside(const QString &folder, const QString &name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return {};
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QFileInfo file(QDir(root).filePath(name));
    const QString resolved = file.canonicalFilePath(); // empty when it does not exist
    // Both sides are canonical, so links and ".." parts are already resolved before the prefix
    // test; the appended "/" keeps a sibling such as "/srv/rel2" from passing for the root
    // "/srv/rel".
    if (root.isEmpty() || !file.isFile() || !resolved.startsWith(root + QLatin1Char('/')))
        return {};
    return resolved;
}

QString NewFileInside(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return {};
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return {};
    const QString path = root + QLatin1Char('/') + name;
    const QFileInfo existing(path);
    // A link could lead the write out of the folder.
    if (existing.isSymLink() || (existing.exists() && !existing.isFile()))
        return {};
    return path;
}
