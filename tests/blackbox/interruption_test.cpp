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
	TempDir dir;
	const std::string content = PatternBytes(kFourMiB);
	WriteFile(dir.path("input"), content);
	PipeEnds pipe = MakePipe();
	Running child = Start({.args = {"5", FileArgument(dir.path("input"))},
	                       .descriptors = {{pipe.write.get(), 5}}});
	pipe.write.reset();

	// Read slowly, so that the child is blocked in its write whenever it
	// is stopped; each stop makes the kernel return what it took so far.
	std::string received;
	for (int stop = 0; stop < 8; ++stop) {
		received += ReadSome(pipe.read.get(), 96 * 1024);
		kill(child.pid, SIGSTOP);
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		kill(child.pid, SIGCONT);
	}
	received += ReadSome(pipe.read.get(), content.size());
	Outcome run = Finish(child);
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	EXPECT_TRUE(received == content) << "received " << received.size() << " bytes";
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
	kFile,            // a regular file by name: open, fstat
	kDirectFile,      // a file opened for direct I/O: pread
	kFilledPipe,      // a pipe holding less than its first block, then ended: ioctl
	kNonBlockingPipe, // an empty non-blocking pipe, fed later: poll
	kDatagrams,       // a datagram socket: recv and recvmsg
};

// Which builds make the call: the Linux paths, the portable ones, or both.
enum class Paths { kBoth, kLinux, kPortable };

TEST(InjectedInterruption, EveryCallOnTheInputIsRetried)
{
	// read and write have cases of their own (InjectedRead, InjectedWrite).
	struct CallCase {
		const char* calls; // strace's names; '?' for a name this system may lack
		int when;          // which of them is interrupted
		Source source;
		Paths paths;
	};
	const CallCase cases[] = {
	        {"?open,openat", 1, Source::kFile, Paths::kBoth},
	        // The size query's, then the read's.
	        {"%fstat", 1, Source::kFile, Paths::kBoth},
	        {"%fstat", 2, Source::kFile, Paths::kBoth},
	        {"pread64", 1, Source::kDirectFile, Paths::kLinux},
	        {"ioctl", 1, Source::kFilledPipe, Paths::kLinux},
	        {"?poll,?ppoll", 1, Source::kNonBlockingPipe, Paths::kBoth},
	        // Linux asks a message's size by recv (recvfrom, or a call of its
	        // own on i386), the portable paths by recvmsg; both take it by
	        // recvmsg.
	        {"?recvfrom,?recv", 1, Source::kDatagrams, Paths::kLinux},
	        {"recvmsg", 1, Source::kDatagrams, Paths::kBoth},
	        {"recvmsg", 2, Source::kDatagrams, Paths::kPortable},
	};
	const std::string content = PatternBytes(65536 - 100);
	for (const CallCase& c : cases) {
		if (c.paths == (PLOVARIK_PORTABLE_BUILD ? Paths::kLinux : Paths::kPortable))
			continue; // this build never makes the call
		SCOPED_TRACE(std::string(c.calls) + ", call " + std::to_string(c.when));
		TempDir dir;
		WriteFile(dir.path("input"), content);
		std::string name = "/dev/stdin";
		std::vector<std::string> options = {
		        "-e", std::string("trace=") + c.calls, "-e",
		        std::string("inject=") + c.calls +
		                ":error=EINTR:when=" + std::to_string(c.when)};
		Fd input, writer;
		int ends[2] = {-1, -1};
		switch (c.source) {
		case Source::kFile:
			name = dir.path("input");
			break;
		case Source::kDirectFile:
			input = Fd(
			        open(dir.path("input").c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
			// The test's directory may have no direct I/O: only this row needs it.
			if (input.get() < 0)
				continue;
			break;
		case Source::kFilledPipe:
		case Source::kNonBlockingPipe:
			ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
			input = Fd(ends[0]);
			writer = Fd(ends[1]);
			break;
		case Source::kDatagrams:
			ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
			input = Fd(ends[0]);
			writer = Fd(ends[1]);
			break;
		}
		// Only the input's own calls: the loader opens, stats and preads
		// its libraries too.
		if (c.source == Source::kFile || c.source == Source::kDirectFile)
			options.insert(options.begin(), {"-P", dir.path("input")});
		if (c.source == Source::kFilledPipe) {
			ASSERT_EQ(write(writer.get(), content.data(), content.size()),
			          static_cast<ssize_t>(content.size()));
			writer.reset();
		}
		if (c.source == Source::kNonBlockingPipe) {
			ASSERT_EQ(fcntl(input.get(), F_SETFL, O_NONBLOCK), 0);
		}
		if (c.source == Source::kDatagrams) {
			for (std::size_t at = 0; at < content.size(); at += 20000) {
				std::string message = content.substr(at, 20000);
				ASSERT_EQ(send(writer.get(), message.data(), message.size(), 0),
				          static_cast<ssize_t>(message.size()));
			}
			ASSERT_EQ(send(writer.get(), "", 0, 0), 0);
		}
		Fd destination(
		        open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
		std::vector<Inherit> descriptors = {{destination.get(), 5}};
		if (input.get() >= 0)
			descriptors.push_back({input.get(), 0});
		Running child = Start({.args = {"5", FileArgument(name)},
		                       .descriptors = descriptors,
		                       .wrapper = Strace(options, dir.path("trace"))});
		if (c.source == Source::kNonBlockingPipe) {
			// Long enough that the child finds the pipe empty and waits.
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			ASSERT_EQ(write(writer.get(), content.data(), content.size()),
			          static_cast<ssize_t>(content.size()));
			writer.reset();
		}
		Outcome run = Finish(child);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0);
		EXPECT_TRUE(ReadFile(dir.path("sent")) == content);
		// The call was made, and interrupted.
		EXPECT_NE(ReadFile(dir.path("trace"))
		                  .find("EINTR (Interrupted system call) (INJECTED)"),
		          std::string::npos)
		        << ReadFile(dir.path("trace"));
	}
}

} // namespace
