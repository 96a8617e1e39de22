#pragma once

#include "gateway_test_env.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <sys/resource.h>

// Texts in failure messages as text, not as code units.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// Per test: a certificate set for 127.0.0.1 whose client folder is the client's certificate
// folder, so that the client trusts the set's file-transfer certificate, and a folder for local
// files.
class TransferTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_set.IsValid() && m_files.isValid());
        ASSERT_TRUE(InstallClientCertificates(m_set));
    }

    const CertificateSet &Set() const { return m_set; }
    static QString ServerCertificate(const CertificateSet &set)
    {
        return set.ServerFolder() + "/fts.crt";
    }
    static QString ServerKey(const CertificateSet &set) { return set.ServerFolder() + "/fts.key"; }

    QString LocalPath(const QString &name) const { return m_files.filePath(name); }

    // A local file that holds contents.
    QString WriteLocal(const QString &name, const QByteArray &contents) const
    {
        return WriteFile(LocalPath(name), contents);
    }

    static QString WriteFile(const QString &path, const QByteArray &contents)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    static QByteArray ReadAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

private:
    CertificateSet m_set;
    QTemporaryDir m_files;
};

// While it lives, no file of this process may grow past limit bytes: a write that would fails
// (EFBIG) as on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit);
    // Restores the limit and the signal's disposition.
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool IsSet() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_saved_handler)(int) = nullptr;
    bool m_set = false;
};

// The captured log as lines without their "hh:mm:ss " time stamps.
QStringList LogLines(const QByteArray &output);
// How many lines are exactly line.
int CountLines(const QStringList &lines, const QString &line);
// How many lines start with prefix.
int CountPrefixed(const QStringList &lines, const QString &prefix);
// Whether expected appear in lines in this order (other lines may lie between).
testing::AssertionResult ContainsInOrder(const QStringList &lines, const QStringList &expected);
