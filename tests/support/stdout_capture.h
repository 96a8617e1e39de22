#pragma once

#include <QByteArray>

// Sends everything written to standard output (stdio and the descriptor alike) to a temporary
// file until Finish, which restores the output and returns what was written.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    QByteArray Finish();

private:
    int m_saved_fd = -1;
    int m_file_fd = -1;
    QByteArray m_captured;
};
