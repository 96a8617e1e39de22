#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

class QByteArray;
class QIODevice;

// Root of the program's own class tree. It holds no state; its static operations are the console
// logger, the process-wide status list, the product's data folder and a few small conversions.
class Kiv
{
public:
    virtual ~Kiv() = default;

    // Line flags, combined with '|'.
    enum LogFlag : unsigned {
        NoNewline = 1, // the next message continues the same line
        NoTag = 2,     // no level tag
        NoTime = 4,    // no time stamp
    };

    // Writes one line to standard output: "hh:mm:ss [TAG] text\n", Latin-1, whole in one write.
    // Levels 1..7 carry the tags "[DEBUG]".."[FATAL]"; a higher level has an empty tag.
    // Returns 1 and writes nothing for a level of 0 or below, else 0. While a LogBatch is open,
    // debug lines (level 1) wait and go out together with the next line of a higher level (or
    // LogInfo), when the batch closes, or when many have gathered.
    static int Log(int level, const QString &text, unsigned flags = 0);
    static int Log(int level, const char *text);
    // As Log with the tag "[INFOR] " and no level test. Returns 0.
    static int LogInfo(const QString &text, unsigned flags = 0);
    static int LogInfo(const char *text);

    // Writes "ARRAY CONTENT:" and then the bytes themselves, bytesPerLine to a line. Returns 0.
    static int DumpArray(const unsigned char *data, int length, int bytesPerLine);

    // While one lives, debug lines are written in batches (see Log), in their order among the
    // other lines: a transfer writes two of them for every piece it reads. Nothing is lost: the
    // lines that wait go out when the last batch closes, at exit, and on a fatal signal (from its
    // handler, before the signal takes its course); only SIGKILL can drop them.
    class LogBatch
    {
    public:
        LogBatch();
        ~LogBatch();
        LogBatch(const LogBatch &) = delete;
        LogBatch &operator=(const LogBatch &) = delete;
    };

    // Every composed line is also handed, with priority 7, to this hook; none is set by default,
    // and this system forwards nothing to a system log.
    using SystemLogHook = void (*)(int priority, const char *line);
    static void SetSystemLogHook(SystemLogHook hook);

    // The process-wide ordered list of distinct status texts, guarded by a lock of its own.
    static void AddStatusMessage(const QString &text);
    static QList<QByteArray> TakeStatusMessages();

    // Replaces out by the Latin-1 text of data, up to the first zero byte or maxLength bytes.
    static int TextFromField(QString &out, const char *data, unsigned maxLength);

    // Lowercase hex of length bytes; out holds 2 * length digits and a terminating zero.
    // Returns -3 when data is null, length is below 1 or the digits would not fit an int.
    static int ToHex(const unsigned char *data, int length, std::unique_ptr<char[]> &out,
                     int &outLength);
    // Bytes of length hex digits (either letter case). Returns -1 for no text, -2 for an odd
    // length, -3 for a pair that is not hex (out is then left empty).
    static int FromHex(const char *text, int length, std::unique_ptr<unsigned char[]> &out,
                       int &outLength);
    static int HexDigitValue(char digit);            // 0..15, or -1
    static int HexByteValue(char high, char low);    // 0..255, or -1

    // Lowercase hex digests of the text's Latin-1 bytes, or of all that remains in the device.
    static QString Md5Hex(const QString &text);
    static QString Sha1Hex(const QString &text);
    static QString Md5HexOfDevice(QIODevice &device);

    // The folder of the system-wide settings file of "Kivmora"/"Kivco", followed by "/Kivco":
    // absolute, "/" separators, no trailing separator. Neither created nor tested.
    static QString DataFolder();
    // That settings file itself.
    static QString SystemSettingsFile();

    static QList<bool> ToBoolList(const QList<QVariant> &values);
    static QList<int> ToIntList(const QList<QVariant> &values);
    static QList<qulonglong> ToULongLongList(const QList<QVariant> &values);
    static QList<QString> ToStringList(const QList<QVariant> &values);
    static QList<QDateTime> ToDateTimeList(const QList<QVariant> &values);

    // The level's tag ("[DEBUG]" .. "[FATAL]"), or "" for a level outside 1..7.
    static const char *LevelTag(int level);
};
