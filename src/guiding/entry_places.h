#pragma once

#include "guiding_content.h"

#include <QList>
#include <QString>

// Where each entry of a release waits once downloaded and where it is installed, decided once
// for the whole release when it is read, so that the download and the installation cannot
// disagree, and no two of those names meet.

// The folders a "local" entry's prefix stands for; an entry without a prefix goes below the
// program folder, the current folder of a run.
enum class GuidingFolder { Program, Database, Certificate };

struct EntryPlace {
    // A plain file name in the temporary folder: the last component of "local", which is also
    // the name the file has once installed.
    QString download_name;
    GuidingFolder folder = GuidingFolder::Program;
    // Without a prefix: "local" itself, relative to the program folder. With one: "local" with
    // every occurrence of the prefix removed (e.g. "/bin/a.exe"), to be joined to the folder as
    // folder + "/" + path.
    QString path;
    bool prefixed = false;
    // The plain file names in the temporary folder that the entry's patches are fetched under,
    // one per patch in order: the download name followed by PatchSuffix.
    QList<QString> patch_names;
};

// What a patch's file name carries after the name of the file it gives: "." and the first 16
// hex digits of its base's SHA-256, then ".zst"; only ".zst" for the whole file compressed.
QString PatchSuffix(const std::optional<QByteArray> &from);

// Why a release's entries cannot be placed, and which entry it is.
struct PlacementProblem {
    int code = 0;     // a GuidingCode
    int entry = -1;   // index into the entries
    QString name;     // the name that is missing, malformed or taken
};

// Places every entry: 0 with places in entry order, or a GuidingCode with problem naming the
// first entry that cannot be placed, and no places:
//   kNoLocal            it has no "local"
//   kBadLocal           its "local" does not end in a plain file name, or is absolute without
//                       a folder prefix
//   kDownloadNameTaken  its download name, or one of its patches', is another entry's or
//                       patch's, the guiding file's or its signature's, or a temporary name
//                       (TemporaryNames) of one of these
//   kDestinationTaken   its destination is another entry's, the installed guiding file's, the
//                       installation journal's or the updater's state file's, or a temporary
//                       name of one of these
// Destinations are compared as written, without looking at the file system: whether one leads
// out of its folder is for the installation to find, where the folders are.
int PlaceEntries(const QList<GuidingEntry> &entries, QList<EntryPlace> &places,
                 PlacementProblem &problem);
