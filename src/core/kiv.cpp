/*
 * Implements Kiv's static services. The logger composes each line as Latin-1 bytes (time stamp,
 * tag and newline as the flags allow), hands it to LogOutput with level-1 lines marked as ones a
 * LogBatch may hold back, and then passes it to the optional system-log hook. The state shared
 * between threads is the atomic hook pointer and the mutex-guarded status list; the clock text is
 * cached per thread. The rest are stateless helpers: hex encoding and decoding, Qt digests, the
 * settings path and QVariant list conversions.
 */
#include "kiv.h"

#include "log_output.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kSystemLogPriority = 7;
constexpr int kDebugLevel = 1;
constexpr int kInfoLevel = 2;
constexpr const char *kInfoTag = "[INFOR]";
// The time stamp, the tag, their blanks and the line end.
constexpr qsizetype kLineFrame = 8 + 1 + 7 + 1 + 1;

// Atomic so that SetSystemLogHook may replace the hook while other threads log; writeLine loads it
// once per line.
std::atomic<Kiv::SystemLogHook> g_system_log_hook{nullptr};

struct StatusList {
    QMutex lock;
    QList<QString> texts;
};

StatusList &statusList()
{
    static StatusList list;
    return list;
}

// "hh:mm:ss" of the local time now. Turning a time into local time re-reads the time zone
// (with TZ unset, glibc stats /etc/localtime each time), which costs more than the rest of a
// line; the text only changes once a second, so each thread keeps the last one it made.
const QByteArray &clockText()
{
    thread_local qint64 second = -1;
    thread_local QByteArray text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        second = now;
        text = QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("hh:mm:ss")).toLatin1();
    }
    return text;
}

// Composes and writes one line; tag is appended with a blank unless NoTag is set. A debug line
// may wait in a batch. Composed as Latin-1 bytes in a single buffer: a transfer writes thousands
// of lines a second.
void writeLine(int level, const char *tag, const QString &text, unsigned flags)
{
    QByteArray line;
    // Reserves the 18-byte frame plus one byte per QChar, which is what toLatin1 yields: a
    // 20-character text reserves 38 bytes, so the appends do not reallocate.
    line.reserve(kLineFrame + text.size());
    if (!(flags & Kiv::NoTime))
        line.append(clockText()).append(' ');
    // A level above 7 gets an empty tag but keeps the blank, so its text follows the time after
    // two blanks.
    if (!(flags & Kiv::NoTag))
        line.append(tag).append(' ');
    line.append(text.toLatin1());
    if (!(flags & Kiv::NoNewline))
        line.append('\n');

    // Only level 1 may be held back by an open LogBatch; LogInfo's level 2 never is.
    LogOutput::Write(line, level == kDebugLevel);
    // The hook gets the finished line, newline included, after it went to LogOutput; the pointer
    // is valid only during the call.
    if (const Kiv::SystemLogHook hook = g_system_log_hook.load())
        hook(kSystemLogPriority, line.constData());
}

QString hexDigest(const QByteArray &bytes, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

template <typename T, typename Convert>
QList<T> convertAll(const QList<QVariant> &values, Convert convert)
{
    // One entry per value, in order; a value that cannot convert yields the type's Qt default
    // (false, 0, empty or invalid).
    QList<T> result;
    result.reserve(values.size());
    for (const QVariant &value : values)
        result.append(convert(value));
    return result;
}

} // namespace

const char *Kiv::LevelTag(int level)
{
    static const char *const tags[] = {"[DEBUG]", "[INFOR]", "[NOTIC]", "[WARNG]",
                                       "[ERROR]", "[CRITI]", "[FATAL]"};
    return level >= 1 && level <= 7 ? tags[level - 1] : "";
}

int Kiv::Log(int level, const QString &text, unsigned flags)
{
    if (level <= 0)
        return 1;
    writeLine(level, LevelTag(level), text, flags);
    return 0;
}

int Kiv::Log(int level, const char *text)
{
    return Log(level, QString::fromLatin1(text));
}

int Kiv::LogInfo(const QString &text, unsigned flags)
{
    writeLine(kInfoLevel, kInfoTag, text, flags);
    return 0;
}

int Kiv::LogInfo(const char *text)
{
    return LogInfo(QString::fromLatin1(text));
}

int Kiv::DumpArray(const unsigned char *data, int length, int bytesPerLine)
{
    Log(1, QStringLiteral("ARRAY CONTENT:"));
    // Bytes go out raw, not as hex: each line is an open debug prefix (NoNewline), up to
    // bytesPerLine bytes, then a bare newline from an empty message without time or tag. With
    // length 5 and bytesPerLine 2 the breaks follow bytes 1 and 3; when length is a multiple of
    // bytesPerLine the last line is a prefix alone, and a bytesPerLine of 0 or below keeps every
    // byte on one line.
    Log(1, QString(), NoNewline);
    for (int i = 0; data && i < length; ++i) {
        // In order with the lines around it, also while they wait in a batch.
        LogOutput::Write(QByteArray(1, static_cast<char>(data[i])), true);
        if (bytesPerLine > 0 && i % bytesPerLine == bytesPerLine - 1) {
            Log(1, QString(), NoTime | NoTag);
            Log(1, QString(), NoNewline);
        }
    }
    Log(1, QString(), NoTime | NoTag);
    return 0;
}

Kiv::LogBatch::LogBatch()
{
    LogOutput::OpenBatch();
}

Kiv::LogBatch::~LogBatch()
{
    LogOutput::CloseBatch();
}

void Kiv::SetSystemLogHook(SystemLogHook hook)
{
    g_system_log_hook.store(hook);
}

void Kiv::AddStatusMessage(const QString &text)
{
    StatusList &list = statusList();
    QMutexLocker locker(&list.lock);
    // Duplicates are dropped by a linear scan, so each distinct text keeps the place of its first
    // addition.
    if (!list.texts.contains(text))
        list.texts.append(text);
}

QList<QByteArray> Kiv::TakeStatusMessages()
{
    StatusList &list = statusList();
    QMutexLocker locker(&list.lock);
    QList<QByteArray> taken;
    taken.reserve(list.texts.size());
    // Converting and clearing under one lock hands each text to exactly one caller; a text added
    // meanwhile goes to this take or the next.
    for (const QString &text : std::as_const(list.texts))
        taken.append(text.toLatin1());
    list.texts.clear();
    return taken;
}

int Kiv::TextFromField(QString &out, const char *data, unsigned maxLength)
{
    out.clear();
    if (!data)
        return 0;
    // Without a zero byte in the first maxLength bytes the whole field is taken; maxLength 0 gives
    // an empty text.
    const char *end = static_cast<const char *>(std::memchr(data, 0, maxLength));
    const qsizetype length = end ? end - data : static_cast<qsizetype>(maxLength);
    out = QString::fromLatin1(data, length);
    return 0;
}

int Kiv::ToHex(const unsigned char *data, int length, std::unique_ptr<char[]> &out,
               int &outLength)
{
    // The bound keeps 2 * length + 1 within int: with a 32-bit int the largest length is
    // 1073741823. On -3, out and outLength are left as they were.
    if (!data || length < 1 || length > (INT_MAX - 1) / 2)
        return -3;
    static const char digits[] = "0123456789abcdef";
    outLength = 2 * length;
    out = std::make_unique<char[]>(static_cast<size_t>(outLength) + 1);
    for (int i = 0; i < length; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0f];
    }
    out[outLength] = '\0';
    return 0;
}

int Kiv::FromHex(const char *text, int length, std::unique_ptr<unsigned char[]> &out,
                 int &outLength)
{
    // On -1 and -2 neither out nor outLength changes; on -3 out is emptied but outLength keeps its
    // old value.
    if (!text || length < 1)
        return -1;
    if (length % 2 != 0)
        return -2;
    const int count = length / 2;
    // Decoded into a buffer of its own, so out only takes the bytes once every pair is valid.
    auto bytes = std::make_unique<unsigned char[]>(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int value = HexByteValue(text[2 * i], text[2 * i + 1]);
        if (value < 0) {
            out.reset();
            return -3;
        }
        bytes[i] = static_cast<unsigned char>(value);
    }
    out = std::move(bytes);
    outLength = count;
    return 0;
}

int Kiv::HexDigitValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

int Kiv::HexByteValue(char high, char low)
{
    const int h = HexDigitValue(high);
    const int l = HexDigitValue(low);
    return h < 0 || l < 0 ? -1 : h * 16 + l;
}

QString Kiv::Md5Hex(const QString &text)
{
    return hexDigest(text.toLatin1(), QCryptographicHash::Md5);
}

QString Kiv::Sha1Hex(const QString &text)
{
    return hexDigest(text.toLatin1(), QCryptographicHash::Sha1);
}

QString Kiv::Md5HexOfDevice(QIODevice &device)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&device);
    return QString::fromLatin1(hash.result().toHex());
}

QString Kiv::SystemSettingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Kivmora"),
                     QStringLiteral("Kivco"))
        .fileName();
}

QString Kiv::DataFolder()
{
    // absolutePath drops the file name, so a settings file D/name.ini yields D/Kivco.
    return QFileInfo(SystemSettingsFile()).absolutePath() + QStringLiteral("/Kivco");
}

QList<bool> Kiv::ToBoolList(const QList<QVariant> &values)
{
    return convertAll<bool>(values, [](const QVariant &v) { return v.toBool(); });
}

QList<int> Kiv::ToIntList(const QList<QVariant> &values)
{
    return convertAll<int>(values, [](const QVariant &v) { return v.toInt(); });
}

QList<qulonglong> Kiv::ToULongLongList(const QList<QVariant> &values)
{
    return convertAll<qulonglong>(values, [](const QVariant &v) { return v.toULongLong(); });
}

QList<QString> Kiv::ToStringList(const QList<QVariant> &values)
{
    return convertAll<QString>(values, [](const QVariant &v) { return v.toString(); });
}

QList<QDateTime> Kiv::ToDateTimeList(const QList<QVariant> &values)
{
    return convertAll<QDateTime>(values, [](const QVariant &v) { return v.toDateTime(); });
}
