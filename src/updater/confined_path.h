#pragma once

#include <QString>

// Whether a destination named by a release, or by a journal, stays inside the folder it is
// meant for. The destination is looked at on the file system one component at a time, never
// through a link that leads elsewhere; nothing is changed.
namespace ConfinedPath {

// True when destination names a file inside folder: destination is folder + "/" + a path below
// it, or a relative path from the current folder when that lies inside folder (the program
// folder, the run's current folder). The path below is plain names only (no "." or ".."
// component) and ends in a file name, and every existing link on its way, the file's own name
// included, leads to a place inside folder. The folder itself, a deployment setting, may be
// reached through links.
bool LiesWithin(const QString &destination, const QString &folder);

// path, absolute, with every link of its existing part resolved: the nearest existing ancestor
// made canonical, and the part below it, which does not exist, cleaned onto it.
QString Resolved(const QString &path);

} // namespace ConfinedPath
