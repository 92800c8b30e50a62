// Writes that fail or fall short: the message with both counts, and a status
// that never claims success.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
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

TEST(InjectedWrite, BlockingDestinationIsGivenTheRestAfterAShortCount)
{
	// The injected call claims 3 bytes and writes none, so what arrives is
	// exactly what the continuation sent: everything after the first 3.
	Delivery run = RunWithInjectedWrite("retval=3");
	EXPECT_EQ(run.outcome.err, "");
	EXPECT_EQ(run.outcome.status, 0);
	EXPECT_EQ(run.sent, "lo world\r\n");
}

TEST(InjectedWrite, ShortCountOfANonBlockingDestinationIsAFailure)
{
	Delivery run = RunWithInjectedWrite("retval=3", false);
	EXPECT_EQ(run.outcome.err, TransmissionError(0, 13, 3));
	EXPECT_EQ(run.outcome.status, 4);
	EXPECT_EQ(run.sent, "");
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
