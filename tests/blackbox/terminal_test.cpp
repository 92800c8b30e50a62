// Terminals after "@" and as the destination, and the session around them:
// the hang-up of the controlling terminal in use ends the input, or fails
// the write, and the run gives its verdict; any other end of the session
// ends the run as it ends cat.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "child.h"
#include "descriptors.h"

namespace {

// A pseudo-terminal pair: the caller's end (the master), the terminal a
// reader reads (the slave) and its name.
struct Terminal {
	Fd master;
	Fd slave;
	std::string name;
};

// raw: bytes pass as written; otherwise canonical, a line at a time.
Terminal OpenTerminal(bool raw = true)
{
	Terminal terminal{Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), Fd(), ""};
	EXPECT_GE(terminal.master.get(), 0);
	EXPECT_EQ(grantpt(terminal.master.get()), 0);
	EXPECT_EQ(unlockpt(terminal.master.get()), 0);
	terminal.name = ptsname(terminal.master.get());
	terminal.slave = Fd(open(terminal.name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
	struct termios modes = {};
	EXPECT_EQ(tcgetattr(terminal.slave.get(), &modes), 0);
	if (raw)
		cfmakeraw(&modes);
	else
		modes.c_lflag = (modes.c_lflag | ICANON) & ~static_cast<tcflag_t>(ECHO);
	EXPECT_EQ(tcsetattr(terminal.slave.get(), TCSANOW, &modes), 0);
	return terminal;
}

// Writes bytes into one end of a terminal and waits until the other end's
// reader can have `readable` of them (in canonical mode, the whole lines).
::testing::AssertionResult Feed(const Fd& into, const Fd& readableAt, const std::string& bytes,
                                std::size_t readable)
{
	if (write(into.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
		return ::testing::AssertionFailure() << "write: " << std::strerror(errno);
	if (!Await([&] { return Unread(readableAt.get()) == static_cast<long long>(readable); }))
		return ::testing::AssertionFailure()
		       << Unread(readableAt.get()) << " bytes readable";
	return ::testing::AssertionSuccess();
}

// Whether the reader of that end has taken every byte it can have.
::testing::AssertionResult AwaitTaken(const Fd& readableAt)
{
	if (!Await([&] { return Unread(readableAt.get()) == 0; }))
		return ::testing::AssertionFailure()
		       << Unread(readableAt.get()) << " bytes not taken";
	return ::testing::AssertionSuccess();
}

// What a session leader reading its own terminal sees: the hang-up of that
// terminal comes as the kernel's SIGHUP too.
enum class Session { kCallers, kLeadsIt };

TEST(TerminalInput, AHangUpEndsTheInputAndWhatTheTerminalDeliveredIsSent)
{
	// A modem that drops its line, a pty whose master closes: the reader
	// of the terminal gets EIO or its end, which here is the end of what it
	// sends. The hang-up comes once the program has taken every byte it can
	// have and waits for more. The kernel throws away what a reader has not
	// taken when the other end closes, and in canonical mode an unfinished
	// line with it: status 0 means all the terminal delivered was sent.
	struct HangUpCase {
		const char* what;
		bool raw;
		int flags;
		std::string bytes;
		std::string delivered;
	};
	const HangUpCase cases[] = {
	        {"raw, blocking", true, 0, "RING\r\nCONNECT 9600\r\n", "RING\r\nCONNECT 9600\r\n"},
	        {"raw, non-blocking", true, O_NONBLOCK, "RING\r\nCONNECT 9600\r\n",
	         "RING\r\nCONNECT 9600\r\n"},
	        {"canonical, blocking", false, 0, "RING\nCONNECT 9600\n", "RING\nCONNECT 9600\n"},
	        {"canonical, non-blocking", false, O_NONBLOCK, "RING\nCONNECT 9600\n",
	         "RING\nCONNECT 9600\n"},
	        {"canonical, an unfinished line last", false, 0, "line\npartial", "line\n"},
	        {"raw, nothing before it", true, 0, "", ""},
	};
	// The controlling terminal is read as the caller's descriptor, or
	// opened anew by the name every process has for it or by its path.
	enum class Name { kStandardInput, kDevTty, kPath };
	for (Session session : {Session::kCallers, Session::kLeadsIt}) {
		for (Name name : {Name::kStandardInput, Name::kDevTty, Name::kPath}) {
			for (const HangUpCase& c : cases) {
				bool leads = session == Session::kLeadsIt;
				// A leader hung up before it could start would die as
				// any program does; only one that has taken bytes is
				// surely running. Only a leader has a terminal of its
				// own to open.
				if (leads ? c.bytes.empty() : name != Name::kStandardInput)
					continue;
				Terminal terminal = OpenTerminal(c.raw);
				std::string named = name == Name::kStandardInput ? "/dev/stdin"
				                    : name == Name::kDevTty      ? "/dev/tty"
				                                                 : terminal.name;
				SCOPED_TRACE(std::string(c.what) +
				             (leads ? ", its controlling terminal as " + named
				                    : ", the caller's"));
				ASSERT_EQ(fcntl(terminal.slave.get(), F_SETFL, c.flags), 0);
				ASSERT_TRUE(Feed(terminal.master, terminal.slave, c.bytes,
				                 c.delivered.size()));
				Delivery run = SendWhileFeeding(
				        named, {{terminal.slave.get(), 0}},
				        [&](const Running&) {
					        EXPECT_TRUE(AwaitTaken(terminal.slave));
					        terminal.master.reset();
				        },
				        leads, leads ? 0 : -1);
				EXPECT_EQ(run.outcome.err, "");
				EXPECT_EQ(run.outcome.status, 0);
				EXPECT_EQ(run.sent, c.delivered);
			}
		}
	}
}

TEST(TerminalInput, ATerminalOfNoSessionIsNotTakenAsOurs)
{
	// Started in a session of its own, with no controlling terminal: a
	// terminal it opens must not become that, where its ^C would be the
	// program's SIGINT and its hang-up the session's.
	Terminal terminal = OpenTerminal();
	ASSERT_TRUE(Feed(terminal.master, terminal.slave, "RING\r\n", 6));
	Delivery run = SendWhileFeeding(
	        terminal.name, {},
	        [&](const Running& child) {
		        EXPECT_TRUE(AwaitTaken(terminal.slave));
		        std::vector<std::string> status = ProcessStatus(child.pid);
		        EXPECT_EQ(status.size() > 4 ? status[4] : "unread", "0")
		                << "the program's controlling terminal";
		        terminal.master.reset();
	        },
	        true);
	EXPECT_EQ(run.outcome.err, "");
	EXPECT_EQ(run.outcome.status, 0);
	EXPECT_EQ(run.sent, "RING\r\n");
}

// How many of the process's descriptors are open on the file at path, which
// may have gone since ("path (deleted)").
int DescriptorsOn(int pid, const std::string& path)
{
	int count = 0;
	for (int fd = 0; fd < 1024; ++fd) {
		char link[256] = {};
		std::string name = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
		ssize_t length = readlink(name.c_str(), link, sizeof link - 1);
		count += length > 0 && std::string(link).rfind(path, 0) == 0;
	}
	return count;
}

TEST(TerminalInput, AHangUpSignalSentByAProcessKeepsItsDefault)
{
	// kill -HUP, a supervisor's sigqueue, a thread library's tgkill, or a
	// shell that passes its own hang-up on to its jobs, is the caller's
	// word, not the terminal's: it ends the run as it would any program,
	// also once the terminal has hung up and the run has survived the
	// kernel's own signal for it. One started under nohup ignores it, and
	// goes on to its end.
	enum class Sender { kKill, kSigqueue, kTgkill };
	struct SignalCase {
		Sender sender;
		bool ignored;
	};
	std::vector<SignalCase> cases = {
	        {Sender::kKill, false}, {Sender::kSigqueue, false}, {Sender::kKill, true}};
	// The portable paths know only the codes POSIX names.
	if (PLOVARIK_LINUX)
		cases.push_back({Sender::kTgkill, false});
	for (const SignalCase& c : cases) {
		bool ignored = c.ignored;
		SCOPED_TRACE(std::string(c.sender == Sender::kKill       ? "kill"
		                         : c.sender == Sender::kSigqueue ? "sigqueue"
		                                                         : "tgkill") +
		             (ignored ? ", ignored, as nohup starts it" : ", at its default"));
		Terminal terminal = OpenTerminal();
		ASSERT_TRUE(Feed(terminal.master, terminal.slave, "RING\r\n", 6));
		// A destination with no room holds the run once its input has ended.
		PipeEnds destination = MakePipe();
		const std::string filler(
		        static_cast<std::size_t>(fcntl(destination.write.get(), F_GETPIPE_SZ)),
		        'f');
		ASSERT_EQ(write(destination.write.get(), filler.data(), filler.size()),
		          static_cast<ssize_t>(filler.size()));
		Running child = Start(
		        {.args = {"5", "@/dev/stdin"},
		         .descriptors = {{terminal.slave.get(), 0}, {destination.write.get(), 5}},
		         .newSession = true,
		         .controllingTerminal = 0,
		         .ignoreHangUp = ignored});
		destination.write.reset();
		ASSERT_TRUE(AwaitTaken(terminal.slave));
		ASSERT_TRUE(AwaitBlockedIn(child, Call::kRead));
		terminal.master.reset();
		// Its input closed, it waits in its write.
		ASSERT_TRUE(Await([&] { return DescriptorsOn(child.pid, terminal.name) == 1; }));
		ASSERT_TRUE(AwaitBlockedIn(child, Call::kWrite));
		if (c.sender == Sender::kKill) {
			ASSERT_EQ(kill(child.pid, SIGHUP), 0);
		} else if (c.sender == Sender::kSigqueue) {
			ASSERT_EQ(sigqueue(child.pid, SIGHUP, sigval{}), 0);
		} else {
			ASSERT_EQ(syscall(SYS_tgkill, child.pid, child.pid, SIGHUP), 0);
		}
		// Taken for the kernel's, it would leave the run waiting for room.
		std::string sent;
		if (ignored || !AwaitEnded(child))
			sent = ReadToEnd(destination.read.get());
		Outcome outcome = Finish(child);
		EXPECT_EQ(outcome.err, "");
		EXPECT_EQ(outcome.status, ignored ? 0 : 128 + SIGHUP);
		EXPECT_EQ(sent, ignored ? filler + "RING\r\n" : "");
	}
}

// The run that the session's end must have ended: by SIGHUP, nothing said,
// nothing sent to dir's file "sent". One that survives would wait for
// ever: it is killed.
void ExpectEndedByTheHangUpSignal(Running& child, const TempDir& dir)
{
	if (!AwaitEnded(child))
		kill(child.pid, SIGKILL);
	Outcome outcome = Finish(child);
	EXPECT_EQ(outcome.err, "");
	EXPECT_EQ(outcome.status, 128 + SIGHUP);
	EXPECT_EQ(ReadFile(dir.path("sent")), "");
}

TEST(TerminalInput, ASessionThatHangsUpEndsARunBusyWithAnythingElse)
{
	// The kernel's SIGHUP when the controlling terminal hangs up: a user
	// logs out, ssh drops. While the program reads another terminal (a
	// serial line), a pipe whose writer stays, or waits on a reader that
	// never reads, the session is gone and so is the run, as cat's would be;
	// and so it is once the program has read its terminal to its end.
	enum class Busy {
		kAnotherTerminal,
		kAPtysMaster,
		kPipe,
		kDestinationNeverRead,
		kAfterItsTerminal
	};
	for (Busy busy : {Busy::kAnotherTerminal, Busy::kAPtysMaster, Busy::kPipe,
	                  Busy::kDestinationNeverRead, Busy::kAfterItsTerminal}) {
		SCOPED_TRACE(busy == Busy::kAnotherTerminal ? "reading another terminal"
		             : busy == Busy::kAPtysMaster ? "reading a pty's master, its slave in "
		                                            "no session"
		             : busy == Busy::kPipe        ? "reading a pipe whose writer stays"
		             : busy == Busy::kDestinationNeverRead ? "writing to a pipe never read"
		                                                   : "writing what its terminal "
		                                                     "ended with to a full pipe");
		// Canonical, so that ^D ends its terminal's input.
		Terminal session = OpenTerminal(busy != Busy::kAfterItsTerminal);
		Terminal line = OpenTerminal();
		PipeEnds pipe = MakePipe();
		TempDir dir;
		Fd sent(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
		std::vector<Inherit> descriptors = {{session.slave.get(), 7}, {sent.get(), 5}};
		std::vector<std::string> args = {"5", "@/dev/stdin"};
		if (busy == Busy::kAnotherTerminal) {
			ASSERT_TRUE(Feed(line.master, line.slave, "RING\r\n", 6));
			descriptors.push_back({line.slave.get(), 0});
		} else if (busy == Busy::kAPtysMaster) {
			ASSERT_TRUE(Feed(line.slave, line.master, "OK\r\n", 4));
			descriptors.push_back({line.master.get(), 0});
		} else if (busy == Busy::kPipe) {
			ASSERT_EQ(write(pipe.write.get(), "RING\r\n", 6), 6);
			descriptors.push_back({pipe.read.get(), 0});
		} else if (busy == Busy::kDestinationNeverRead) {
			WriteFile(dir.path("payload"), PatternBytes(200000));
			descriptors = {{session.slave.get(), 7}, {pipe.write.get(), 5}};
			args = {"5", FileArgument(dir.path("payload"))};
		} else {
			ASSERT_EQ(write(session.master.get(), "RING\n\x04", 6), 6);
			std::size_t room =
			        static_cast<std::size_t>(fcntl(pipe.write.get(), F_GETPIPE_SZ));
			ASSERT_EQ(write(pipe.write.get(), std::string(room, 'f').data(), room),
			          static_cast<ssize_t>(room));
			descriptors = {{session.slave.get(), 7},
			               {session.slave.get(), 0},
			               {pipe.write.get(), 5}};
		}
		Running child = Start({.args = args,
		                       .descriptors = descriptors,
		                       .newSession = true,
		                       .controllingTerminal = 7});
		if (busy == Busy::kAnotherTerminal) {
			ASSERT_TRUE(AwaitTaken(line.slave));
		} else if (busy == Busy::kAPtysMaster) {
			ASSERT_TRUE(AwaitTaken(line.master));
		} else if (busy == Busy::kPipe) {
			ASSERT_TRUE(Await([&] { return Unread(pipe.read.get()) == 0; }));
		} else if (busy == Busy::kDestinationNeverRead) {
			ASSERT_TRUE(Await([&] { return Unread(pipe.read.get()) > 0; }));
		} else {
			ASSERT_TRUE(AwaitTaken(session.slave));
		}
		const bool writes =
		        busy == Busy::kDestinationNeverRead || busy == Busy::kAfterItsTerminal;
		ASSERT_TRUE(AwaitBlockedIn(child, writes ? Call::kWrite : Call::kRead));
		session.master.reset();
		ExpectEndedByTheHangUpSignal(child, dir);
	}
}

TEST(TerminalInput, AHangUpOfTheTerminalWrittenToIsTheWritesVerdict)
{
	// A session leader writing to its own terminal when the other end goes:
	// the write fails and says so. A destination with no room has its
	// verdict written to a standard error whose reader is slow: the hang-up
	// that arrives meanwhile neither ends the run nor cuts the message.
	for (bool full : {false, true}) {
		SCOPED_TRACE(full ? "a full non-blocking terminal, a full standard error"
		                  : "a blocking terminal that takes no more");
		Terminal session = OpenTerminal();
		TempDir dir;
		WriteFile(dir.path("payload"), PatternBytes(200000));
		PipeEnds errors = MakePipe();
		std::vector<Inherit> descriptors = {{session.slave.get(), 5}};
		std::size_t filler = 0;
		if (full) {
			ASSERT_EQ(fcntl(session.slave.get(), F_SETFL, O_NONBLOCK), 0);
			// A byte at a time: a larger write could leave room for less.
			while (write(session.slave.get(), "x", 1) == 1) {
			}
			filler = static_cast<std::size_t>(fcntl(errors.write.get(), F_GETPIPE_SZ));
			ASSERT_EQ(
			        write(errors.write.get(), std::string(filler, 'f').data(), filler),
			        static_cast<ssize_t>(filler));
			descriptors.push_back({errors.write.get(), 2});
		}
		Running child = Start({.args = {"5", FileArgument(dir.path("payload"))},
		                       .descriptors = descriptors,
		                       .newSession = true,
		                       .controllingTerminal = 5});
		errors.write.reset();
		ASSERT_TRUE(AwaitBlockedIn(child, Call::kWrite));
		session.master.reset();
		// The hang-up's signal must meet the write it would interrupt, not
		// one that the drain below has let through already.
		if (full) {
			ASSERT_TRUE(Await([&] { return !SignalPending(child.pid, SIGHUP); }));
		}
		std::string err = full ? ReadToEnd(errors.read.get()) : "";
		Outcome outcome = Finish(child);
		if (full) {
			EXPECT_EQ(err.substr(filler), TransmissionError(EAGAIN, 200000, 0));
			EXPECT_EQ(outcome.status, EAGAIN);
		} else {
			const std::string start = "Transmission error: rc 5, data length: 200000, ";
			EXPECT_EQ(outcome.err.substr(0, start.size()), start) << outcome.err;
			EXPECT_EQ(outcome.status, EIO);
		}
	}
}

TEST(TerminalInput, EioIsAHangUpOnlyWhereTheTerminalSaysSo)
{
	// The master side of a pty whose slave wrote and closed: its reader gets
	// the bytes, then EIO, and poll says POLLHUP. EIO while the other end is
	// there (a failing device, a background process reading its terminal)
	// is a read error, bytes waiting or not. The question after EIO may be
	// interrupted, and may fail: the read's own error stands.
	struct EioCase {
		const char* what;
		bool masterSide; // read the master after the slave closed
		std::string inject;
		std::string err;
		int status;
	};
	const std::string eio = "Error reading file '/dev/stdin', rc 5. Nothing transmitted.\n";
	const std::string poll = "?poll,?ppoll";
	const EioCase cases[] = {
	        {"the master side, its slave gone", true, "", "", 0},
	        {"the master side, the question interrupted", true,
	         "-e inject=" + poll + ":error=EINTR:when=1", "", 0},
	        {"the master side, the question failing", true,
	         "-e inject=" + poll + ":error=ENOMEM:when=1", eio, EIO},
	        {"EIO with nothing waiting", false, "-e inject=read:error=EIO:when=2", eio, EIO},
	        {"EIO with bytes waiting", false, "-e inject=read:error=EIO:when=1", eio, EIO},
	        {"EIO, the question interrupted", false,
	         "-e inject=read:error=EIO:when=1 -e inject=" + poll + ":error=EINTR:when=1", eio,
	         EIO},
	        // Nothing waiting and no hang-up: the question, asked again, finds
	        // nothing, and EIO is the verdict at once.
	        {"EIO on a quiet terminal, the question interrupted", false,
	         "-e inject=read:error=EIO:when=2 -e inject=" + poll + ":error=EINTR:when=1", eio,
	         EIO},
	};
	for (const EioCase& c : cases) {
		SCOPED_TRACE(c.what);
		Terminal terminal = OpenTerminal();
		const Fd& input = c.masterSide ? terminal.master : terminal.slave;
		if (c.masterSide) {
			ASSERT_TRUE(Feed(terminal.slave, terminal.master, "hello\n", 6));
			terminal.slave.reset();
		} else {
			ASSERT_TRUE(Feed(terminal.master, terminal.slave, "RING\r\n", 6));
		}
		TempDir dir;
		std::vector<std::string> options = {"-e", "trace=read," + poll};
		std::istringstream words(c.inject);
		for (std::string word; words >> word;)
			options.push_back(word);
		// Only the terminal's reads: the loader reads its libraries too.
		options.insert(options.begin(),
		               {"-P", c.masterSide ? std::string("/dev/ptmx") : terminal.name});
		Delivery run = SpawnToFile({.args = {"5", "@/dev/stdin"},
		                            .descriptors = {{input.get(), 0}},
		                            .wrapper = Strace(options, dir.path("trace"))});
		EXPECT_EQ(run.outcome.err, c.err);
		EXPECT_EQ(run.outcome.status, c.status);
		EXPECT_EQ(run.sent, c.status == 0 ? "hello\n" : "");
		if (!c.inject.empty()) {
			EXPECT_NE(ReadFile(dir.path("trace")).find("(INJECTED)"), std::string::npos)
			        << ReadFile(dir.path("trace"));
		}
	}
}

TEST(TerminalSession, AJobWhoseSessionEndsWithoutAHangUpEndsAsCatEnds)
{
	if (UnderEmulation())
		GTEST_SKIP() << "qemu-user refuses PR_SET_CHILD_SUBREAPER, which waiting for a job "
		                "whose session's leader has gone needs";
	// A session's leader that exits (a terminal emulator's shell, a script
	// session) has the kernel send SIGHUP to its terminal's foreground
	// group, but a pty is not hung up by that; a stopped job that the exit
	// leaves orphaned gets SIGHUP and SIGCONT, in the foreground or where
	// its shell took the terminal back from it, as after ^Z. Neither is a
	// hang-up of a terminal in use: the run ends by the signal, as cat's
	// does, and sends nothing, whether it reads its terminal or the
	// terminal's master side, or writes to it.
	enum class Job { kReading, kStopped, kStoppedInTheBackground, kReadingTheMaster, kWriting };
	struct JobCase {
		const char* what;
		Job job;
	};
	const JobCase cases[] = {
	        {"a job reading its terminal", Job::kReading},
	        {"a job stopped while it reads", Job::kStopped},
	        {"a job stopped while it reads, its shell in the foreground",
	         Job::kStoppedInTheBackground},
	        {"a job reading its terminal's master side", Job::kReadingTheMaster},
	        {"a job writing to its terminal, its output stopped", Job::kWriting},
	};
	for (const JobCase& c : cases) {
		SCOPED_TRACE(c.what);
		Terminal terminal = OpenTerminal();
		TempDir dir;
		Fd sent(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
		Invocation call = {.args = {"5", "@/dev/stdin"},
		                   .descriptors = {{terminal.slave.get(), 7}, {sent.get(), 5}},
		                   .jobTerminal = 7};
		const Fd* taken = &terminal.slave;
		if (c.job == Job::kReadingTheMaster) {
			ASSERT_TRUE(Feed(terminal.slave, terminal.master, "OK\r\n", 4));
			call.descriptors.push_back({terminal.master.get(), 0});
			taken = &terminal.master;
		} else if (c.job == Job::kWriting) {
			ASSERT_EQ(tcflow(terminal.slave.get(), TCOOFF), 0);
			call.args = {"5", "hello"};
			call.descriptors = {{terminal.slave.get(), 7}, {terminal.slave.get(), 5}};
			taken = nullptr;
		} else {
			ASSERT_TRUE(Feed(terminal.master, terminal.slave, "RING\r\n", 6));
			call.descriptors.push_back({terminal.slave.get(), 0});
		}
		Running child = Start(call);
		if (taken != nullptr) {
			ASSERT_TRUE(AwaitTaken(*taken));
		}
		ASSERT_TRUE(
		        AwaitBlockedIn(child, c.job == Job::kWriting ? Call::kWrite : Call::kRead));
		if (c.job == Job::kStopped || c.job == Job::kStoppedInTheBackground) {
			// As ^Z stops it; SIGSTOP, which no checker such as
			// valgrind keeps from stopping it.
			ASSERT_EQ(kill(child.pid, SIGSTOP), 0);
			ASSERT_TRUE(AwaitStopped(child));
		}
		if (c.job == Job::kStoppedInTheBackground) {
			ASSERT_TRUE(TakeForeground(child));
		}
		EndSession(child);
		ExpectEndedByTheHangUpSignal(child, dir);
	}
}

TEST(TerminalSession, AJobWhoseGroupIsNamedAfterAProcessGoneReadsItsOwnTerminal)
{
	if (UnderEmulation())
		GTEST_SKIP() << "qemu-user refuses PR_SET_CHILD_SUBREAPER, which waiting for a job "
		                "whose session's leader has gone needs";
	// A job is a process group, named after its first process, which may
	// end long before the others (a pipeline's first command). The
	// terminal is the job's all the same: where it hangs up while the
	// program reads it, and the kernel's SIGHUP comes (strace sends it at
	// the input's close, the session's leader alone getting the hang-up's
	// own), what came is sent.
	Terminal terminal = OpenTerminal();
	ASSERT_TRUE(Feed(terminal.master, terminal.slave, "RING\r\n", 6));
	TempDir dir;
	Fd sent(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
	Running child = Start({.args = {"5", "@/dev/stdin"},
	                       .descriptors = {{terminal.slave.get(), 0}, {sent.get(), 5}},
	                       .wrapper = Strace({"-P", terminal.name, "-e", "trace=close", "-e",
	                                          "inject=close:signal=SIGHUP:when=1"},
	                                         dir.path("trace")),
	                       .jobTerminal = 0,
	                       .groupLeaderGone = true});
	ASSERT_TRUE(AwaitTaken(terminal.slave));
	ASSERT_TRUE(AwaitBlockedIn(child, Call::kRead));
	terminal.master.reset();
	Outcome outcome = Finish(child);
	EXPECT_EQ(outcome.err, "");
	EXPECT_EQ(outcome.status, 0);
	EXPECT_EQ(ReadFile(dir.path("sent")), "RING\r\n");
	EXPECT_NE(ReadFile(dir.path("trace")).find("SIGHUP"), std::string::npos)
	        << ReadFile(dir.path("trace"));
}

TEST(TerminalSession, TheKernelsSignalAtAWriteToAnotherTerminalThatHungUpEndsTheRun)
{
	// A destination that is a terminal, but not the controlling one, and
	// has hung up: its write fails, but the kernel's SIGHUP (strace sends
	// it at the write), the session's, is no business of that write's, and
	// the run ends by it.
	Terminal session = OpenTerminal();
	Terminal other = OpenTerminal();
	other.master.reset();
	TempDir dir;
	Outcome outcome = Spawn(
	        {.args = {"5", "hello"},
	         .descriptors = {{session.slave.get(), 7}, {other.slave.get(), 5}},
	         .wrapper = Strace({"-e", "trace=write", "-e", "inject=write:signal=SIGHUP:when=1"},
	                           dir.path("trace")),
	         .newSession = true,
	         .controllingTerminal = 7});
	EXPECT_EQ(outcome.err, "");
	EXPECT_EQ(outcome.status, 128 + SIGHUP);
	EXPECT_NE(ReadFile(dir.path("trace")).find("SIGHUP"), std::string::npos)
	        << ReadFile(dir.path("trace"));
}

// A process of the test's whose session's controlling terminal is
// terminal, until it goes.
struct OtherSession {
	explicit OtherSession(const Fd& terminal)
	{
		PipeEnds quit = MakePipe();
		pid = fork();
		if (pid == 0) {
			char ignored = 0;
			quit.write.reset();
			if (setsid() >= 0 && ioctl(terminal.get(), TIOCSCTTY, 0) == 0)
				while (read(quit.read.get(), &ignored, 1) > 0) {
				}
			_exit(0);
		}
		toLeader = std::move(quit.write);
	}
	OtherSession(const OtherSession&) = delete;
	OtherSession& operator=(const OtherSession&) = delete;
	~OtherSession()
	{
		End();
	}
	void End()
	{
		if (pid <= 0)
			return;
		toLeader.reset();
		waitpid(pid, nullptr, 0);
		pid = -1;
	}

	int pid = -1;
	Fd toLeader;
};

TEST(TerminalSession, TheKernelsSignalAfterTheInputsCloseIsSurvivedForItsOwnHungUpTerminalOnly)
{
	// The kernel wakes a terminal's reader before it signals the session,
	// so the hang-up that ended the read may come as SIGHUP once the input
	// is closed. strace sends the kernel's own signal (SI_KERNEL) at that
	// close, the program leading a session of its own. It is survived where
	// the input was the controlling terminal and had hung up; it ends the
	// run where that terminal only ended (^D), where the terminal that hung
	// up is another, and where it is the master side of a pty whose other
	// side is gone, whichever session that other side was in.
	enum class Input { kOwnHungUp, kOwnEnded, kAnotherHungUp, kMaster, kMasterOfASession };
	struct InputCase {
		const char* what;
		Input input;
	};
	const InputCase cases[] = {
	        {"its controlling terminal, hung up", Input::kOwnHungUp},
	        {"its controlling terminal, ended by ^D", Input::kOwnEnded},
	        {"another terminal, hung up", Input::kAnotherHungUp},
	        {"a pty's master, its other side in no session and gone", Input::kMaster},
	        {"a pty's master, its other side another session's terminal and gone",
	         Input::kMasterOfASession},
	};
	for (const InputCase& c : cases) {
		SCOPED_TRACE(c.what);
		bool own = c.input == Input::kOwnHungUp || c.input == Input::kOwnEnded;
		bool master = c.input == Input::kMaster || c.input == Input::kMasterOfASession;
		Terminal session = OpenTerminal(c.input != Input::kOwnEnded);
		Terminal other = OpenTerminal();
		std::unique_ptr<OtherSession> otherSession;
		if (c.input == Input::kMasterOfASession)
			otherSession = std::make_unique<OtherSession>(other.slave);
		Terminal& read = own ? session : other;
		Fd& input = master ? read.master : read.slave;
		Fd& writer = master ? read.slave : read.master;
		const std::string bytes = c.input == Input::kOwnEnded ? "RING\n" : "RING\r\n";
		ASSERT_TRUE(Feed(writer, input, bytes, bytes.size()));
		if (c.input == Input::kOwnEnded) {
			ASSERT_EQ(write(writer.get(), "\x04", 1), 1);
		}
		TempDir dir;
		Fd sent(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
		std::string path = master ? "/dev/ptmx" : read.name;
		Running child = Start({.args = {"5", "@/dev/stdin"},
		                       .descriptors = {{session.slave.get(), 7},
		                                       {input.get(), 0},
		                                       {sent.get(), 5}},
		                       .wrapper = Strace({"-P", path, "-e", "trace=close", "-e",
		                                          "inject=close:signal=SIGHUP:when=1"},
		                                         dir.path("trace")),
		                       .newSession = true,
		                       .controllingTerminal = 7});
		ASSERT_TRUE(AwaitTaken(input));
		if (c.input != Input::kOwnEnded) {
			ASSERT_TRUE(AwaitBlockedIn(child, Call::kRead));
			// The other side goes: a hang-up for the side read.
			writer.reset();
			if (otherSession)
				otherSession->End();
		}
		// One that survives a hung-up input's end would end; one that
		// survives any other would still end: the input has ended.
		Outcome outcome = Finish(child);
		bool survives = c.input == Input::kOwnHungUp;
		EXPECT_EQ(outcome.err, "");
		EXPECT_EQ(outcome.status, survives ? 0 : 128 + SIGHUP);
		EXPECT_EQ(ReadFile(dir.path("sent")), survives ? bytes : "");
		EXPECT_NE(ReadFile(dir.path("trace")).find("SIGHUP"), std::string::npos)
		        << ReadFile(dir.path("trace"));
	}
}

} // namespace
