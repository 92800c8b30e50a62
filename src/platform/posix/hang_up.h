// The session's hang-up on POSIX (hang_up.cpp): which SIGHUP of the
// kernel the run survives, and the services that note the terminal in use.
#pragma once

#include <csignal>

#include "platform/platform.h"

// Lets the kernel's SIGHUP through to the read or write of the controlling
// terminal that has hung up, where the caller left SIGHUP to its default;
// where the system refuses, SIGHUP keeps its default.
void SurviveTerminalHangUp();

// The input fd, a character device, from its first read to its close: the
// terminal in use where it is the controlling one.
void NoteTerminalInput(int fd);
void EndTerminalInput(int fd);

// The destination fd, from its write to the end of the run.
void NoteTerminalDestination(int fd);

// Each system's own (session_linux.cpp, session_portable.cpp).

// Whether fd is the controlling terminal of this process itself, never the
// master side of a pty.
bool IsControllingTerminal(int fd);
// Whether a signal was sent by a process (kill, sigqueue, a shell passing
// on its own hang-up to its jobs) rather than by the kernel itself.
bool SentByAProcess(const siginfo_t* info);
