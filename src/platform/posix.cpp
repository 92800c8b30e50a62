// The platform services on POSIX: handles are file descriptors and return
// codes are errno values.
#include "platform/platform.h"
#include "platform/posix_features.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Sizes above 2 GiB must be seen as they are on 32-bit systems too.
static_assert(sizeof(off_t) >= sizeof(std::uint64_t),
              "off_t must be 64 bits: _FILE_OFFSET_BITS=64");

namespace {

// POSIX leaves a read or write of more than SSIZE_MAX bytes undefined;
// Linux moves at most 0x7ffff000 in one call, whatever the caller asks for.
#if PLOVARIK_LINUX
constexpr std::size_t kMaxTransferPerCall = 0x7ffff000;
#else
constexpr std::size_t kMaxTransferPerCall = SSIZE_MAX;
#endif

// A handle is any 32-bit number; only those that fit an int can name a
// descriptor, and the rest must not wrap onto one.
bool ToDescriptor(FileHandle handle, int* fd)
{
	if (handle > static_cast<FileHandle>(INT_MAX))
		return false;
	*fd = static_cast<int>(handle);
	return true;
}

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

// The descriptor that a name of the caller's own descriptors stands for:
// "/dev/stdin" is 0, "/dev/fd/N" is N (decimal digits only), as the shell's
// redirections take them; -1 for any other name. Opening such a path anew
// would start at byte 0 of a file the caller has read into, check access as
// if the caller's descriptor were a stranger's file, and fail for a socket.
int InheritedDescriptorNamed(const char* name)
{
	constexpr char kStandardInput[] = "/dev/stdin";
	constexpr char kDescriptors[] = "/dev/fd/";
	constexpr long long kDecimalBase = 10;
	if (std::strcmp(name, kStandardInput) == 0)
		return 0;
	if (std::strncmp(name, kDescriptors, sizeof kDescriptors - 1) != 0)
		return -1;
	const char* digits = name + sizeof kDescriptors - 1;
	if (*digits == '\0')
		return -1;
	long long number = 0;
	for (; *digits != '\0'; ++digits) {
		if (*digits < '0' || *digits > '9')
			return -1;
		// Too large to be a descriptor: no such descriptor is open.
		if (number <= INT_MAX)
			number = number * kDecimalBase + (*digits - '0');
	}
	return number > INT_MAX ? INT_MAX : static_cast<int>(number);
}

// An input being read into the caller's buffer: where the next byte goes,
// the room left there, and the count delivered so far.
struct Input {
	int fd;
	char* next;
	std::size_t left;
	std::uint32_t count;
};

void Took(Input* input, std::size_t bytes)
{
	input->next += bytes;
	input->left -= bytes;
	input->count += static_cast<std::uint32_t>(bytes);
}

bool WouldBlock(int error)
{
	return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits until fd has something to read, or has ended: a descriptor the
// caller made non-blocking is read to its end all the same, and its flags
// are the caller's, not ours to change. Sets *events to what poll saw;
// false, with errno set, where poll fails.
bool AwaitInput(int fd, short* events = nullptr)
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

bool IsMessageSocket(int fd, const struct stat& status)
{
	if (!S_ISSOCK(status.st_mode))
		return false;
	int type = 0;
	socklen_t size = sizeof type;
	return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
	       (type == SOCK_DGRAM || type == SOCK_SEQPACKET);
}

// The size of the next message, without taking it; 0 for an empty one and
// for the peer's end. Linux tells it by MSG_TRUNC. Elsewhere the message is
// looked at in the room there is, and one that did not fit it is reported
// as one byte larger than the room.
ReturnCode PeekMessage(const Input& input, std::size_t* size)
{
	for (;;) {
#if PLOVARIK_LINUX
		char first = 0;
		ssize_t peeked = recv(input.fd, &first, 1, MSG_PEEK | MSG_TRUNC);
#else
		struct iovec room = {input.next, input.left};
		struct msghdr message = {};
		message.msg_iov = &room;
		message.msg_iovlen = 1;
		ssize_t peeked = recvmsg(input.fd, &message, MSG_PEEK);
		if (peeked >= 0 && (message.msg_flags & MSG_TRUNC) != 0)
			peeked = static_cast<ssize_t>(input.left) + 1;
#endif
		if (peeked >= 0) {
			*size = static_cast<std::size_t>(peeked);
			return 0;
		}
		if (errno == EINTR || (WouldBlock(errno) && AwaitInput(input.fd)))
			continue;
		return static_cast<ReturnCode>(errno);
	}
}

// A datagram or seqpacket socket hands over one message a call, and a
// message read into less room than it needs is cut and its rest lost. So
// each message's size is asked first, and one that does not fit the room
// left stays where it is for a larger buffer: kReturnCodeMoreData. An empty
// message, or the peer's end, ends the input.
ReturnCode ReadMessages(Input* input)
{
	while (input->left > 0) {
		std::size_t size = 0;
		ReturnCode rc = PeekMessage(*input, &size);
		if (rc != 0)
			return rc;
		if (size > input->left)
			return kReturnCodeMoreData;
		if (size == 0) {
			// An empty datagram is taken, so that the caller's socket
			// stands past the end it marks.
			char none = 0;
			recv(input->fd, &none, 0, MSG_DONTWAIT);
			break;
		}
		ssize_t got = recv(input->fd, input->next, size, 0);
		if (got < 0) {
			if (errno == EINTR || (WouldBlock(errno) && AwaitInput(input->fd)))
				continue;
			return static_cast<ReturnCode>(errno);
		}
		Took(input, static_cast<std::size_t>(got));
	}
	return 0;
}

#if PLOVARIK_LINUX
// The most one packet of a pipe holds: a writer may have put the pipe into
// packet mode (O_DIRECT), where each write is a packet of at most a page and
// a read into less room than a packet cuts it.
std::size_t LargestPacket()
{
	long page = sysconf(_SC_PAGESIZE);
	return page > 0 ? static_cast<std::size_t>(page) : std::size_t{PIPE_BUF};
}

// How much to ask of a pipe whose room left is less than a packet: all it
// holds, which is whole packets, where that fits; kReturnCodeMoreData where
// not. An empty pipe is waited on; 0 is its end.
ReturnCode PipeAsk(const Input& input, std::size_t* ask)
{
	for (;;) {
		int held = 0;
		if (ioctl(input.fd, FIONREAD, &held) != 0)
			return static_cast<ReturnCode>(errno);
		if (held > 0) {
			if (static_cast<std::size_t>(held) > input.left)
				return kReturnCodeMoreData;
			*ask = static_cast<std::size_t>(held);
			return 0;
		}
		short events = 0;
		if (!AwaitInput(input.fd, &events))
			return static_cast<ReturnCode>(errno);
		if ((events & POLLIN) == 0) {
			*ask = 0;
			return 0;
		}
	}
}
#endif

#if PLOVARIK_LINUX && defined(O_DIRECT)
// Direct I/O moves whole blocks of the device, between memory and offsets
// aligned on them; 4 KiB is a multiple of every block size in use.
constexpr off_t kDirectAlignment = 4096;
constexpr std::size_t kDirectChunk = std::size_t{1} << 20;

bool IsDirect(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	return flags >= 0 && (flags & O_DIRECT) != 0;
}

// A file or block device opened for direct I/O, read as a plain read would
// read it: the caller's open file is not ours to change, so it is read
// through an aligned block of our own, from the aligned offset at or before
// the position, and the position is left where a plain read would leave it.
ReturnCode ReadDirect(Input* input)
{
	off_t position = lseek(input->fd, 0, SEEK_CUR);
	if (position < 0)
		return static_cast<ReturnCode>(errno);
	void* mapped = mmap(nullptr, kDirectChunk, PROT_READ | PROT_WRITE,
	                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (mapped == MAP_FAILED)
		return ENOMEM;
	char* chunk = static_cast<char*>(mapped);
	off_t from = position - position % kDirectAlignment;
	std::size_t skip = static_cast<std::size_t>(position - from);
	std::size_t taken = 0;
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
		taken += take;
		if (static_cast<std::size_t>(got) < kDirectChunk)
			break;
		from += got;
		skip = 0;
	}
	munmap(chunk, kDirectChunk);
	if (lseek(input->fd, position + static_cast<off_t>(taken), SEEK_SET) < 0 && rc == 0)
		rc = static_cast<ReturnCode>(errno);
	return rc;
}
#else
bool IsDirect(int)
{
	return false;
}

ReturnCode ReadDirect(Input*)
{
	return EINVAL;
}
#endif

// A pipe, device or file: it hands over what it holds, and the kernel caps
// each call, so this goes on until the room is full or the input ends. A
// seekable one (a file, a block device) may have been opened for direct I/O.
ReturnCode ReadBytes(Input* input, bool pipe, bool seekable)
{
#if PLOVARIK_LINUX
	std::size_t packet = pipe ? LargestPacket() : 0;
#else
	(void)pipe;
#endif
	while (input->left > 0) {
		std::size_t ask = std::min(input->left, kMaxTransferPerCall);
#if PLOVARIK_LINUX
		// Only the last bytes of room are read with care, so a pipe costs
		// no call more for the rest.
		if (input->left < packet) {
			ReturnCode rc = PipeAsk(*input, &ask);
			if (rc != 0)
				return rc;
			if (ask == 0)
				break;
		}
#endif
		ssize_t got = ::read(input->fd, input->next, ask);
		if (got < 0) {
			if (errno == EINTR || (WouldBlock(errno) && AwaitInput(input->fd)))
				continue;
			if (errno == EINVAL && seekable && IsDirect(input->fd))
				return ReadDirect(input);
			return static_cast<ReturnCode>(errno);
		}
		if (got == 0)
			break;
		Took(input, static_cast<std::size_t>(got));
	}
	return 0;
}

} // namespace

const ReturnCode kReturnCodeTooLarge = EOVERFLOW;
// POSIX's word for a message larger than the room it is to be read into.
const ReturnCode kReturnCodeMoreData = EMSGSIZE;
// An exit status keeps 8 bits.
const ReturnCode kHighestExitStatus = 255;

void ProgramArguments(int argc, char** argv, unsigned* count, char*** args)
{
	*count = static_cast<unsigned>(argc);
	*args = argv;
}

ReturnCode PrepareProcess()
{
	// By default a write to a pipe or socket whose reader has gone ends the
	// process by SIGPIPE, and one past the file-size limit by SIGXFSZ,
	// before the caller can learn anything; ignored, the write fails with
	// EPIPE or EFBIG. This holds for the messages as much as the payload.
	// No handler runs for an ignored signal, so its mask, zeroed here,
	// does not matter.
	struct sigaction ignore = {};
	ignore.sa_handler = SIG_IGN;
	for (int number : {SIGPIPE, SIGXFSZ})
		if (sigaction(number, &ignore, nullptr) != 0)
			return static_cast<ReturnCode>(errno);
	return 0;
}

ReturnCode DosOpen(const char* name, FileHandle* handle, std::uint32_t* action,
                   std::uint32_t initialSize, std::uint32_t attribute, std::uint32_t openFlags,
                   std::uint32_t openMode, const void* extendedAttributes)
{
	if (!IsSupportedOpen(initialSize, attribute, openFlags, openMode, extendedAttributes))
		return EINVAL;

	// POSIX takes no share locks, so other processes may read and write the
	// file meanwhile, as OPEN_SHARE_DENYNONE asks. O_NOCTTY: opening a
	// terminal to read it must not make it the controlling one.
	bool inheritable = (openMode & OPEN_FLAGS_NOINHERIT) == 0;
	int fd = -1;
	int named = InheritedDescriptorNamed(name);
	if (named >= 0) {
		// A duplicate shares the caller's position, so the read starts
		// where the caller stands; closing it leaves the caller's alone.
		fd = fcntl(named, inheritable ? F_DUPFD : F_DUPFD_CLOEXEC, 0);
	} else {
		int flags = O_RDONLY | O_NOCTTY | (inheritable ? 0 : O_CLOEXEC);
		do
			fd = open(name, flags);
		while (fd < 0 && errno == EINTR);
	}
	if (fd < 0)
		return static_cast<ReturnCode>(errno);
	*handle = static_cast<FileHandle>(fd);
	*action = FILE_EXISTED;
	return 0;
}

ReturnCode DosQueryFileInfo(FileHandle handle, std::uint32_t level, FILESTATUS3* info,
                            std::uint32_t infoLength)
{
	int fd = -1;
	if (!ToDescriptor(handle, &fd))
		return EBADF;
	if (level != FIL_STANDARD || infoLength < sizeof *info)
		return EINVAL;
	struct stat status = {};
	if (fstat(fd, &status) != 0)
		return static_cast<ReturnCode>(errno);

	// Only a regular file that has a size knows it beforehand; pipes,
	// devices and the files of /proc report 0 whatever they hold.
	info->isStream = !S_ISREG(status.st_mode) || status.st_size == 0;
	if (info->isStream) {
		info->cbFile = 0;
		return 0;
	}
	// What is left from where the caller stands: a descriptor the caller
	// has read into, or positioned, sends only its rest.
	off_t position = lseek(fd, 0, SEEK_CUR);
	if (position < 0)
		return static_cast<ReturnCode>(errno);
	off_t left = position < status.st_size ? status.st_size - position : 0;
	if (static_cast<std::uintmax_t>(left) > UINT32_MAX)
		return kReturnCodeTooLarge;
	info->cbFile = static_cast<std::uint32_t>(left);
	return 0;
}

ReturnCode DosRead(FileHandle handle, void* buffer, std::uint32_t length, std::uint32_t* read)
{
	*read = 0;
	int fd = -1;
	if (!ToDescriptor(handle, &fd))
		return EBADF;
	struct stat status = {};
	if (fstat(fd, &status) != 0)
		return static_cast<ReturnCode>(errno);
	Input input = {fd, static_cast<char*>(buffer), length, 0};
	ReturnCode rc = 0;
	if (IsMessageSocket(fd, status))
		rc = ReadMessages(&input);
	else
		rc = ReadBytes(&input, S_ISFIFO(status.st_mode),
		               S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
	*read = input.count;
	return rc;
}

ReturnCode DosClose(FileHandle handle)
{
	int fd = -1;
	if (!ToDescriptor(handle, &fd))
		return EBADF;
	// After a failed close the descriptor is gone all the same on Linux;
	// closing again could close another's.
	if (close(fd) != 0)
		return static_cast<ReturnCode>(errno);
	return 0;
}

ReturnCode DosWrite(FileHandle handle, const void* buffer, std::uint32_t length,
                    std::uint32_t* written)
{
	*written = 0;
	int fd = -1;
	if (!ToDescriptor(handle, &fd))
		return EBADF;

	const char* next = static_cast<const char*>(buffer);
	std::size_t left = length;
	// One call as far as the destination can tell. A blocking descriptor
	// takes the whole payload: the loop goes on past the kernel's per-call
	// cap, past a signal that arrived before anything was written, and past
	// a part taken before a stop, a signal or a limit reached midway, until
	// all is taken or a call fails. A short count from a non-blocking
	// descriptor, and a call that takes nothing, are the destination's own
	// answer. A pipe's write up to PIPE_BUF, and a datagram, never come back
	// partial.
	while (left > 0) {
		std::size_t ask = std::min(left, kMaxTransferPerCall);
		ssize_t taken = write(fd, next, ask);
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
