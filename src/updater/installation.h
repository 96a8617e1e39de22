#pragma once

#include "install_journal.h"
#include "journal_rules.h"
#include "verified_release.h"

#include <QList>
#include <QString>

// Puts a release in place as one transaction, under the installation journal, so that a failure
// or a run killed at any instant never leaves the product with a mix of two releases: every
// destination is checked before anything is touched, each old file is kept under "~" until all
// are in place, a failure rolls every entry back (old files back, new ones removed, the guiding
// file too), and the next run finishes or undoes what a killed one left (Recover).
//
// The journal's lifecycle around the service: RecordServiceStop before the service is stopped,
// Install while it is, Finish once it runs again. Console lines are the installation's own.
class Installation
{
public:
    // rules: the journal's path (in the program folder) and what it may name. guidingPath: the
    // installed guiding file. downloadedGuidingPath: the check's download of it, which goes with
    // the other downloads.
    Installation(const JournalRules &rules, const QString &guidingPath,
                 const QString &downloadedGuidingPath);

    // Records that the service is about to be stopped, so that a run killed from here on leaves
    // a journal that brings it back. False, with its line, when the journal cannot be written.
    bool RecordServiceStop();

    // Installs every entry of release, then its guiding file, written from the release's
    // verified bytes. Returns 0, or InstallCode::kEntryFailed (-20) when an entry cannot be
    // placed or put in place (its lines say why; everything is rolled back),
    // CheckCode::kGuidingNotSetAside (-24) or kGuidingNotCopied (-25) for the guiding file
    // (rolled back), InstallCode::kJournalNotWritten (-27) when the journal cannot be written
    // (nothing was touched, or everything was rolled back).
    int Install(const VerifiedRelease &release);

    // Acts on the journal a killed or failed run left: an installation under way is rolled back,
    // a complete one is cleaned up, an unreadable journal is reported. A journal that breaks the
    // rules (JournalRecordProblem, InstallJournal::ReadResult::Refused) is not acted on: one line
    // says why, and it is kept for a person to look at (JournalRefused). Returns true when that
    // run had stopped the service (or the journal cannot tell), which must then be started; the
    // journal stays until Finish.
    bool Recover();
    // Recover found a journal it may not act on; nothing can be installed while it stays.
    bool JournalRefused() const { return m_journal_refused; }

    // The service runs again, or was never stopped: nothing is left to recover (a refused
    // journal stays).
    void Finish();

private:
    using Entry = InstallJournal::Entry;

    // The destination, set-aside name and source of one entry, its folder created: false, with
    // its line, when the destination leaves its folder or the folder cannot be made.
    bool Plan(const ReleaseEntry &release, Entry &entry) const;
    Entry PlanGuidingFile() const;
    // Sets the old file aside and puts the new one in place, with the console lines. The
    // download is checked against the release's size and digest first.
    bool PutInPlace(const Entry &entry, const ReleaseEntry &placed) const;
    bool PutGuidingFileInPlace(const Entry &entry, const QByteArray &bytes, int &code) const;
    // Removes an installed entry's set-aside file and its download, with their lines.
    void RemoveLeftovers(const Entry &entry) const;
    // Undoes entries, last first: each set-aside file goes back, each file that had no old
    // version goes; a line for each. Running it twice changes nothing more.
    void RollBack(const QList<Entry> &entries) const;
    bool Write(const InstallJournal::Record &record) const;

    InstallJournal m_journal;
    JournalRules m_rules;
    QString m_guiding_path;
    QString m_downloaded_guiding_path;
    // This run, or the run before it whose journal was recovered, stopped the service.
    bool m_service_stopped = false;
    bool m_journal_refused = false;
};
