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
// Install while it is, Finish once it runs again. A release installed on trial keeps the old
// files until its trial is over: Commit keeps it, RollBackTrial brings the old release back.
// Console lines are the installation's own.
class Installation
{
public:
    // What the run before this one left to finish, once Recover has put the files right.
    struct Recovery {
        enum class Trial {
            None,     // nothing: the run goes on as usual
            Release,  // the release is in place on trial: its trial runs again in full
            Previous, // the release failed its trial and was rolled back: the previous release
                      // gets its trial, after which the release may be recorded as refused
        };
        bool start_service = false; // that run had stopped the service: it must run again
        Trial trial = Trial::None;
        int release = 0;            // the release on trial, or the one rolled back
        QString trial_failure;      // why it failed its trial (Trial::Previous)
    };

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
    // (nothing was touched, or everything was rolled back). With trial, the release is
    // installed on trial: the downloads go, the old files stay until Commit or RollBackTrial.
    int Install(const VerifiedRelease &release, bool trial);

    // The release on trial passed it: the journal records it as committed, then the old files
    // and the old guiding file go. False, with its line, when the journal cannot be written;
    // the trial stage then stays for the next run.
    bool Commit();

    // The release on trial failed it, for the reason why: the journal records that, so that a
    // run killed from here on finishes the roll-back, and every entry is rolled back. False,
    // with its line, when the journal cannot be written; the files are rolled back all the same.
    bool RollBackTrial(const QString &why);

    // Acts on the journal a killed or failed run left: an installation under way is rolled back,
    // a complete one is cleaned up, one on trial is left for its trial, an unreadable journal is
    // reported. A journal that breaks the rules (JournalRecordProblem,
    // InstallJournal::ReadResult::Refused) is not acted on: one line says why, and it is kept for
    // a person to look at (JournalRefused). The journal stays until Finish, unless nothing is
    // left to do.
    Recovery Recover();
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
    void RemoveSetAside(const Entry &entry) const;
    void RemoveDownload(const Entry &entry) const;
    // Undoes entries, last first: each set-aside file goes back, each file that had no old
    // version goes; a line for each. Running it twice changes nothing more.
    void RollBack(const QList<Entry> &entries) const;
    bool Write(const InstallJournal::Record &record) const;

    InstallJournal m_journal;
    JournalRules m_rules;
    // What the journal holds now, as this run installed it or found it.
    InstallJournal::Record m_record;
    QString m_guiding_path;
    QString m_downloaded_guiding_path;
    // This run, or the run before it whose journal was recovered, stopped the service.
    bool m_service_stopped = false;
    bool m_journal_refused = false;
};
