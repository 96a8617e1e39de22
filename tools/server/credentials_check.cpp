/*
 * Decides whether an account may make a transfer. It checks the name and password against the
 * configured accounts, then the file name against the release or upload folder, and then asks the
 * ticket store for a ticket. Each failed step returns at once with its error code and no ticket.
 */
#include "credentials_check.h"

#include "folder_paths.h"

#include <openssl/crypto.h>

namespace {

// Compares in time that does not depend on where the texts differ.
bool samePassword(const QString &given, const QString &expected)
{
    // Both texts are compared as UTF-8 bytes. Different lengths return false before CRYPTO_memcmp,
    // which compares a single length.
    const QByteArray a = given.toUtf8();
    const QByteArray b = expected.toUtf8();
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), a.size()) == 0;
}

} // namespace

CredentialsCheck::CredentialsCheck(const ServerSettings &settings, TicketStore &tickets)
    : m_settings(settings), m_tickets(tickets)
{
}

CredentialsCheck::Verdict CredentialsCheck::Check(const QString &name, const QString &password,
                                                  const QString &fileName, int transferType)
{
    Verdict verdict;
    const auto account = m_settings.accounts.constFind(name);
    // An unknown name and a wrong password give the same code.
    if (account == m_settings.accounts.constEnd() || !samePassword(password, account->password)) {
        verdict.errorCode = WrongAccount;
        return verdict;
    }
    verdict.userId = account->userId;
    if (transferType == kDownload) {
        if (!IsReleaseFile(fileName)) {
            verdict.errorCode = UnknownFile;
            return verdict;
        }
    } else if (transferType == kUpload && !m_settings.uploadFolder.isEmpty()) {
        if (NewFileInside(m_settings.uploadFolder, fileName).isEmpty()) {
            verdict.errorCode = UnknownFile;
            return verdict;
        }
    } else {
        verdict.errorCode = NotServed;
        return verdict;
    }
    verdict.ticket = m_tickets.Issue(verdict.userId, fileName, transferType);
    if (verdict.ticket.isEmpty()) {
        verdict.errorCode = NotServed;
        return verdict;
    }
    verdict.portCode =
        3 * static_cast<int>(m_settings.announcedFileServerPort) + static_cast<int>(verdict.userId);
    return verdict;
}

bool CredentialsCheck::IsReleaseFile(const QString &fileName) const
{
    return !ExistingFileInside(m_settings.releaseFolder, fileName).isEmpty();
}
