#pragma once

#include <cstddef>

namespace DescriptorIo {

// Writes all size bytes of data to the file descriptor fd, going on after short writes and
// interrupted calls. False when a write fails; how much was written is then unknown.
bool WriteAll(int fd, const char *data, std::size_t size);

} // namespace DescriptorIo
