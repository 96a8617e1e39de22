#include "install_journal.h"

#include "durable_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A journal is a few lines per file; anything far larger is not one of ours.
constexpr qint64 kMaxJournalBytes = 16 * 1024 * 1024;

const QLatin1String kInstalling("installing");
const QLatin1String kTrial("trial");
const QLatin1String kInstalled("installed");

QLatin1String StageName(InstallJournal::Stage stage)
{
    switch (stage) {
    case InstallJournal::Stage::Trial: return kTrial;
    case InstallJournal::Stage::Installed: return kInstalled;
    case InstallJournal::Stage::Installing: break;
    }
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

InstallJournal::ReadResult InstallJournal::Read(Record &record) const
{
    record = Record{};
    QFile file(m_path);
    if (!file.exists())
        return ReadResult::Absent;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxJournalBytes)
        return ReadResult::Unreadable;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject root = document.object();
    const QString stage = root.value(QLatin1String("stage")).toString();
    if (!document.isObject() || (stage != kInstalling && stage != kTrial && stage != kInstalled) ||
        !root.value(QLatin1String("entries")).isArray())
        return ReadResult::Unreadable;

    record.stage = stage == kInstalled ? Stage::Installed
                   : stage == kTrial   ? Stage::Trial
                                       : Stage::Installing;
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
