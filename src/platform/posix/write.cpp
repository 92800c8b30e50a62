// Writing on POSIX: DosWrite, the whole payload into the destination as one
// call would, each system by its own way in (write_linux.cpp,
// write_portable.cpp).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/hang_up.h"
#include "platform/posix/write.h"
#include "platform/write_loop.h"

namespace {

// Whether a write may be continued after a short count: a blocking
// descriptor waits until it can take the rest, and a regular file never
// waits at all (O_NONBLOCK means nothing to it), so its short count comes
// from a limit or a full disk that the next call names. A non-blocking
// pipe's, socket's or device's short count is its answer. A pipe's write up
// to PIPE_BUF, and a datagram, never come back partial.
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

// One transfer of up to count bytes, again where a signal arrived before it
// took anything.
ReturnCode TransferOnce(int fd, Transfer transfer, const char* bytes, std::size_t count,
                        std::size_t* taken)
{
	for (;;) {
		ssize_t took = transfer(fd, bytes, count);
		if (took >= 0) {
			*taken = static_cast<std::size_t>(took);
			return 0;
		}
		if (errno != EINTR)
			return static_cast<ReturnCode>(errno);
	}
}

} // namespace

ReturnCode DosWrite(FileHandle handle, const void* buffer, std::uint32_t length,
                    std::uint32_t* written)
{
	*written = 0;
	int fd = -1;
	if (!ToDescriptor(handle, &fd))
		return EBADF;

	NoteTerminalDestination(fd);
	Transfer transfer = TransferFor(fd, length);
	return WriteWhole(
	        static_cast<const char*>(buffer), length, kMaxTransferPerCall, written,
	        [fd, transfer](const char* bytes, std::size_t count, std::size_t* taken) {
		        return TransferOnce(fd, transfer, bytes, count, taken);
	        },
	        [fd] { return MayContinue(fd); });
}
