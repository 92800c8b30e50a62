// The session's hang-up on POSIX: which SIGHUP the run survives, and why.
//
// The kernel sends SIGHUP itself in three cases:
// - the controlling terminal hangs up (a modem drops its line, a pty's
//   master closes): to the session's leader (expect's spawn, pty.fork(),
//   script);
// - the session's leader exits: to the terminal's foreground group. A pty
//   is not hung up by that, and the job could read on for ever;
// - a process group that has a stopped member is orphaned (its shell
//   exited): to that group, with SIGCONT.
// Only the first is the run's own business, and only while that terminal is
// in use: the input, whose read then ends and what came is sent, or the
// destination, whose write then fails and says so. So the signal is
// survived only where the controlling terminal in use shows its hang-up
// when the signal comes. Any other ends the run by its default, as it ends
// cat: the session is gone, and so is the run. One that a process sends
// (kill -HUP, a shell passing on its own hang-up to its jobs) ends it too,
// as the caller asked; one the caller ignores (nohup) stays ignored.
#include "platform/posix/hang_up.h"
#include "platform/platform.h"
#include "platform/posix/descriptors.h"

#include <cerrno>
#include <csignal>

namespace {

// The input's and the destination's descriptor where each is the
// controlling terminal, -1 where not; and whether the input had hung up
// when it was closed. The kernel wakes the terminal's reader before it
// signals the session, so the hang-up that ended the read may send its
// SIGHUP only after the input's close.
volatile std::sig_atomic_t terminalInput = -1;
volatile std::sig_atomic_t inputHungUp = 0;
volatile std::sig_atomic_t terminalDestination = -1;
// The input last asked about, so that each read of it does not ask again.
int askedInput = -1;

bool ShowsHangUp(int fd)
{
	return fd >= 0 && HungUp(fd);
}

void OnHangUpSignal(int number, siginfo_t* info, void* /*context*/)
{
	// The interrupted call's error, which the program reads once it goes on.
	int error = errno;
	bool survived = !SentByAProcess(info) && (inputHungUp != 0 || ShowsHangUp(terminalInput) ||
	                                          ShowsHangUp(terminalDestination));
	errno = error;
	if (survived)
		return;
	struct sigaction fallback = {};
	fallback.sa_handler = SIG_DFL;
	sigaction(number, &fallback, nullptr);
	// Blocked while this handler runs: it ends the process once it returns.
	raise(number);
}

} // namespace

void SurviveTerminalHangUp()
{
	struct sigaction current = {};
	if (sigaction(SIGHUP, nullptr, &current) != 0)
		return;
	if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
		return;
	struct sigaction handle = {};
	handle.sa_sigaction = OnHangUpSignal;
	handle.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&handle.sa_mask);
	sigaction(SIGHUP, &handle, nullptr);
}

void NoteTerminalInput(int fd)
{
	if (fd == askedInput)
		return;
	askedInput = fd;
	if (IsControllingTerminal(fd))
		terminalInput = fd;
}

void EndTerminalInput(int fd)
{
	if (fd == askedInput)
		askedInput = -1;
	if (fd != terminalInput)
		return;
	// A hang-up stays: the terminal shows it for as long as it is open.
	inputHungUp = HungUp(fd) ? 1 : 0;
	terminalInput = -1;
}

void NoteTerminalDestination(int fd)
{
	// Its hang-up is the write's error from here to the end of the run, so
	// that the verdict on it is given whole.
	if (IsControllingTerminal(fd))
		terminalDestination = fd;
}
