// The platform services on POSIX: handles are file descriptors and return
// codes are errno values.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <unistd.h>

namespace
{

// Linux moves at most this many bytes in one read or write call, whatever
// the caller asks for.
constexpr std::size_t kMaxTransferPerCall = 0x7ffff000;

// A handle is any 32-bit number; only those that fit an int can name a
// descriptor, and the rest must not wrap onto one.
bool ToDescriptor(FileHandle handle, int* fd)
{
	if (handle > static_cast<FileHandle>(INT_MAX))
		return false;
	*fd = static_cast<int>(handle);
	return true;
}

// Without this, writing to a pipe or socket whose reader has gone ends the
// process by SIGPIPE before the caller can learn anything; ignored, the write
// fails with EPIPE.
void IgnoreBrokenPipe()
{
	struct sigaction ignore = {};
	ignore.sa_handler = SIG_IGN;
	sigemptyset(&ignore.sa_mask);
	sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace

ReturnCode DosWrite(FileHandle handle, const void* buffer, std::uint32_t length,
                    std::uint32_t* written)
{
	*written = 0;
	int fd = -1;
	if (!ToDescriptor(handle, &fd))
		return EBADF;
	IgnoreBrokenPipe();

	const char* next = static_cast<const char*>(buffer);
	std::size_t left = length;
	// One call, as far as the destination can tell: the loop only goes on
	// past the kernel's per-call cap, or past a signal that arrived before
	// anything was written.
	do {
		std::size_t ask = left < kMaxTransferPerCall ? left : kMaxTransferPerCall;
		ssize_t taken = write(fd, next, ask);
		if (taken < 0) {
			if (errno == EINTR)
				continue;
			return static_cast<ReturnCode>(errno);
		}
		*written += static_cast<std::uint32_t>(taken);
		next += taken;
		left -= static_cast<std::size_t>(taken);
		if (static_cast<std::size_t>(taken) < ask)
			break;
	} while (left > 0);
	return 0;
}
