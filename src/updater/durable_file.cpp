#include "durable_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DurableFile {

namespace {

QByteArray nativeName(const QString &path)
{
    return QFile::encodeName(path);
}

// A rename or removal only lasts once the folder that lists the name is on disk.
bool syncFolderOf(const QString &path)
{
    const int folder = ::open(nativeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool synced = ::fsync(folder) == 0;
    ::close(folder);
    return synced;
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Writes a new file under path's temporary name through fill, flushes it, gives it permissions
// and renames it over path. The temporary file is removed on any failure.
template <typename Fill>
bool replaceWith(const QString &path, QFileDevice::Permissions permissions, Fill fill)
{
    const QString temporary = TemporaryName(path);
    const QByteArray name = nativeName(temporary);
    // A temporary file left by a killed run is simply written over.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = fill(fd) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && QFile::setPermissions(temporary, permissions);
    ok = ok && ::rename(name.constData(), nativeName(path).constData()) == 0;
    if (!ok) {
        ::unlink(name.constData());
        return false;
    }
    return syncFolderOf(path);
}

} // namespace

QString TemporaryName(const QString &path)
{
    const QFileInfo info(path);
    return info.path() + QLatin1String("/.") + info.fileName() + QLatin1String(".kiv-new");
}

bool Copy(const QString &source, const QString &destination, QFileDevice::Permissions permissions)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    return replaceWith(destination, permissions, [&input](int fd) {
        char buffer[64 * 1024];
        for (;;) {
            const qint64 read = input.read(buffer, sizeof buffer);
            if (read < 0)
                return false;
            if (read == 0)
                return true;
            if (!writeAll(fd, buffer, read))
                return false;
        }
    });
}

bool Write(const QString &path, const QByteArray &contents, QFileDevice::Permissions permissions)
{
    return replaceWith(path, permissions, [&contents](int fd) {
        return writeAll(fd, contents.constData(), contents.size());
    });
}

bool SetAside(const QString &path, const QString &setAside)
{
    const QByteArray from = nativeName(path);
    const QByteArray to = nativeName(setAside);
    if (::link(from.constData(), to.constData()) != 0) {
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            return false;
        // No hard links on this file system: the old file moves instead. A rename would
        // replace an existing set-aside file, hence the test first.
        if (QFileInfo::exists(setAside) || ::rename(from.constData(), to.constData()) != 0)
            return false;
    }
    return syncFolderOf(setAside);
}

bool Restore(const QString &setAside, const QString &path)
{
    const QByteArray from = nativeName(setAside);
    const QByteArray to = nativeName(path);
    struct stat kept {};
    struct stat current {};
    // Two links to one file: rename would do nothing and keep both names, so the extra link goes.
    if (::stat(from.constData(), &kept) == 0 && ::stat(to.constData(), &current) == 0 &&
        kept.st_dev == current.st_dev && kept.st_ino == current.st_ino)
        return Remove(setAside);
    return ::rename(from.constData(), to.constData()) == 0 && syncFolderOf(path);
}

bool Remove(const QString &path)
{
    if (::unlink(nativeName(path).constData()) != 0 && errno != ENOENT)
        return false;
    return syncFolderOf(path);
}

} // namespace DurableFile
