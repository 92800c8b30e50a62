// Runs the built plovarik the way its callers do: as a child process that
// inherits the destination descriptor, with its output and status captured.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "descriptors.h"
#include "sleeping_call.h"

// The parent's descriptor `from` appears in the child as descriptor `as`.
struct Inherit {
	int from;
	int as;
};

struct Invocation {
	std::vector<std::string> args; // after the program name
	std::vector<Inherit> descriptors;
	std::string input; // fed to standard input through a pipe
	// A command run in front of the binary, e.g. strace; when empty, the
	// one PLOVARIK_WRAPPER names, if any.
	std::vector<std::string> wrapper;
	std::uint64_t addressSpaceLimit = 0; // RLIMIT_AS of the child in bytes; 0 leaves it
	std::uint64_t fileSizeLimit = 0;     // RLIMIT_FSIZE of the child in bytes; 0 leaves it
	bool unprivileged = false;           // run as the user nobody
	bool newSession = false;             // setsid: a session with no controlling terminal
	// With newSession: the child's descriptor, a terminal, that becomes the
	// new session's controlling terminal, as expect's spawn or pty.fork()
	// leave it; -1 for none.
	int controllingTerminal = -1;
	bool ignoreHangUp = false; // SIGHUP ignored, as nohup starts a command
	// Run as a job, as a login shell runs one: a process of the test's
	// leads a session of its own whose controlling terminal is the child's
	// descriptor jobTerminal, and starts the program in a process group of
	// its own, the terminal's foreground group. EndSession makes the leader
	// exit. -1 for none.
	int jobTerminal = -1;
	// With jobTerminal: the program is a later process of the job, whose
	// first one, that the group is named after, has ended and been waited
	// for, as a pipeline's first command may.
	bool groupLeaderGone = false;
};

struct Outcome {
	std::string out;
	std::string err;
	int status = -1;          // the exit code, or 128 + the signal that ended the child
	int execError = 0;        // errno of a failed exec, 0 when the binary ran
	long peakResidentKiB = 0; // the child's own largest resident set
};

Outcome Spawn(const Invocation& call);

// A child started and not yet waited for, so that a test can act on it (stop
// it, read its destination slowly) while it runs.
struct Running {
	int pid = -1;
	int execError = 0;
	std::string input;
	Fd toChild, fromOut, fromErr, report;
	// A job's session leader, the pipe whose close ends it, and its answers.
	int leader = -1;
	Fd toLeader, fromLeader;
};
Running Start(const Invocation& call);
// Feeds the input, collects the output until the child ends, and waits;
// a job's session ends first where it has not.
Outcome Finish(Running& child);
// The job's session leader takes its terminal's foreground, as a shell does
// once its job has stopped; false where it could not.
bool TakeForeground(const Running& child);
// The job's session leader exits, as a shell that is logged out of does
// without a word to its jobs, and is waited for.
void EndSession(Running& child);

// Wait until the program the child runs (under a wrapper such as strace,
// the process it runs) sleeps in a system call that waits as `call` says,
// as the system tells (/proc/PID/syscall): with kRead blocked in its read or
// its wait for input, with kWrite in its write or its wait for room. Not in
// any other sleep (a wrapper's, a page fault's, the other way's). False
// after the deadline.
bool AwaitBlockedIn(const Running& child, Call call);
bool AwaitStopped(const Running& child);
// The process that runs the program: the child, or under a wrapper such as
// strace the last of its descendants.
int ProgramOf(const Running& child);
// Wait until the child has ended, not yet waited for; false after the
// deadline.
bool AwaitEnded(const Running& child);

// Whether the signal waits to be delivered to the process, to it or its
// threads (/proc/PID/status).
bool SignalPending(int pid, int signal);

// The fields of /proc/PID/stat after the command's name: [0] the state,
// [4] the controlling terminal (tty_nr, 0 for none), ...; none where the
// process is gone.
std::vector<std::string> ProcessStatus(int pid);

// The binary under test.
std::string PlovarikBinary();

// Whether the binary runs under an emulator (a cross build under qemu-user),
// which ignores RLIMIT_AS and cannot start under a small one.
bool UnderEmulation();

// Whether the binary runs under a wrapper or an emulator, whose own memory
// the child's resident set would then be.
bool RunsWrapped();

// "@" followed by name: the argument that sends the file.
std::string FileArgument(const std::string& name);

// What arrived on a destination, next to how the run ended.
struct Delivery {
	Outcome outcome;
	std::string sent;
};

// Runs the call with a fresh pipe as descriptor `as`, and collects what the
// pipe holds once the child has ended (at most its capacity, 64 KiB).
Delivery SpawnToPipe(Invocation call, int as = 5);

// Runs the call with a fresh regular file as descriptor `as`, which takes
// any amount, and collects what the file holds once the child has ended.
Delivery SpawnToFile(Invocation call, int as = 5);

// Runs plovarik with "@name" while feed() writes the input from this
// process, the child's descriptors being inputs and a fresh regular file as
// descriptor 5; returns how it ended and what the file got.
// With newSession it leads a session of its own, whose controlling terminal
// is the child's descriptor controllingTerminal where that is not -1.
Delivery SendWhileFeeding(const std::string& name, std::vector<Inherit> inputs,
                          const std::function<void(const Running&)>& feed, bool newSession = false,
                          int controllingTerminal = -1);

// The message of a failed or short write.
std::string TransmissionError(int rc, std::size_t length, std::size_t written);

// The messages of a file whose size or content cannot be had. The return
// code is the target's constant (EOVERFLOW, EMSGSIZE), never its number,
// which MIPS gives otherwise than most architectures.
std::string SizeError(const std::string& name, int rc);
std::string ReadError(const std::string& name, int rc);

// Runs the call with standard output and standard error as pipes whose
// readers have gone.
Outcome SpawnWithoutReaders(Invocation call);

// A wrapper that runs the binary under strace with these options, to make
// the kernel fail or shorten chosen calls ("-e inject=..."), writing the
// trace to output.
std::vector<std::string> Strace(const std::vector<std::string>& options,
                                const std::string& output = "/dev/null");

// How many calls of a kind (write, vmsplice) to descriptor 5 an strace log
// holds.
int CallsToFive(const std::string& log, const std::string& call = "write");
