// What the POSIX writing shares with the files that hold each system's own
// way to move a payload into a destination (posix_write_linux.cpp,
// posix_write_portable.cpp).
#pragma once

#include <cstddef>
#include <sys/types.h>

// From this size on, a payload into a blocking pipe goes by its pages on
// Linux: far above PIPE_BUF, so that a write that must stay atomic among
// other writers' is always one write, and where handing the pages over has
// begun to pay. A block mapped afresh, filled from a file, moved into a
// pipe whose reader takes 128 KiB a read, and unmapped, in a loop on 2
// pinned cores of an AMD EPYC (Linux 7.3): vmsplice took 1.25 times
// write's time at 4 KiB, 0.94 at 8 and 16 KiB, 0.89 at 32 KiB, 0.88 at
// 64 KiB, 0.75 at 1 MiB. Whole runs of the program below 1 MiB differ by
// less than their noise.
inline constexpr std::size_t kSmallestPagedWrite = std::size_t{64} << 10;

// One call that moves up to count bytes from buffer into fd, with write's
// answers: the count taken, or -1 and errno.
using Transfer = ssize_t (*)(int fd, const void* buffer, std::size_t count);

// Each system's own: how a payload of length bytes goes into fd.
Transfer TransferFor(int fd, std::size_t length);
