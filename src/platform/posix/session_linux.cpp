// The session's questions on Linux: whether a descriptor is the controlling
// terminal, by the terminal's own answers, and where a signal came from, by
// its code.
#include <cerrno>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/types.h>

#include "platform/posix/hang_up.h"

namespace {

// Whether the terminal answers the request, asked again where a signal
// interrupted it.
template <typename Answer>
bool Answers(int fd, unsigned long request, Answer* answer)
{
	while (ioctl(fd, request, answer) != 0)
		if (errno != EINTR)
			return false;
	return true;
}

} // namespace

bool IsControllingTerminal(int fd)
{
	// Only the controlling terminal names its foreground group to this
	// process, whichever group that is and whether its leader is still
	// there. A pty's master side names its other side's to any process,
	// and only a master has a pty number.
	pid_t group = 0;
	int number = 0;
	return Answers(fd, TIOCGPGRP, &group) && !Answers(fd, TIOCGPTN, &number);
}

bool SentByAProcess(const siginfo_t* info)
{
	// The codes of user space are those up to 0 (SI_USER, SI_QUEUE,
	// SI_TKILL, ...); the kernel's own SIGHUP carries SI_KERNEL.
	return info->si_code <= 0;
}
