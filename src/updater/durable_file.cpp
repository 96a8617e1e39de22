#include "durable_file.h"

#include "descriptor_io.h"
#include "temporary_names.h"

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

// Writes a new file under path's temporary name through fill, flushes it, gives it mode and
// renames it over path. The temporary file is removed on any failure.
template <typename Fill>
bool replaceWith(const QString &path, mode_t mode, Fill fill)
{
    const QByteArray name = nativeName(TemporaryName(path));
    // Whatever a killed run (or anyone) left under the temporary name goes first, a link as a
    // link; the file is then created anew or not at all, never opened through a link.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return false;
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = fill(fd) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(name.constData(), nativeName(path).constData()) == 0;
    if (!ok) {
        ::unlink(name.constData());
        return false;
    }
    return syncFolderOf(path);
}

bool lstatOf(const QString &path, struct stat &info)
{
    return ::lstat(nativeName(path).constData(), &info) == 0;
}

} // namespace

QString TemporaryName(const QString &path)
{
    return TemporaryNames::InFolderOf(path, &TemporaryNames::Replacement);
}

bool Exists(const QString &path)
{
    struct stat info {};
    return lstatOf(path, info);
}

mode_t ModeToKeep(const QString &path, mode_t fallback)
{
    struct stat info {};
    if (!lstatOf(path, info) || !S_ISREG(info.st_mode))
        return fallback;
    return info.st_mode & 0777;
}

bool Copy(const QString &source, const QString &destination, mode_t mode)
{
    const int input = ::open(nativeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (input < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(input, &info) == 0 && S_ISREG(info.st_mode);
    ok = ok && replaceWith(destination, mode, [input](int fd) {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t read = ::read(input, buffer, sizeof buffer);
            if (read < 0 && errno == EINTR)
                continue;
            if (read < 0)
                return false;
            if (read == 0)
                return true;
            if (!DescriptorIo::WriteAll(fd, buffer, static_cast<size_t>(read)))
                return false;
        }
    });
    ::close(input);
    return ok;
}

bool Write(const QString &path, const QByteArray &contents, mode_t mode)
{
    return replaceWith(path, mode, [&contents](int fd) {
        return DescriptorIo::WriteAll(fd, contents.constData(),
                                       static_cast<size_t>(contents.size()));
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
        if (Exists(setAside) || ::rename(from.constData(), to.constData()) != 0)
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
    if (::lstat(from.constData(), &kept) == 0 && ::lstat(to.constData(), &current) == 0 &&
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
