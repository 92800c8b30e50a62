// The platform services on POSIX: handles are file descriptors and return
// codes are errno values.
#include "platform/inherited_names.h"
#include "platform/platform.h"
#include "platform/posix_descriptors.h"
#include "platform/posix_features.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <termios.h>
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

// Whether a signal was sent by a process (kill, sigqueue, a shell passing on
// its own hang-up to its jobs) rather than by the kernel itself.
bool SentByAProcess(const siginfo_t* info)
{
#if PLOVARIK_LINUX
	// Linux's codes of user space are those up to 0 (SI_USER, SI_QUEUE,
	// SI_TKILL, ...); its own SIGHUP carries SI_KERNEL.
	return info->si_code <= 0;
#else
	return info->si_code == SI_USER || info->si_code == SI_QUEUE;
#endif
}

// Whether the controlling terminal's hang-up is the program's business now,
// as the input or the destination, which the hang-up signal's handler
// reads; and the input's descriptor that is that terminal.
volatile std::sig_atomic_t terminalInUse = 0;
int terminalInput = -1;

// Whether fd is the controlling terminal of this process's session: only
// that terminal names its foreground group to the process (and, on Linux, a
// pty's master side, of whatever session, and 0 for one whose other side
// has none), and that group is of this session. tcgetsid would say so at
// once, but qemu-user answers it wrongly.
bool IsControllingTerminal(int fd)
{
	pid_t group = -1;
	do
		group = tcgetpgrp(fd);
	while (group < 0 && errno == EINTR);
	return group > 0 && getsid(group) == getsid(0);
}

// The kernel sends SIGHUP itself when the controlling terminal hangs up or
// its session ends: to a session leader (expect's spawn, pty.fork(),
// script) when the other end of its terminal closes, to the foreground group
// when the leader exits. While that terminal is the input, whose read ends
// with the hang-up, or the destination, whose write then fails, the run ends
// with its verdict. At any other moment (another terminal read, a reader
// that never reads) the session is gone and so is the run, as any
// program's. A SIGHUP that a process sends keeps its default and ends the
// run, as the caller asked.
void OnHangUpSignal(int number, siginfo_t* info, void* /*context*/)
{
	if (terminalInUse != 0 && !SentByAProcess(info))
		return;
	struct sigaction fallback = {};
	fallback.sa_handler = SIG_DFL;
	sigaction(number, &fallback, nullptr);
	// Blocked while this handler runs: it ends the process once it returns.
	raise(number);
}

// The input fd from its open to its close, where it is the controlling
// terminal, and to the end of the run where its hang-up ended it.
void NoteTerminalInput(int fd)
{
	if (!IsControllingTerminal(fd))
		return;
	terminalInput = fd;
	terminalInUse = 1;
}

void EndTerminalInput(int fd)
{
	if (fd != terminalInput)
		return;
	terminalInput = -1;
	// The kernel wakes the reader before it signals the session, so the
	// hang-up that ended the read may send its SIGHUP only now: while the
	// terminal shows a hang-up, that signal is still this input's.
	if (HungUp(fd))
		return;
	terminalInUse = 0;
}

// Lets the kernel's SIGHUP through to the read or write it concerns, where
// the caller left SIGHUP to its default; one the caller ignores (nohup)
// stays ignored.
ReturnCode SurviveTerminalHangUp()
{
	struct sigaction current = {};
	if (sigaction(SIGHUP, nullptr, &current) != 0)
		return static_cast<ReturnCode>(errno);
	if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
		return 0;
	struct sigaction handle = {};
	handle.sa_sigaction = OnHangUpSignal;
	handle.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&handle.sa_mask);
	if (sigaction(SIGHUP, &handle, nullptr) != 0)
		return static_cast<ReturnCode>(errno);
	return 0;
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
	return SurviveTerminalHangUp();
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
	NoteTerminalInput(fd);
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

ReturnCode DosClose(FileHandle handle)
{
	int fd = -1;
	if (!ToDescriptor(handle, &fd))
		return EBADF;
	EndTerminalInput(fd);
	ForgetLeftover(fd);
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

	// Its hang-up is the write's error from here to the end of the run, so
	// that the verdict on it is given whole.
	if (IsControllingTerminal(fd))
		terminalInUse = 1;
	const char* next = static_cast<const char*>(buffer);
	return WritePayload(fd, next, length, written);
}
