// Writing on Linux: a large payload into a blocking pipe or FIFO hands the
// pipe the pages that hold it (vmsplice) instead of copying them in.
//
// The pipe then holds the block's pages, not copies, until the reader takes
// them, also after the program has exited: what the reader gets is what the
// block held only because nothing writes the block again once it is handed
// over (platform.h's DosWrite). The payload block is the program's alone,
// and DosFreeMem gives its mapping back rather than reusing it, so the
// pages that the pipe holds stay as they were.
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/posix/descriptors.h"
#include "platform/posix/write.h"

namespace {

// Whether a payload of length bytes goes into fd by its pages: a large one,
// into a pipe or FIFO opened for writing that blocks, so that each call
// waits for room as a write does. vmsplice takes its direction from the
// descriptor: on a read end it would read the pipe into the block, where a
// write fails with EBADF. A write end in packet mode (O_DIRECT) makes each
// write a packet, which handed pages are not: such a pipe is written.
bool GoesByPages(int fd, std::size_t length)
{
	if (length < kSmallestPagedWrite)
		return false;
	struct stat status = {};
	if (StatusOf(fd, &status) != 0 || !S_ISFIFO(status.st_mode))
		return false;
	int flags = fcntl(fd, F_GETFL);
	return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
	       (flags & (O_NONBLOCK | O_DIRECT)) == 0;
}

// Hands the pipe the pages of up to count bytes, as many as it has room for
// now, without waiting: EAGAIN where it has none. A full pipe is waited on
// by poll, not by vmsplice: an emulator (qemu-user) makes vmsplice as a
// plain call of its own system that no signal interrupts, so a stop, a
// hang-up or a kill would wait for the reader.
ssize_t HandNow(int fd, struct iovec* pages)
{
	return vmsplice(fd, pages, 1, SPLICE_F_NONBLOCK);
}

// Whether the pipe has room once poll has waited for it; false where the
// wait fails.
bool AwaitRoom(int fd)
{
	struct pollfd room = {fd, POLLOUT, 0};
	return poll(&room, 1, -1) == 1 && (room.revents & POLLOUT) != 0;
}

// Hands the pipe the pages of up to count bytes, as many as it has room for
// once it has any, as a write would copy them: a full pipe's are handed
// once more when poll says it has room. Any other answer is a refusal, and
// the same bytes are then written, so that the answer, and any wait still
// needed, are the write's: EINVAL, ENOSYS (an emulator that lacks the
// call), EINTR (a call that never sleeps has no signal to be interrupted
// by: a sandbox said it) or any other failure; a failed wait; no room right
// after poll said there was (a sandbox, or another writer that took it
// first); no count at all. So every call moves bytes or ends as a write
// does, and none is made again for nothing.
ssize_t HandPages(int fd, const void* buffer, std::size_t count)
{
	struct iovec pages = {const_cast<void*>(buffer), count};
	ssize_t taken = HandNow(fd, &pages);
	if (taken < 0 && errno == EAGAIN && AwaitRoom(fd))
		taken = HandNow(fd, &pages);
	if (taken > 0)
		return taken;
	return write(fd, buffer, count);
}

} // namespace

Transfer TransferFor(int fd, std::size_t length)
{
	return GoesByPages(fd, length) ? HandPages : write;
}
