#pragma once

#include <QString>

// Names that clients send are resolved inside one folder only.

// The canonical path of the regular file that name (relative, "/" separators allowed) names
// inside folder, or empty when there is none or the path leads out of the folder.
QString ExistingFileInside(const QString &folder, const QString &name);

// The path at which a new file called name is created inside folder, or empty when name is not
// a plain file name (empty, ".", "..", or holding a separator) or something other than a
// regular file already stands there.
QString NewFileInside(const QString &folder, const QString &name);
