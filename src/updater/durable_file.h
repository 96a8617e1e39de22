#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// File operations that survive a crash or a power cut at any instant: a file is replaced by a
// complete, flushed copy under a temporary name that is renamed over it, so that its name always
// holds either the old or the new contents, never a part of either.
namespace DurableFile {

// The temporary name a replacement of path is written under: hidden, in path's own folder (a
// rename only stays atomic within one file system).
QString TemporaryName(const QString &path);

// Makes destination a copy of source with the given permissions. Returns false, with nothing
// changed at destination and no temporary file left, when any step fails.
bool Copy(const QString &source, const QString &destination, QFileDevice::Permissions permissions);

// Makes path hold exactly contents, with the given permissions: by default those of a file only
// its owner reads.
bool Write(const QString &path, const QByteArray &contents,
           QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);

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
