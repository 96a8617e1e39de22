#include "update_paths.h"

#include "update_codes.h"

#include <QDir>
#include <QFileInfo>

namespace UpdatePaths {

int CheckFolder(const QString &path, bool *exists, bool create)
{
    if (!exists)
        return CheckCode::kNoExistsPlace;
    *exists = false;
    // QDir would take an empty path for the current folder.
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
        *exists = true;
        return CheckCode::kOk;
    }
    if (!create)
        return CheckCode::kOk;
    if (path.isEmpty() || !QDir().mkpath(path))
        return CheckCode::kFolderNotCreated;
    *exists = true;
    return CheckCode::kOk;
}

} // namespace UpdatePaths
