// Reading on POSIX: whatever kind of input the caller hands over, whole and
// as written, into the caller's buffer.
#include "platform/posix/read.h"
#include "platform/platform.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/hang_up.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

bool AwaitInput(int fd, short* events)
{
	struct pollfd watch = {fd, POLLIN, 0};
	for (;;) {
		if (poll(&watch, 1, -1) >= 0) {
			if (events != nullptr)
				*events = watch.revents;
			return true;
		}
		if (errno != EINTR)
			return false;
	}
}

namespace {

// Whether a socket speaks in messages: every type but a stream (datagram,
// seqpacket, raw, packet, reliable datagram). A socket whose type cannot be
// asked fails the read with that error, as reading it as a byte stream
// would cut its messages to the room.
ReturnCode IsMessageSocket(int fd, const struct stat& status, bool* messages)
{
	*messages = false;
	if (!S_ISSOCK(status.st_mode))
		return 0;
	int type = 0;
	socklen_t size = sizeof type;
	while (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
		if (errno != EINTR)
			return static_cast<ReturnCode>(errno);
	*messages = type != SOCK_STREAM;
	return 0;
}

// Bytes of a pipe that a read through the page of the platform's own took
// beyond the room it was for; the next read of the same descriptor delivers
// them first.
struct Leftover {
	int fd;
	std::size_t from;
	std::size_t length;
};
Leftover leftover = {-1, 0, 0};
// Part of the program from its start, so that reading through it never
// fails for want of memory.
char leftoverPage[kLargestPacket];

void DeliverLeftover(Input* input)
{
	if (leftover.fd != input->fd)
		return;
	std::size_t take = std::min(leftover.length, input->left);
	std::memcpy(input->next, leftoverPage + leftover.from, take);
	Took(input, take);
	leftover.from += take;
	leftover.length -= take;
	if (leftover.length == 0)
		leftover.fd = -1;
}

// Where a read of ask bytes goes: into the room, but for the last room of a
// pipe, less than a packet (packet: 0 where the input has none). A writer
// may make each of its writes a packet at any time, and the reader cannot
// tell; a packet read into less room than it needs is cut. So what the pipe
// holds is asked first: more than the room stays where it is, whole, for a
// read with more room (kReturnCodeMoreData); what fits is read through a
// page, where no packet is cut whatever the pipe hands over by then
// (another reader may have taken what was asked about), and the rest of the
// page waits for the next read.
ReturnCode ReadTarget(const Input& input, std::size_t packet, char** into, std::size_t* ask)
{
	*into = input.next;
	*ask = std::min(input.left, kMaxTransferPerCall);
	if (input.left >= packet)
		return 0;
	std::size_t held = 0;
	ReturnCode rc = PipeHolds(input.fd, &held);
	if (rc != 0)
		return rc;
	if (held > input.left)
		return kReturnCodeMoreData;
	*into = leftoverPage;
	*ask = packet;
	return 0;
}

// A pipe, device or file: it hands over what it holds, and the kernel caps
// each call, so this goes on until the room is full or the input ends. A
// pipe's packets (packet: 0 where the input has none) are never cut. A
// seekable input (a file, a block device) may have been opened for direct
// I/O; only a character device can be a terminal.
ReturnCode ReadBytes(Input* input, std::size_t packet, bool seekable, bool characterDevice)
{
	DeliverLeftover(input);
	while (input->left > 0) {
		char* into = nullptr;
		std::size_t ask = 0;
		ReturnCode rc = ReadTarget(*input, packet, &into, &ask);
		if (rc != 0)
			return rc;
		ssize_t got = ::read(input->fd, into, ask);
		if (got < 0) {
			if (errno == EINTR || (WouldBlock(errno) && AwaitInput(input->fd)))
				continue;
			// Kept from what the questions below ask of the input.
			int error = errno;
			if (error == EINVAL && seekable && IsDirect(input->fd))
				return ReadDirect(input);
			// A terminal whose read failed with EIO because its other end
			// hung up (a modem dropped its line, a pty's master closed)
			// has ended as at an end of file. EIO without a hang-up (a
			// failing device, a background process reading its terminal)
			// stays an error, and so does EIO where the question itself
			// fails: the read's own error is the verdict.
			if (error == EIO && characterDevice && HungUp(input->fd))
				break;
			return static_cast<ReturnCode>(error);
		}
		if (got == 0)
			break;
		if (into == leftoverPage) {
			leftover = {input->fd, 0, static_cast<std::size_t>(got)};
			DeliverLeftover(input);
		} else {
			Took(input, static_cast<std::size_t>(got));
		}
	}
	return 0;
}

} // namespace

ReturnCode DosRead(FileHandle handle, void* buffer, std::uint32_t length, std::uint32_t* read)
{
	*read = 0;
	int fd = -1;
	if (!ToDescriptor(handle, &fd))
		return EBADF;
	struct stat status = {};
	ReturnCode rc = StatusOf(fd, &status);
	if (rc != 0)
		return rc;
	// Only a character device can be a terminal, and only the terminal's
	// own answer says whether it is one (a device that is none, /dev/null,
	// answers ENOTTY): no other question, and no later one, is exact. The
	// answer must be had before the first read, which may wait: the
	// terminal may hang up meanwhile, and once hung up it answers EIO to
	// every question, so that its SIGHUP could no longer be told from any
	// other.
	bool characterDevice = S_ISCHR(status.st_mode);
	if (characterDevice)
		NoteTerminalInput(fd);
	bool messages = false;
	rc = IsMessageSocket(fd, status, &messages);
	if (rc != 0)
		return rc;
	Input input = {CursorOver(buffer, length), fd};
	if (messages)
		rc = ReadMessages(&input);
	else
		rc = ReadBytes(&input, S_ISFIFO(status.st_mode) ? LargestPacket() : 0,
		               S_ISREG(status.st_mode) || S_ISBLK(status.st_mode), characterDevice);
	*read = Delivered(input);
	return rc;
}

ReturnCode DosClose(FileHandle handle)
{
	int fd = -1;
	if (!ToDescriptor(handle, &fd))
		return EBADF;
	// What the input's reads kept ends with it: the hang-up rule's note of
	// its terminal, and the bytes of a pipe read beyond its last room, which
	// the next read of the same descriptor would have delivered.
	EndTerminalInput(fd);
	if (leftover.fd == fd)
		leftover.fd = -1;
	// After a failed close the descriptor is gone all the same on Linux;
	// closing again could close another's.
	if (close(fd) != 0)
		return static_cast<ReturnCode>(errno);
	return 0;
}
