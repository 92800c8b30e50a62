// What the POSIX writing shares with the files that hold each system's own
// way to move a payload into a destination (write_linux.cpp,
// write_portable.cpp).
#pragma once

#include <cstddef>
#include <sys/types.h>

// From this size on, a payload into a blocking pipe goes by its pages on
// Linux: far above PIPE_BUF, so that a write that must stay atomic among
// other writers' is always one write, and where handing the pages over has
// begun to pay: below it, handing the pages over costs as much as the
// copy of a write, or more.
inline constexpr std::size_t kSmallestPagedWrite = std::size_t{64} << 10;

// One call that moves up to count bytes from buffer into fd, with write's
// answers: the count taken, or -1 and errno.
using Transfer = ssize_t (*)(int fd, const void* buffer, std::size_t count);

// Each system's own: how a payload of length bytes goes into fd.
Transfer TransferFor(int fd, std::size_t length);
