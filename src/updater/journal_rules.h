#pragma once

#include "install_journal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What recovery may act on: a journal is a file on disk like a guiding file, and is checked
// like one before it restores or removes anything. Every name in it must be one a fresh
// installation of this deployment could have written.
struct JournalRules {
    QStringList folders;      // the folders an installation writes into
    QString temporary_folder; // where the downloads wait, as file names directly inside it
    QString journal_path;     // the journal itself, which no entry may name
};

// Why record may not be acted on, or an empty text: an entry whose destination is not a file
// inside one of the folders (ConfinedPath::LiesWithin) or is the journal itself, whose set-aside
// name is not its destination's (TemporaryNames::SetAside), or whose source is not a plain file
// name in the temporary folder.
QByteArray JournalRecordProblem(const InstallJournal::Record &record, const JournalRules &rules);
