// Stops, vanished readers and the caller's limits: the payload is sent whole
// or the failure is reported with its counts, and no signal ends the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

} // namespace
