#include "kiv_update_controller.h"

#include "data_block.h"
#include "guiding_file.h"
#include "update_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <string>

namespace {

// Prefixes of a "local" entry, tested in this order, and the folders they stand for.
struct FolderPrefix {
    const char *prefix;
    void (KivUpdateConfig::*folder)(QString &) const;
};
const FolderPrefix kFolderPrefixes[] = {
    {"_PROGRAM_FOLDER", &KivUpdateConfig::GetProgramFolder},
    {"_DATABASE_FOLDER", &KivUpdateConfig::GetDatabaseFolder},
    {"_CERTIFICATE_FOLDER", &KivUpdateConfig::GetCertificateFolder},
};

// Whether path, taken from the current folder, lies below folder.
bool liesWithin(const QString &path, const QString &folder)
{
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return target.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

// Completes a "... " line with the outcome of one file operation.
bool reported(bool succeeded)
{
    std::printf(succeeded ? "SUCCESSFULLY\n" : "ERROR\n");
    return succeeded;
}

} // namespace

int KivUpdateController::UpdateFiles()
{
    QString guidingPath;
    m_config.GetTempGuidingPath(guidingPath);
    GuidingFile guiding(m_config);
    if (const int code = guiding.Load(guidingPath)) {
        std::printf("ERROR: Could not load guiding XML file, error code %ld\n",
                    static_cast<long>(code));
        return -18;
    }
    DataBlock *root = guiding.Root();
    if (!root)
        return -19;

    bool ok = true;
    std::string name;
    for (DataBlock *entry = root->GetFirstChild(); entry && ok; entry = root->GetNextChild()) {
        entry->GetName(name);
        if (name != "file")
            continue;
        const DataBlock *localBlock = GuidingFile::FirstChildNamed(entry, "local");
        QString local = localBlock ? GuidingFile::Contents(*localBlock) : QString();
        ok = localBlock && UpdateFile(local) == 0;
    }
    if (!ok)
        return -20;
    return ReplaceGuidingFile();
}

int KivUpdateController::UpdateFile(QString &local)
{
    const QString fileName = UpdatePaths::LastComponent(local);
    QString tempFolder;
    m_config.GetTempFolder(tempFolder);
    const QString source = tempFolder + QLatin1Char('/') + fileName;

    // The folder the destination must stay in: its prefix's, else the program folder.
    QString boundary;
    m_config.GetProgramFolder(boundary);
    bool prefixed = false;
    for (const FolderPrefix &entry : kFolderPrefixes) {
        const QString prefix = QLatin1String(entry.prefix);
        if (!local.startsWith(prefix))
            continue;
        (m_config.*entry.folder)(boundary);
        local.remove(prefix);
        local.prepend(boundary + QLatin1Char('/'));
        prefixed = true;
        break;
    }
    const QByteArray destination = UpdatePaths::Ascii(local);
    if (!UpdatePaths::IsPlainFileName(fileName) || (!prefixed && QDir::isAbsolutePath(local)) ||
        !liesWithin(local, boundary)) {
        std::printf("ERROR: Destination %s is not a file inside %s, error code %ld\n",
                    destination.constData(), UpdatePaths::Ascii(boundary).constData(), -26L);
        return -26;
    }

    const QString folder = local.left(local.lastIndexOf(QLatin1Char('/')) + 1);
    bool exists = false;
    const int folderCode = CheckFolder(folder, &exists, true);
    if (!exists) {
        std::printf("ERROR: Could not create destination folder %s, error code %ld\n",
                    UpdatePaths::Ascii(folder).constData(), static_cast<long>(folderCode));
        return -26;
    }

    const QString setAside = local + QLatin1Char('~');
    bool renamed = false;
    if (QFile::exists(local)) {
        std::printf("Renaming file %s ... ", destination.constData());
        if (!reported(QFile::rename(local, setAside)))
            return -21;
        renamed = true;
    }
    std::printf("Copying file %s ... ", destination.constData());
    if (!reported(QFile::copy(source, local))) {
        // The old file goes back under its own name rather than stay only as the "~" file.
        if (renamed) {
            std::printf("Restoring file %s ... ", destination.constData());
            reported(QFile::rename(setAside, local));
        }
        return -22;
    }
    // The new file takes the old one's permissions: a program stays executable.
    if (renamed)
        QFile::setPermissions(local, QFile::permissions(setAside));
    if (QFile::exists(setAside)) {
        std::printf("Removing temporary renamed file ... ");
        reported(QFile::remove(setAside));
    }
    if (QFile::exists(source)) {
        std::printf("Removing temporary file ... ");
        reported(QFile::remove(source));
    }
    return 0;
}
