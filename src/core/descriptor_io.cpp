/*
 * Loops write until every byte is out, moving past partial writes and retrying calls interrupted
 * by a signal.
 */
#include "descriptor_io.h"

#include <cerrno>
#include <unistd.h>

namespace DescriptorIo {

bool WriteAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure too, so a descriptor that accepts nothing cannot spin
        // the loop.
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace DescriptorIo
