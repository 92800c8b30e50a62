// Reading on Linux: its own ways to size a message and to read a file
// opened for direct I/O, and the packets of its pipes.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/read.h"

bool PeeksMove(int fd)
{
	int offset = -1;
	socklen_t size = sizeof offset;
	while (getsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) != 0)
		if (errno != EINTR)
			return false;
	return offset >= 0;
}

namespace {

// What FIONREAD says fd holds, asked again where a signal interrupted it.
ReturnCode Queued(int fd, std::size_t* held)
{
	int queued = 0;
	while (ioctl(fd, FIONREAD, &queued) != 0)
		if (errno != EINTR)
			return static_cast<ReturnCode>(errno);
	*held = static_cast<std::size_t>(queued);
	return 0;
}

} // namespace

// From what FIONREAD says is queued: a datagram socket's next message, a
// seqpacket socket's messages in all, never less than the next one. An
// empty message, or the peer's end, is what is there when poll sees the
// socket readable and nothing is queued.
ReturnCode QueuedMessage(int fd, std::size_t* size)
{
	bool readable = false;
	for (;;) {
		ReturnCode rc = Queued(fd, size);
		if (rc != 0 || *size > 0 || readable)
			return rc;
		short events = 0;
		if (!AwaitInput(fd, &events))
			return static_cast<ReturnCode>(errno);
		readable = events != 0;
	}
}

// A pipe that holds nothing has ended where poll sees no data but its
// writers gone; where another reader took what poll saw, it is waited on
// again.
ReturnCode PipeHolds(int fd, std::size_t* held)
{
	for (;;) {
		ReturnCode rc = Queued(fd, held);
		if (rc != 0 || *held > 0)
			return rc;
		short events = 0;
		if (!AwaitInput(fd, &events))
			return static_cast<ReturnCode>(errno);
		if ((events & POLLIN) == 0)
			return 0;
	}
}

// Linux tells a message's size by MSG_TRUNC, whatever room is given.
ssize_t PeekSize(const Input& input)
{
	char first = 0;
	return recv(input.fd, &first, 1, MSG_PEEK | MSG_TRUNC);
}

// A writer may have put a pipe into packet mode (O_DIRECT), where each write
// is a packet of at most a page and a read into less room than a packet cuts
// it.
std::size_t LargestPacket()
{
	long page = sysconf(_SC_PAGESIZE);
	return page > 0 ? std::min(static_cast<std::size_t>(page), kLargestPacket)
	                : std::size_t{PIPE_BUF};
}

namespace {

// Direct I/O moves whole blocks of the device, between memory and offsets
// aligned on them; 4 KiB is a multiple of every block size in use.
constexpr off_t kDirectAlignment = 4096;
constexpr std::size_t kDirectChunk = std::size_t{1} << 20;

} // namespace

bool IsDirect(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	return flags >= 0 && (flags & O_DIRECT) != 0;
}

// The caller's open file is not ours to change, so it is read through an
// aligned block of our own, from the aligned offset at or before the
// position, and the position is left where a plain read would leave it.
ReturnCode ReadDirect(Input* input)
{
	off_t position = lseek(input->fd, 0, SEEK_CUR);
	if (position < 0)
		return static_cast<ReturnCode>(errno);
	void* mapped = mmap(nullptr, kDirectChunk, PROT_READ | PROT_WRITE,
	                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (mapped == MAP_FAILED)
		return kReturnCodeNoMemory;
	char* chunk = static_cast<char*>(mapped);
	off_t from = position - position % kDirectAlignment;
	std::size_t skip = static_cast<std::size_t>(position - from);
	const char* first = input->next;
	ReturnCode rc = 0;
	while (input->left > 0) {
		ssize_t got = pread(input->fd, chunk, kDirectChunk, from);
		if (got < 0) {
			if (errno == EINTR)
				continue;
			rc = static_cast<ReturnCode>(errno);
			break;
		}
		if (static_cast<std::size_t>(got) <= skip)
			break;
		std::size_t take = std::min(static_cast<std::size_t>(got) - skip, input->left);
		std::memcpy(input->next, chunk + skip, take);
		Took(input, take);
		if (static_cast<std::size_t>(got) < kDirectChunk)
			break;
		from += got;
		skip = 0;
	}
	munmap(chunk, kDirectChunk);
	off_t taken = input->next - first;
	if (lseek(input->fd, position + taken, SEEK_SET) < 0 && rc == 0)
		rc = static_cast<ReturnCode>(errno);
	return rc;
}
