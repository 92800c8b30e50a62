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
#include <fcntl.h>
#include <initializer_list>
#include <sys/mman.h>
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

// Whether a write may be continued: only a blocking descriptor waits until
// it can take the rest; a non-blocking one's short count is its answer.
bool IsBlocking(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

} // namespace

const ReturnCode kReturnCodeTooLarge = EOVERFLOW;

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
	constexpr std::uint32_t kSupportedFlags =
	        OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
	constexpr std::uint32_t kSupportedMode = OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE;
	if (openFlags != kSupportedFlags || (openMode & ~kSupportedMode) != OPEN_ACCESS_READONLY ||
	    initialSize != 0 || attribute != FILE_NORMAL || extendedAttributes != nullptr)
		return EINVAL;

	// POSIX takes no share locks, so other processes may read and write the
	// file meanwhile, as OPEN_SHARE_DENYNONE asks. O_NOCTTY: opening a
	// terminal to read it must not make it the controlling one.
	int flags = O_RDONLY | O_NOCTTY;
	if ((openMode & OPEN_FLAGS_NOINHERIT) != 0)
		flags |= O_CLOEXEC;
	int fd = -1;
	do
		fd = open(name, flags);
	while (fd < 0 && errno == EINTR);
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
	if (static_cast<std::uintmax_t>(status.st_size) > UINT32_MAX)
		return kReturnCodeTooLarge;
	info->cbFile = static_cast<std::uint32_t>(status.st_size);
	return 0;
}

ReturnCode DosRead(FileHandle handle, void* buffer, std::uint32_t length, std::uint32_t* read)
{
	*read = 0;
	int fd = -1;
	if (!ToDescriptor(handle, &fd))
		return EBADF;
	char* next = static_cast<char*>(buffer);
	std::size_t left = length;
	// A pipe hands over what it holds, and the kernel caps each call: go on
	// until the buffer is full or the input ends.
	while (left > 0) {
		std::size_t ask = std::min(left, kMaxTransferPerCall);
		ssize_t got = ::read(fd, next, ask);
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return static_cast<ReturnCode>(errno);
		}
		if (got == 0)
			break;
		*read += static_cast<std::uint32_t>(got);
		next += got;
		left -= static_cast<std::size_t>(got);
	}
	return 0;
}

ReturnCode DosMapFile(FileHandle handle, std::uint32_t length, void** view)
{
	*view = nullptr;
#if PLOVARIK_LINUX && defined(MADV_POPULATE_READ)
	int fd = -1;
	if (!ToDescriptor(handle, &fd))
		return EBADF;
	void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
	if (mapped == MAP_FAILED)
		return static_cast<ReturnCode>(errno);
	// Every page read in now (Linux 5.14 and later): a page that cannot be
	// read is an error here, before anything is sent, where touching it
	// later would raise SIGBUS or cut the write short.
	ReturnCode rc = 0;
	struct stat status = {};
	if (madvise(mapped, length, MADV_POPULATE_READ) != 0 || fstat(fd, &status) != 0)
		rc = static_cast<ReturnCode>(errno);
	// A file that shrank since its size was taken reads as zeros up to the
	// end of its last page: bytes it does not hold.
	else if (static_cast<std::uintmax_t>(status.st_size) < length)
		rc = ENODATA;
	if (rc != 0) {
		munmap(mapped, length);
		return rc;
	}
	*view = mapped;
	return 0;
#else
	// Without a way to read every page in beforehand, a read error would
	// show only during the write: the caller reads the file instead.
	(void)handle;
	(void)length;
	return ENOSYS;
#endif
}

ReturnCode DosUnmapFile(void* view, std::uint32_t length)
{
	if (munmap(view, length) != 0)
		return static_cast<ReturnCode>(errno);
	return 0;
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
		if (taken == 0 || (static_cast<std::size_t>(taken) < ask && !IsBlocking(fd)))
			break;
	}
	return 0;
}
