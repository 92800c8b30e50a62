// The platform services on POSIX that neither read nor write (read.cpp,
// write.cpp): the process, open and size. Handles are file descriptors and
// return codes are errno values.
#include "platform/bytes_left.h"
#include "platform/inherited_names.h"
#include "platform/platform.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/hang_up.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

// Sizes above 2 GiB must be seen as they are on 32-bit systems too.
static_assert(sizeof(off_t) >= sizeof(std::uint64_t),
              "off_t must be 64 bits: _FILE_OFFSET_BITS=64");

namespace {

// The descriptor that a name of the caller's own descriptors stands for, -1
// for any other name. Opening such a path anew would start at byte 0 of a
// file the caller has read into, check access as if the caller's descriptor
// were a stranger's file, and fail for a socket. A number too large to be a
// descriptor names no open one: INT_MAX, which never is.
int InheritedDescriptorNamed(const char* name)
{
	std::uint64_t number = 0;
	if (!InheritedHandleNamed(name, &number))
		return -1;
	return number > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(number);
}

} // namespace

const ReturnCode kReturnCodeTooLarge = EOVERFLOW;
// An exit status keeps 8 bits.
const ReturnCode kHighestExitStatus = 255;

void ProgramArguments(int argc, char** argv, unsigned* count, char*** args)
{
	*count = static_cast<unsigned>(argc);
	*args = argv;
}

void PrepareProcess()
{
	// By default a write to a pipe or socket whose reader has gone ends the
	// process by SIGPIPE, and one past the file-size limit by SIGXFSZ,
	// before the caller can learn anything; ignored, the write fails with
	// EPIPE or EFBIG. This holds for the messages as much as the payload.
	// No handler runs for an ignored signal, so its mask, zeroed here,
	// does not matter. Failing that, such a write could still end the
	// process unreported; there is nothing better to do than go on.
	struct sigaction ignore = {};
	ignore.sa_handler = SIG_IGN;
	for (int number : {SIGPIPE, SIGXFSZ})
		if (sigaction(number, &ignore, nullptr) != 0)
			return;
	SurviveTerminalHangUp();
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
	ReturnCode rc = StatusOf(fd, &status);
	if (rc != 0)
		return rc;

	// Only a regular file that has a size knows it beforehand; pipes,
	// devices and the files of /proc report 0 whatever they hold.
	info->cbFile = 0;
	info->isStream = !S_ISREG(status.st_mode) || status.st_size == 0;
	if (info->isStream)
		return 0;
	off_t position = lseek(fd, 0, SEEK_CUR);
	if (position < 0)
		return static_cast<ReturnCode>(errno);
	return BytesLeft(static_cast<std::uint64_t>(status.st_size),
	                 static_cast<std::uint64_t>(position), &info->cbFile);
}
