// Writes that fail or fall short: the message with both counts, and a status
// that never claims success.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child.h"
#include "descriptors.h"

namespace {

TEST(WriteFailure, ClosedDescriptorNumber)
{
	Outcome run = Spawn({.args = {"9", "hello"}});
	EXPECT_EQ(run.err, TransmissionError(EBADF, 7, 0));
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(run.status, EBADF);
}

TEST(WriteFailure, DeviceWithNoSpace)
{
	Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
	ASSERT_GE(full.get(), 0);
	Outcome run = Spawn({.args = {"5", "a", "b"}, .descriptors = {{full.get(), 5}}});
	EXPECT_EQ(run.err, TransmissionError(ENOSPC, 5, 0));
	EXPECT_EQ(run.status, ENOSPC);
}

TEST(WriteFailure, PipeWithoutReaderIsReportedNotFatal)
{
	PipeEnds pipe = MakePipe();
	pipe.read.reset();
	Outcome run = Spawn({.args = {"5", "hello"}, .descriptors = {{pipe.write.get(), 5}}});
	EXPECT_EQ(run.err, TransmissionError(EPIPE, 7, 0));
	EXPECT_EQ(run.status, EPIPE);
}

TEST(WriteFailure, FullNonBlockingPipe)
{
	PipeEnds pipe = MakePipe();
	ASSERT_EQ(fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK), 0);
	std::string filler(65536, 'f');
	while (write(pipe.write.get(), filler.data(), filler.size()) > 0) {
	}
	std::size_t held = DrainNow(pipe.read.get()).size();
	while (write(pipe.write.get(), filler.data(), filler.size()) > 0) {
	}

	Outcome run = Spawn({.args = {"5", "hello"}, .descriptors = {{pipe.write.get(), 5}}});
	EXPECT_EQ(run.err, TransmissionError(EAGAIN, 7, 0));
	EXPECT_EQ(run.status, EAGAIN);
	EXPECT_EQ(DrainNow(pipe.read.get()).size(), held);
}

TEST(WriteFailure, ShortWriteIsAFailureAndIsNotContinued)
{
	// A pipe of one page takes 4096 bytes of a larger write and says so;
	// another call would be a second, separate write.
	PipeEnds pipe = MakePipe();
	ASSERT_EQ(fcntl(pipe.write.get(), F_SETPIPE_SZ, 4096), 4096);
	ASSERT_EQ(fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK), 0);
	std::string word(5000, 'w');

	Outcome run = Spawn({.args = {"5", word}, .descriptors = {{pipe.write.get(), 5}}});
	EXPECT_EQ(run.err, TransmissionError(0, 5002, 4096));
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(run.status, 4);
	EXPECT_EQ(DrainNow(pipe.read.get()), word.substr(0, 4096));
}

// A file system of its own with room for 256 KiB, unmounted when it goes.
class SmallFileSystem {
      public:
	explicit SmallFileSystem(std::string where) : where_(std::move(where))
	{
		mounted_ = mkdir(where_.c_str(), 0700) == 0 &&
		           mount("plovarik-test", where_.c_str(), "tmpfs", 0, "size=256k") == 0;
	}
	SmallFileSystem(const SmallFileSystem&) = delete;
	SmallFileSystem& operator=(const SmallFileSystem&) = delete;
	~SmallFileSystem()
	{
		if (mounted_)
			umount(where_.c_str());
	}
	bool mounted() const
	{
		return mounted_;
	}

      private:
	std::string where_;
	bool mounted_ = false;
};

TEST(WriteFailure, FullDiskIsReportedWhateverTheFlags)
{
	// A disk file takes what fits and then fails with ENOSPC; O_NONBLOCK
	// means nothing to it, so the failure is named either way.
	TempDir dir;
	const std::string content = PatternBytes(std::size_t{1} << 20);
	WriteFile(dir.path("input"), content);
	SmallFileSystem disk(dir.path("disk"));
	if (!disk.mounted())
		GTEST_SKIP() << "mounting a small tmpfs needs root: " << std::strerror(errno);
	for (int flags : {O_WRONLY, O_WRONLY | O_NONBLOCK}) {
		SCOPED_TRACE((flags & O_NONBLOCK) != 0 ? "non-blocking" : "blocking");
		const std::string target = dir.path("disk/out");
		Fd out(open(target.c_str(), flags | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
		Outcome run = Spawn({.args = {"5", FileArgument(dir.path("input"))},
		                     .descriptors = {{out.get(), 5}}});
		const std::string arrived = ReadFile(target);
		EXPECT_EQ(run.err, TransmissionError(ENOSPC, content.size(), arrived.size()));
		EXPECT_EQ(run.status, ENOSPC);
		EXPECT_GT(arrived.size(), 0U);
		EXPECT_TRUE(arrived == content.substr(0, arrived.size()));
		unlink(target.c_str());
	}
}

// The kernel itself interferes with the binary's first write, to a pipe
// that blocks or one that does not.
Delivery RunWithInjectedWrite(const std::string& injection, bool blocking = true)
{
	PipeEnds pipe = MakePipe();
	if (!blocking)
		fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK);
	Outcome outcome = Spawn({.args = {"5", "hello", "world"},
	                         .descriptors = {{pipe.write.get(), 5}},
	                         .wrapper = Strace({"-e", "trace=write", "-e",
	                                            "inject=write:" + injection + ":when=1"})});
	pipe.write.reset();
	return {outcome, DrainNow(pipe.read.get())};
}

TEST(InjectedWrite, InterruptedBeforeWritingIsRetried)
{
	Delivery run = RunWithInjectedWrite("error=EINTR");
	EXPECT_EQ(run.outcome.err, "");
	EXPECT_EQ(run.outcome.status, 0);
	EXPECT_EQ(run.sent, "hello world\r\n");
}

// Counts short of the 13 bytes of "hello world\r\n": far from the length,
// and by exactly one byte.
constexpr std::size_t kShortCounts[] = {3, 12};

TEST(InjectedWrite, BlockingDestinationIsGivenTheRestAfterAShortCount)
{
	// The injected call claims the count and writes nothing, so what
	// arrives is exactly what the continuation sent: everything after it.
	for (std::size_t count : kShortCounts) {
		SCOPED_TRACE(count);
		Delivery run = RunWithInjectedWrite("retval=" + std::to_string(count));
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
		EXPECT_EQ(run.sent, std::string("hello world\r\n").substr(count));
	}
}

TEST(InjectedWrite, ShortCountOfANonBlockingDestinationIsAFailure)
{
	for (std::size_t count : kShortCounts) {
		SCOPED_TRACE(count);
		Delivery run = RunWithInjectedWrite("retval=" + std::to_string(count), false);
		EXPECT_EQ(run.outcome.err, TransmissionError(0, 13, count));
		EXPECT_EQ(run.outcome.status, 4);
		EXPECT_EQ(run.sent, "");
	}
}

TEST(InjectedWrite, CallThatTakesNothingIsAFailure)
{
	Delivery run = RunWithInjectedWrite("retval=0");
	EXPECT_EQ(run.outcome.err, TransmissionError(0, 13, 0));
	EXPECT_EQ(run.outcome.status, 4);
	EXPECT_EQ(run.sent, "");
}

TEST(InjectedWrite, ErrorCodeIsPassedOn)
{
	Delivery run = RunWithInjectedWrite("error=EIO");
	EXPECT_EQ(run.outcome.err, TransmissionError(EIO, 13, 0));
	EXPECT_EQ(run.outcome.status, EIO);
	EXPECT_EQ(run.sent, "");
}

} // namespace
