// The session's questions on every other POSIX system: whether a descriptor
// is the controlling terminal, and where a signal came from, by the calls
// and codes POSIX names.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>

#include "platform/posix/hang_up.h"

bool IsControllingTerminal(int fd)
{
	// Only the controlling terminal names its foreground group to this
	// process; a pty's master side may name its other side's, and only a
	// master has a name for that other side.
	pid_t group = -1;
	do
		group = tcgetpgrp(fd);
	while (group < 0 && errno == EINTR);
	return group >= 0 && ptsname(fd) == nullptr;
}

bool SentByAProcess(const siginfo_t* info)
{
	return info->si_code == SI_USER || info->si_code == SI_QUEUE;
}
