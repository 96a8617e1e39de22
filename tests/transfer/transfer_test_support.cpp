/*
 * Helpers for the transfer tests: captured log output split into lines with their time stamps
 * removed, counting and in-order checks on those lines, and a scoped file-size limit.
 * FileSizeLimit ignores SIGXFSZ before it lowers RLIMIT_FSIZE, so an oversized write fails with an
 * error instead of ending the process. Its destructor restores the limit only if it was lowered,
 * and restores the handler in every case.
 */
#include "transfer_test_support.h"

#include <csignal>

#include <QRegularExpression>

QStringList LogLines(const QByteArray &output)
{
    // Anchored at the start, so only a leading stamp such as "12:34:56 " is removed; a time later
    // in the line stays.
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    QStringList lines = QString::fromLatin1(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line.remove(time);
    return lines;
}

int CountLines(const QStringList &lines, const QString &line)
{
    return static_cast<int>(lines.count(line));
}

int CountPrefixed(const QStringList &lines, const QString &prefix)
{
    int count = 0;
    for (const QString &line : lines)
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

testing::AssertionResult ContainsInOrder(const QStringList &lines, const QStringList &expected)
{
    qsizetype at = 0;
    for (const QString &line : expected) {
        // at never moves back, so each expected line must come after the previous one's match, and
        // an expected line given twice must occur twice.
        while (at < lines.size() && lines[at] != line)
            ++at;
        if (at == lines.size())
            return testing::AssertionFailure()
                << "missing, or out of order: \"" << line.toStdString() << "\" in\n"
                << lines.join('\n').toStdString();
        ++at;
    }
    return testing::AssertionSuccess();
}

FileSizeLimit::FileSizeLimit(rlim_t limit)
{
    m_saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    if (getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
        return;
    rlimit lowered = m_saved;
    lowered.rlim_cur = limit;
    m_set = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_set)
        setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_saved_handler);
}
