#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// File operations that survive a crash or a power cut at any instant: a file is replaced by a
// complete, flushed copy under a temporary name that is renamed over it, so that its name always
// holds either the old or the new contents, never a part of either.
//
// Nothing here follows a link: a temporary file is always created anew (whatever lay under its
// name is removed first, a link as a link), its mode is set on the open file, and renames,
// links and removals act on names.
namespace DurableFile {

// A file that its owner may change and everyone may read.
constexpr mode_t kReadableByAll = 0644;
// A file that only its owner may read or change.
constexpr mode_t kOwnerOnly = 0600;

// The temporary name a replacement of path is written under: hidden, in path's own folder (a
// rename only stays atomic within one file system).
QString TemporaryName(const QString &path);

// Whether anything has the name path: a file, a folder, or a link, also one that leads nowhere.
bool Exists(const QString &path);

// The permission bits of the regular file named path, or fallback when path names none (a link
// is not followed, so it names none).
mode_t ModeToKeep(const QString &path, mode_t fallback);

// Makes destination a copy of the regular file source (never of what a link there leads to) with
// the given mode. Returns false, with nothing changed at destination and no temporary file left,
// when any step fails.
bool Copy(const QString &source, const QString &destination, mode_t mode);

// Makes path hold exactly contents, with the given mode.
bool Write(const QString &path, const QByteArray &contents, mode_t mode = kOwnerOnly);

// Keeps path's current contents also under setAside, which must not exist yet; path itself stays
// in place (a second link to the same file), so the product is never without it. Where the file
// system has no hard links, path is renamed instead. Returns false when setAside exists or the
// step fails.
bool SetAside(const QString &path, const QString &setAside);

// Puts the file kept under setAside back under path, replacing whatever path holds now.
bool Restore(const QString &setAside, const QString &path);

// Removes path and flushes the folder; true also when path did not exist.
bool Remove(const QString &path);

} // namespace DurableFile
