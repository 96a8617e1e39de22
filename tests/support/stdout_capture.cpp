/*
 * Redirects descriptor 1 into an unlinked temporary file until Finish, which puts the saved
 * descriptor back and reads the file.
 */
#include "stdout_capture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    char name[] = "/tmp/kiv_stdout_XXXXXX";
    m_file_fd = mkstemp(name);
    if (m_file_fd < 0)
        std::abort();
    unlink(name);
    m_saved_fd = dup(STDOUT_FILENO);
    dup2(m_file_fd, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    Finish();
}

QByteArray StdoutCapture::Finish()
{
    // A second call, including the one from the destructor, returns the stored result.
    if (m_saved_fd < 0)
        return m_captured;
    std::fflush(stdout);
    dup2(m_saved_fd, STDOUT_FILENO);
    close(m_saved_fd);
    m_saved_fd = -1;

    // Standard output shared this file's offset, which now stands at the end of what was written,
    // so reading restarts from the beginning.
    lseek(m_file_fd, 0, SEEK_SET);
    char chunk[4096];
    ssize_t n;
    while ((n = read(m_file_fd, chunk, sizeof chunk)) > 0)
        m_captured.append(chunk, static_cast<qsizetype>(n));
    close(m_file_fd);
    m_file_fd = -1;
    return m_captured;
}
