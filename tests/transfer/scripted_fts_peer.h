#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <thread>

class QSslSocket;

// A file-transfer peer on 127.0.0.1 driven by a script, for testing the client against the
// server's misbehaviour. It runs on a thread of its own, since the client blocks its caller's
// thread for the whole transfer. It accepts one connection, completes the TLS handshake with the
// given certificate, reads the 323 bytes of frame 161 and then plays its script; at the end it
// waits (bounded) for the client to close.
class ScriptedFtsPeer
{
public:
    struct Step {
        enum Kind {
            Send,         // write bytes and wait until they are out
            Pause,        // sleep value ms
            ExpectFile,   // the file at path holds bytes (the client's local file, mid-transfer)
            ReadUpload,   // read value bytes after the frame
            Close,        // end TLS and TCP
            Hold,         // keep the connection open until the client closes or value ms pass
            Stream,       // write bytes over and over for value ms, or until the client closes
        };
        Kind kind;
        QByteArray bytes;
        int value = 0;
        QString path;
    };
    static Step Send(const QByteArray &bytes) { return {Step::Send, bytes, 0, {}}; }
    static Step Pause(int ms) { return {Step::Pause, {}, ms, {}}; }
    static Step ExpectFile(const QString &path, const QByteArray &bytes)
    {
        return {Step::ExpectFile, bytes, 0, path};
    }
    static Step ReadUpload(int count) { return {Step::ReadUpload, {}, count, {}}; }
    static Step Close() { return {Step::Close, {}, 0, {}}; }
    static Step Hold(int ms) { return {Step::Hold, {}, ms, {}}; }
    static Step Stream(const QByteArray &bytes, int ms) { return {Step::Stream, bytes, ms, {}}; }

    // The 12-byte size field of text (cut or zero-filled).
    static QByteArray SizeField(const QByteArray &text);

    ScriptedFtsPeer(const QString &certificate, const QString &key, const QList<Step> &script);
    // Waits for the peer's thread.
    ~ScriptedFtsPeer();
    ScriptedFtsPeer(const ScriptedFtsPeer &) = delete;
    ScriptedFtsPeer &operator=(const ScriptedFtsPeer &) = delete;

    // Listens on a free port of 127.0.0.1; 0 when it cannot.
    quint16 Start();
    // Waits until the script has run; afterwards the results below are stable.
    void Join();

    bool Handshaken() const { return m_handshaken; }
    const QByteArray &Frame() const { return m_frame; }
    const QByteArray &Upload() const { return m_upload; }
    // Whether the client ended the connection while a Stream step was still sending.
    bool StreamCutShort() const { return m_stream_cut_short; }
    // What went against the script (empty when nothing did).
    const QString &Problem() const { return m_problem; }

private:
    void Run(class PeerListener &listener);
    // Writes bytes over and over for ms; false when the connection ended first.
    bool Stream(QSslSocket &socket, const QByteArray &bytes, int ms);

    QString m_certificate;
    QString m_key;
    QList<Step> m_script;
    std::thread m_thread;
    bool m_handshaken = false;
    QByteArray m_frame;
    QByteArray m_upload;
    QString m_problem;
    bool m_stream_cut_short = false;
};

// A port of 127.0.0.1 on which nothing listens (it was free a moment ago).
quint16 UnusedLoopbackPort();
