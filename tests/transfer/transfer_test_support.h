#pragma once

#include "test_certificates.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Texts in failure messages as text, not as code units.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// Per test: a certificate set whose CA the client trusts, and a folder for local files.
class TransferTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_certificates.isValid() && m_files.isValid());
        ASSERT_TRUE(TestCertificates::Make(m_certificates.path()));
        ASSERT_TRUE(TestCertificates::InstallClientCa(m_certificates.path()));
    }

    QString Certs() const { return m_certificates.path(); }
    QString LocalPath(const QString &name) const { return m_files.filePath(name); }

    // A local file that holds contents.
    QString WriteLocal(const QString &name, const QByteArray &contents) const
    {
        QFile file(LocalPath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return file.fileName();
    }

    static QByteArray ReadAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

private:
    QTemporaryDir m_certificates;
    QTemporaryDir m_files;
};

// The captured log as lines without their "hh:mm:ss " time stamps.
QStringList LogLines(const QByteArray &output);
// How many lines are exactly line.
int CountLines(const QStringList &lines, const QString &line);
// How many lines start with prefix.
int CountPrefixed(const QStringList &lines, const QString &prefix);
// Whether expected appear in lines in this order (other lines may lie between).
testing::AssertionResult ContainsInOrder(const QStringList &lines, const QStringList &expected);
