/*
 * Stores an installation record as a JSON object and reads it back only from a regular file owned
 * by this process's user and not writable by group or others. Write maps Stage to the same three
 * strings that Read accepts. It leaves out a zero release and an empty trial failure, which Read
 * turns back into 0 and an empty string, so a record round-trips. Read resets the record, opens
 * the file through ReadOwnFile and rejects any object whose stage, entries or entry paths do not
 * fit.
 */
#include "install_journal.h"

#include "durable_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A journal is a few lines per file; anything far larger is not one of ours.
constexpr qint64 kMaxJournalBytes = 16 * 1024 * 1024;

// The stage names that Write writes and Read compares against; both must use these same constants.
const QLatin1String kInstalling("installing");
const QLatin1String kTrial("trial");
const QLatin1String kInstalled("installed");

// The journal's text, when it is a regular file of this process's user that neither group nor
// others may change: anyone else could make recovery restore or remove what they chose. The file
// is looked at through the descriptor it was opened on, never through a link.
InstallJournal::ReadResult ReadOwnFile(const QString &path, QByteArray &text, QByteArray &problem)
{
    // O_NONBLOCK: a FIFO in the journal's place must not stall the run before it is refused.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // With O_NOFOLLOW, a link as the last path component fails with ELOOP, which is reported as
    // Refused rather than Unreadable.
    if (fd < 0) {
        if (errno == ENOENT)
            return InstallJournal::ReadResult::Absent;
        if (errno != ELOOP)
            return InstallJournal::ReadResult::Unreadable;
        problem = "it is a link";
        return InstallJournal::ReadResult::Refused;
    }
    QFile file;
    // AutoCloseHandle hands fd to file, which closes it on every later return; only a failed open
    // leaves it to be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return InstallJournal::ReadResult::Unreadable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return InstallJournal::ReadResult::Unreadable;
    // Checked in this order, so problem names the first of the three that applies.
    if (!S_ISREG(info.st_mode))
        problem = "it is not a regular file";
    else if (info.st_uid != ::geteuid())
        problem = "it is owned by another user";
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        problem = "it is writable by group or others";
    if (!problem.isEmpty())
        return InstallJournal::ReadResult::Refused;
    if (info.st_size > kMaxJournalBytes)
        return InstallJournal::ReadResult::Unreadable;
    // Reads one byte past the limit, so a file that grew after fstat is still caught: 16777216
    // bytes pass and 16777217 are refused.
    text = file.read(kMaxJournalBytes + 1);
    if (text.size() > kMaxJournalBytes)
        return InstallJournal::ReadResult::Unreadable;
    return InstallJournal::ReadResult::Read;
}

QLatin1String StageName(InstallJournal::Stage stage)
{
    switch (stage) {
    case InstallJournal::Stage::Trial: return kTrial;
    case InstallJournal::Stage::Installed: return kInstalled;
    case InstallJournal::Stage::Installing: break;
    }
    // Installing, and any value not listed, is written as installing.
    return kInstalling;
}

} // namespace

bool InstallJournal::Write(const Record &record) const
{
    QJsonArray entries;
    for (const Entry &entry : record.entries) {
        entries.append(QJsonObject{
            {QStringLiteral("destination"), entry.destination},
            {QStringLiteral("set_aside"), entry.set_aside},
            {QStringLiteral("source"), entry.source},
            {QStringLiteral("had_old"), entry.had_old},
            {QStringLiteral("set_aside_existed"), entry.set_aside_existed},
        });
    }
    QJsonObject root{
        {QStringLiteral("stage"), StageName(record.stage)},
        {QStringLiteral("service_stopped"), record.service_stopped},
        {QStringLiteral("entries"), entries},
    };
    if (record.release != 0)
        root.insert(QStringLiteral("release"), record.release);
    if (!record.trial_failure.isEmpty())
        root.insert(QStringLiteral("trial_failure"), record.trial_failure);
    return DurableFile::Write(m_path, QJsonDocument(root).toJson());
}

InstallJournal::ReadResult InstallJournal::Read(Record &record, QByteArray *problem) const
{
    // Reset first, so every result other than Read leaves a default record behind.
    record = Record{};
    QByteArray why;
    QByteArray text;
    const ReadResult opened = ReadOwnFile(m_path, text, why);
    // problem is copied for every result, and it is empty unless ReadOwnFile refused the file.
    if (problem)
        *problem = why;
    if (opened != ReadResult::Read)
        return opened;
    const QJsonDocument document = QJsonDocument::fromJson(text);
    const QJsonObject root = document.object();
    const QString stage = root.value(QLatin1String("stage")).toString();
    if (!document.isObject() || (stage != kInstalling && stage != kTrial && stage != kInstalled) ||
        !root.value(QLatin1String("entries")).isArray())
        return ReadResult::Unreadable;

    record.stage = stage == kInstalled ? Stage::Installed
                   : stage == kTrial   ? Stage::Trial
                                       : Stage::Installing;
    // Absent optional fields read as false, 0 and empty, matching what Write leaves out.
    record.service_stopped = root.value(QLatin1String("service_stopped")).toBool();
    record.release = root.value(QLatin1String("release")).toInt();
    record.trial_failure = root.value(QLatin1String("trial_failure")).toString();
    for (const QJsonValue &value : root.value(QLatin1String("entries")).toArray()) {
        const QJsonObject object = value.toObject();
        Entry entry;
        entry.destination = object.value(QLatin1String("destination")).toString();
        entry.set_aside = object.value(QLatin1String("set_aside")).toString();
        entry.source = object.value(QLatin1String("source")).toString();
        entry.had_old = object.value(QLatin1String("had_old")).toBool();
        entry.set_aside_existed = object.value(QLatin1String("set_aside_existed")).toBool();
        // One entry without a destination or set-aside path makes the whole record Unreadable; an
        // empty source is accepted.
        if (entry.destination.isEmpty() || entry.set_aside.isEmpty())
            return ReadResult::Unreadable;
        record.entries.append(entry);
    }
    return ReadResult::Read;
}

bool InstallJournal::Remove() const
{
    return DurableFile::Remove(m_path);
}
