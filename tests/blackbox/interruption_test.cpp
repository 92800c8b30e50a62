// Stops, vanished readers and the caller's limits: the payload is sent whole
// or the failure is reported with its counts, and no signal ends the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "descriptors.h"

namespace {

constexpr std::size_t kFourMiB = std::size_t{4} << 20;

// Reads up to count bytes, waiting for them.
std::string ReadSome(int fd, std::size_t count)
{
	std::string got;
	char chunk[16384];
	while (got.size() < count) {
		ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
		if (n <= 0)
			break;
		got.append(chunk, static_cast<std::size_t>(n));
	}
	return got;
}

TEST(Interruption, StopsAndContinuesDuringTheWriteLoseNothing)
{
	// One row per way into the destination. A blocking pipe is handed the
	// payload's pages in a Linux build, whose wait for room (poll) a stop
	// only restarts; a stream socket is written, and each stop makes the
	// kernel return what write took so far, which the loop goes on from.
	struct StopCase {
		const char* what;
		bool socket;
	};
	const StopCase cases[] = {
	        {!PLOVARIK_LINUX ? "a pipe, by write" : "a pipe, by its pages", false},
	        {"a stream socket, by write", true},
	};
	TempDir dir;
	const std::string content = PatternBytes(kFourMiB);
	WriteFile(dir.path("input"), content);
	for (const StopCase& c : cases) {
		SCOPED_TRACE(c.what);
		PipeEnds ends;
		if (c.socket) {
			int pair[2] = {-1, -1};
			ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
			ends.read = Fd(pair[0]);
			ends.write = Fd(pair[1]);
		} else {
			ends = MakePipe();
		}
		Running child = Start({.args = {"5", FileArgument(dir.path("input"))},
		                       .descriptors = {{ends.write.get(), 5}}});
		ends.write.reset();

		// Read slowly, so that the child is blocked in its write whenever
		// it is stopped.
		std::string received;
		for (int stop = 0; stop < 8; ++stop) {
			received += ReadSome(ends.read.get(), 96 * 1024);
			ASSERT_TRUE(AwaitBlockedIn(child, Call::kWrite));
			kill(child.pid, SIGSTOP);
			EXPECT_TRUE(AwaitStopped(child));
			kill(child.pid, SIGCONT);
		}
		received += ReadSome(ends.read.get(), content.size());
		Outcome run = Finish(child);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0);
		EXPECT_TRUE(received == content) << "received " << received.size() << " bytes";
	}
}

TEST(Interruption, ReaderThatQuitsHalfwayIsABrokenPipe)
{
	TempDir dir;
	WriteFile(dir.path("input"), PatternBytes(kFourMiB));
	PipeEnds pipe = MakePipe();
	Running child = Start({.args = {"5", FileArgument(dir.path("input"))},
	                       .descriptors = {{pipe.write.get(), 5}}});
	pipe.write.reset();
	std::size_t got = ReadSome(pipe.read.get(), 256 * 1024).size();
	pipe.read.reset();
	Outcome run = Finish(child);

	EXPECT_EQ(run.status, EPIPE);
	const std::string prefix =
	        "Transmission error: rc 32, data length: 4194304, bytes written: ";
	ASSERT_EQ(run.err.compare(0, prefix.size(), prefix), 0) << run.err;
	std::size_t written = std::stoul(run.err.substr(prefix.size()));
	EXPECT_GE(written, got);
	EXPECT_LT(written, kFourMiB);
}

TEST(Interruption, FileSizeLimitIsAReportedFailureNotADeath)
{
	struct LimitCase {
		const char* what;
		std::string before; // what the destination file holds already
		std::uint64_t limit;
		std::size_t written;
	};
	const LimitCase cases[] = {
	        {"limit inside the payload", "", 5, 5},
	        {"limit where the file ends", "12345", 5, 0},
	};
	// O_NONBLOCK means nothing to a regular file: its short count is the
	// limit's, which the next call names.
	for (int flags : {O_WRONLY | O_APPEND, O_WRONLY | O_APPEND | O_NONBLOCK}) {
		for (const LimitCase& c : cases) {
			SCOPED_TRACE(std::string(c.what) +
			             ((flags & O_NONBLOCK) != 0 ? ", non-blocking" : ""));
			TempDir dir;
			WriteFile(dir.path("log"), c.before);
			Fd log(open(dir.path("log").c_str(), flags | O_CLOEXEC));
			Outcome run = Spawn({.args = {"5", "hello", "world"},
			                     .descriptors = {{log.get(), 5}},
			                     .fileSizeLimit = c.limit});
			EXPECT_EQ(run.err, TransmissionError(EFBIG, 13, c.written));
			EXPECT_EQ(run.status, EFBIG);
			EXPECT_EQ(ReadFile(dir.path("log")),
			          c.before + std::string("hello world\r\n", c.written));
		}
	}
}

TEST(Interruption, MessageStreamsWithoutAReaderChangeNoStatus)
{
	TempDir dir;
	Fd huge(open(dir.path("huge").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
	ASSERT_EQ(ftruncate(huge.get(), off_t{4} << 30), 0); // sparse: costs no space
	struct StreamCase {
		const char* what;
		std::vector<std::string> args;
		int status;
	};
	// The memory failure is among the cases that need a limit on the
	// address space (FileBigMemory).
	const StreamCase cases[] = {
	        {"usage", {"5"}, 1},
	        {"handle complaint", {"0", "x"}, 2},
	        {"open failure", {"5", FileArgument(dir.path("missing"))}, ENOENT},
	        {"size failure", {"5", FileArgument(dir.path("huge"))}, EOVERFLOW},
	        {"read failure", {"5", FileArgument(dir.path(""))}, EISDIR},
	        {"transmission failure", {"9", "hello"}, EBADF},
	};
	for (const StreamCase& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(SpawnWithoutReaders({.args = c.args}).status, c.status);
	}
}

TEST(Interruption, MessageFileAtItsSizeLimitChangesNoStatus)
{
	TempDir dir;
	WriteFile(dir.path("errors"), "full");
	Fd errors(open(dir.path("errors").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
	Outcome run = Spawn(
	        {.args = {"9", "hello"}, .descriptors = {{errors.get(), 2}}, .fileSizeLimit = 4});
	EXPECT_EQ(run.status, EBADF);
	EXPECT_EQ(ReadFile(dir.path("errors")), "full");
}

// The inputs whose reading makes each of the platform's calls.
enum class Source {
	kFile,             // a regular file by name: open, fstat, read
	kDirectFile,       // a file opened for direct I/O: pread
	kFilledPipe,       // a pipe holding less than its first block, then ended: read, ioctl
	kNonBlockingPipe,  // an empty non-blocking pipe, fed later: poll
	kDatagrams,        // a datagram socket: getsockopt, recv and recvmsg
	kPeekingDatagrams, // one whose peeks move on (SO_PEEK_OFF): ioctl, poll, recvmsg
	kPacketPipe,       // a pipe in packet mode, filled and ended: read
};

// Which builds make the call: the Linux paths, the portable ones, or both.
enum class Paths { kBoth, kLinux, kPortable };

// Where a direct input stands when it is handed over.
constexpr off_t kDirectOffset = 5;

// One call of the input, made to fail by strace, and how the run ended.
struct Injected {
	std::string name; // the input's name after "@"
	Delivery run;
	std::string trace;
	bool skipped = false; // the test's directory has no direct I/O, a socket no peek offset
};

// Sends content from the source with strace failing call `when` of `calls`
// with `error`. A datagram source sends it in messages of 40,000 bytes,
// more than its first block holds, so that a message read into less room
// than it needs shows.
Injected RunInjected(Source source, const std::string& calls, const std::string& when,
                     const std::string& error, const std::string& content)
{
	Injected injected;
	TempDir dir;
	WriteFile(dir.path("input"), content);
	std::string& name = injected.name;
	name = "/dev/stdin";
	std::vector<std::string> options = {"-e", "trace=" + calls, "-e",
	                                    "inject=" + calls + ":error=" + error +
	                                            ":when=" + when};
	Fd input, writer;
	int ends[2] = {-1, -1};
	switch (source) {
	case Source::kFile:
		name = dir.path("input");
		break;
	case Source::kDirectFile:
		input = Fd(open(dir.path("input").c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
		injected.skipped = input.get() < 0;
		if (injected.skipped)
			return injected;
		// Off the device's blocks: read from the aligned offset before it.
		EXPECT_EQ(lseek(input.get(), kDirectOffset, SEEK_SET), kDirectOffset);
		break;
	case Source::kFilledPipe:
	case Source::kNonBlockingPipe:
	case Source::kPacketPipe:
		EXPECT_EQ(pipe2(ends, O_CLOEXEC | (source == Source::kPacketPipe ? O_DIRECT : 0)),
		          0);
		input = Fd(ends[0]);
		writer = Fd(ends[1]);
		break;
	case Source::kDatagrams:
	case Source::kPeekingDatagrams:
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
		input = Fd(ends[0]);
		writer = Fd(ends[1]);
		if (source == Source::kPeekingDatagrams) {
			// qemu-user takes the option and passes it on to no socket.
			int offset = 0;
			socklen_t size = sizeof offset;
			injected.skipped = setsockopt(input.get(), SOL_SOCKET, SO_PEEK_OFF, &offset,
			                              size) != 0 ||
			                   getsockopt(input.get(), SOL_SOCKET, SO_PEEK_OFF, &offset,
			                              &size) != 0 ||
			                   offset != 0;
			if (injected.skipped)
				return injected;
		}
		break;
	}
	// Only the input's own calls: the loader opens, stats and reads its
	// libraries too. strace names a pipe or socket as /proc/PID/fd does.
	std::string path = dir.path("input");
	if (source != Source::kFile && source != Source::kDirectFile) {
		char link[64] = {};
		std::string fd = "/proc/self/fd/" + std::to_string(input.get());
		EXPECT_GT(readlink(fd.c_str(), link, sizeof link - 1), 0);
		path = link;
	}
	options.insert(options.begin(), {"-P", path});
	if (source == Source::kFilledPipe) {
		EXPECT_EQ(write(writer.get(), content.data(), content.size()),
		          static_cast<ssize_t>(content.size()));
		writer.reset();
	}
	if (source == Source::kPacketPipe) {
		// Packets of a page or less, each taking a page of the pipe's.
		EXPECT_GE(fcntl(writer.get(), F_SETPIPE_SZ, 1 << 20), 0);
		for (std::size_t at = 0; at < content.size(); at += 4000) {
			std::string packet = content.substr(at, 4000);
			EXPECT_EQ(write(writer.get(), packet.data(), packet.size()),
			          static_cast<ssize_t>(packet.size()));
		}
		writer.reset();
	}
	if (source == Source::kNonBlockingPipe) {
		EXPECT_EQ(fcntl(input.get(), F_SETFL, O_NONBLOCK), 0);
	}
	if (source == Source::kDatagrams || source == Source::kPeekingDatagrams) {
		constexpr std::size_t kMessage = 40000;
		int buffer = 1 << 20;
		setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
		for (std::size_t at = 0; at < content.size(); at += kMessage) {
			std::string message = content.substr(at, kMessage);
			EXPECT_EQ(send(writer.get(), message.data(), message.size(), 0),
			          static_cast<ssize_t>(message.size()));
		}
		EXPECT_EQ(send(writer.get(), "", 0, 0), 0);
	}
	Fd destination(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
	std::vector<Inherit> descriptors = {{destination.get(), 5}};
	if (input.get() >= 0)
		descriptors.push_back({input.get(), 0});
	Running child = Start({.args = {"5", FileArgument(name)},
	                       .descriptors = descriptors,
	                       .wrapper = Strace(options, dir.path("trace"))});
	if (source == Source::kNonBlockingPipe) {
		// Once the child found the pipe empty and waits for it.
		EXPECT_TRUE(Await([&] {
			return access(dir.path("trace").c_str(), F_OK) == 0 &&
			       ReadFile(dir.path("trace")).find("poll") != std::string::npos;
		}));
		// An interrupted wait is waited again; a failed one ended the run.
		if (error == "EINTR") {
			EXPECT_TRUE(AwaitBlockedIn(child, Call::kRead));
		}
		EXPECT_EQ(write(writer.get(), content.data(), content.size()),
		          static_cast<ssize_t>(content.size()));
		writer.reset();
	}
	injected.run = {Finish(child), ReadFile(dir.path("sent"))};
	injected.trace = ReadFile(dir.path("trace"));
	return injected;
}

// Whether this build makes calls of those paths.
bool Makes(Paths paths)
{
	return paths != (!PLOVARIK_LINUX ? Paths::kLinux : Paths::kPortable);
}

TEST(InjectedInterruption, EveryCallOnTheInputIsRetried)
{
	// read and write have cases of their own (InjectedRead, InjectedWrite).
	struct CallCase {
		const char* calls; // strace's names; '?' for a name this system may lack
		const char* when;  // which of them is interrupted (strace's when=)
		Source source;
		Paths paths;
	};
	const CallCase cases[] = {
	        {"?open,openat", "1", Source::kFile, Paths::kBoth},
	        // The size query's, then the read's.
	        {"%fstat", "1", Source::kFile, Paths::kBoth},
	        {"%fstat", "2", Source::kFile, Paths::kBoth},
	        // The read's, of an input read directly, twice in a row.
	        {"%fstat", "2..3", Source::kDirectFile, Paths::kLinux},
	        {"pread64", "1", Source::kDirectFile, Paths::kLinux},
	        {"ioctl", "1", Source::kPeekingDatagrams, Paths::kLinux},
	        // The second message's size, more than the room left, twice in a
	        // row.
	        {"ioctl", "2..3", Source::kPeekingDatagrams, Paths::kLinux},
	        // What a pipe holds, asked at its last room.
	        {"ioctl", "1", Source::kFilledPipe, Paths::kLinux},
	        {"?poll,?ppoll", "1", Source::kNonBlockingPipe, Paths::kBoth},
	        {"?poll,?ppoll", "1", Source::kPeekingDatagrams, Paths::kLinux},
	        {"getsockopt", "1", Source::kDatagrams, Paths::kBoth},
	        // Linux asks a message's size by recv (recvfrom, or a call of its
	        // own on i386), the portable paths by recvmsg; both take it by
	        // recvmsg.
	        {"?recvfrom,?recv", "1", Source::kDatagrams, Paths::kLinux},
	        {"recvmsg", "1", Source::kDatagrams, Paths::kBoth},
	        {"recvmsg", "2", Source::kDatagrams, Paths::kPortable},
	};
	for (const CallCase& c : cases) {
		if (!Makes(c.paths))
			continue;
		SCOPED_TRACE(std::string(c.calls) + ", call " + c.when);
		const std::string content = PatternBytes(
		        c.source == Source::kDatagrams || c.source == Source::kPeekingDatagrams
		                ? 150000
		                : 65536 - 100);
		Injected injected = RunInjected(c.source, c.calls, c.when, "EINTR", content);
		if (injected.skipped)
			continue; // only this row needs direct I/O
		EXPECT_EQ(injected.run.outcome.err, "");
		EXPECT_EQ(injected.run.outcome.status, 0);
		EXPECT_TRUE(injected.run.sent ==
		            content.substr(c.source == Source::kDirectFile ? kDirectOffset : 0));
		// The call was made, and interrupted.
		EXPECT_NE(injected.trace.find("EINTR (Interrupted system call) (INJECTED)"),
		          std::string::npos)
		        << injected.trace;
	}
}

TEST(InjectedFailure, EveryFailedCallOnTheInputIsTheVerdict)
{
	// A question about the input that fails is never taken for an answer:
	// a socket whose type cannot be asked is not read as a byte stream, the
	// system's ENOBUFS is not the program's own "larger buffer", and the
	// system's ENOMEM is the failing call's error, not the payload's memory.
	struct FailureCase {
		const char* calls;
		const char* when;
		const char* error;
		Source source;
		Paths paths;
		int status;
		bool sizeQuery; // the size query's message, not the read's
	};
	const FailureCase cases[] = {
	        {"getsockopt", "1", "EIO", Source::kDatagrams, Paths::kBoth, EIO, false},
	        {"getsockopt", "1", "ENOMEM", Source::kDatagrams, Paths::kBoth, ENOMEM, false},
	        {"read", "1", "ENOBUFS", Source::kFilledPipe, Paths::kBoth, ENOBUFS, false},
	        {"read", "1", "ENOMEM", Source::kFilledPipe, Paths::kBoth, ENOMEM, false},
	        // The read of the pipe's last room (on Linux through a page of
	        // the platform's own, once the pipe has said it holds nothing).
	        {"read", "2", "ENOMEM", Source::kFilledPipe, Paths::kBoth, ENOMEM, false},
	        {"recvmsg", "1", "ENOBUFS", Source::kDatagrams, Paths::kBoth, ENOBUFS, false},
	        {"recvmsg", "1", "ENOMEM", Source::kDatagrams, Paths::kBoth, ENOMEM, false},
	        {"?recvfrom,?recv", "1", "ENOBUFS", Source::kDatagrams, Paths::kLinux, ENOBUFS,
	         false},
	        {"ioctl", "1", "ENOBUFS", Source::kPeekingDatagrams, Paths::kLinux, ENOBUFS, false},
	        {"ioctl", "1", "EIO", Source::kFilledPipe, Paths::kLinux, EIO, false},
	        {"?poll,?ppoll", "1", "ENOMEM", Source::kNonBlockingPipe, Paths::kBoth, ENOMEM,
	         false},
	        // EIO where the writer has closed is no terminal's hang-up, and
	        // EINVAL from a packet pipe no direct I/O's.
	        {"read", "1", "EIO", Source::kFilledPipe, Paths::kBoth, EIO, false},
	        {"read", "1", "EIO", Source::kFile, Paths::kBoth, EIO, false},
	        {"read", "1", "EINVAL", Source::kPacketPipe, Paths::kLinux, EINVAL, false},
	        {"%fstat", "1", "EIO", Source::kFile, Paths::kBoth, EIO, true},
	        {"%fstat", "1", "ENOMEM", Source::kFile, Paths::kBoth, ENOMEM, true},
	        {"%fstat", "2", "EIO", Source::kFile, Paths::kBoth, EIO, false},
	        {"%fstat", "2", "ENOMEM", Source::kFile, Paths::kBoth, ENOMEM, false},
	};
	for (const FailureCase& c : cases) {
		if (!Makes(c.paths))
			continue;
		SCOPED_TRACE(std::string(c.calls) + " " + c.error + ", call " + c.when);
		const std::string content = PatternBytes(
		        c.source == Source::kDatagrams || c.source == Source::kPeekingDatagrams
		                ? 150000
		                : 65536 - 100);
		Injected injected = RunInjected(c.source, c.calls, c.when, c.error, content);
		if (injected.skipped)
			continue;
		const std::string rc = std::to_string(c.status);
		std::string err = "Error reading file '" + injected.name + "', rc " + rc +
		                  ". Nothing transmitted.\n";
		if (c.sizeQuery)
			err = "Failed to obtain file size of '" + injected.name + "', rc " + rc +
			      ".\n";
		EXPECT_EQ(injected.run.outcome.err, err);
		EXPECT_EQ(injected.run.outcome.status, c.status);
		EXPECT_EQ(injected.run.sent, "");
		EXPECT_NE(injected.trace.find("(INJECTED)"), std::string::npos) << injected.trace;
	}
}

} // namespace
