// The write loop of every POSIX system: one call as far as the destination
// can tell.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/descriptors.h"
#include "platform/posix/write.h"

namespace {

// Whether a write may be continued after a short count: a blocking
// descriptor waits until it can take the rest, and a regular file never
// waits at all (O_NONBLOCK means nothing to it), so its short count comes
// from a limit or a full disk that the next call names. A non-blocking
// pipe's, socket's or device's short count is its answer.
bool MayContinue(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	if (flags < 0)
		return false;
	if ((flags & O_NONBLOCK) == 0)
		return true;
	struct stat status = {};
	return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// A blocking descriptor takes the whole payload: the loop goes on past the
// kernel's per-call cap, past a signal that arrived before anything was
// taken, and past a part taken before a stop, a signal or a limit reached
// midway, until all is taken or a call fails. A short count from a
// non-blocking descriptor, and a call that takes nothing, are the
// destination's own answer. A pipe's write up to PIPE_BUF, and a datagram,
// never come back partial.
ReturnCode WriteLoop(int fd, const char* buffer, std::size_t length, std::uint32_t* written,
                     Transfer transfer)
{
	const char* next = buffer;
	std::size_t left = length;
	while (left > 0) {
		std::size_t ask = std::min(left, kMaxTransferPerCall);
		ssize_t taken = transfer(fd, next, ask);
		if (taken < 0) {
			if (errno == EINTR)
				continue;
			return static_cast<ReturnCode>(errno);
		}
		*written += static_cast<std::uint32_t>(taken);
		next += taken;
		left -= static_cast<std::size_t>(taken);
		if (taken == 0 || (static_cast<std::size_t>(taken) < ask && !MayContinue(fd)))
			break;
	}
	return 0;
}

} // namespace

ReturnCode WritePayload(int fd, const char* buffer, std::size_t length, std::uint32_t* written)
{
	return WriteLoop(fd, buffer, length, written, TransferFor(fd, length));
}
