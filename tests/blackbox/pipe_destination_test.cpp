// A large payload into a blocking pipe goes by the block's pages on Linux,
// as the pipe takes them: what the reader gets, and every verdict, are what
// one write gives, also where the reader takes them after the program has
// exited or passes them on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "descriptors.h"
#include "platform/posix/write.h"

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kDefaultPipe = std::size_t{64} << 10;
// What an unprivileged caller may grow a pipe to (/proc/sys/fs/pipe-max-size).
constexpr std::size_t kGrownPipe = std::size_t{1} << 20;
// Several MiB, off a page and a huge page.
constexpr std::size_t kLarge = (std::size_t{4} << 20) + 4321;

// A fresh pipe that holds capacity bytes.
PipeEnds PipeOf(std::size_t capacity, int flags = 0)
{
	int ends[2] = {-1, -1};
	EXPECT_EQ(pipe2(ends, O_CLOEXEC | flags), 0);
	PipeEnds pipe = {Fd(ends[0]), Fd(ends[1])};
	if (capacity != kDefaultPipe) {
		EXPECT_EQ(fcntl(pipe.write.get(), F_SETPIPE_SZ, static_cast<int>(capacity)),
		          static_cast<int>(capacity));
	}
	EXPECT_EQ(fcntl(pipe.write.get(), F_GETPIPE_SZ), static_cast<int>(capacity));
	return pipe;
}

// Reads exactly count bytes, waiting for them; fewer only at the end.
std::string ReadExactly(int fd, std::size_t count)
{
	std::string got(count, '\0');
	std::size_t done = 0;
	while (done < count) {
		ssize_t n = read(fd, got.data() + done, count - done);
		if (n <= 0)
			break;
		done += static_cast<std::size_t>(n);
	}
	got.resize(done);
	return got;
}

// Sends content from a file into the write end of pipe, as descriptor 5,
// while a thread reads the read end to its end; once the pipe is full
// first where fillFirst says so, so that the program waits for room. A run
// that has not ended by the deadline spins: it fails the case and is
// killed.
Delivery SendDrained(const std::string& content, PipeEnds pipe,
                     const std::vector<std::string>& wrapper = {}, bool fillFirst = false)
{
	TempDir dir;
	WriteFile(dir.path("input"), content);
	std::string sent;
	const auto capacity = static_cast<std::size_t>(fcntl(pipe.write.get(), F_GETPIPE_SZ));
	std::thread reader([&] {
		if (fillFirst) {
			EXPECT_TRUE(Await([&] {
				return static_cast<std::size_t>(Unread(pipe.read.get())) >
				       capacity - kPage;
			}));
		}
		sent = ReadToEnd(pipe.read.get());
	});
	Running child = Start({.args = {"5", FileArgument(dir.path("input"))},
	                       .descriptors = {{pipe.write.get(), 5}},
	                       .wrapper = wrapper});
	pipe.write.reset();
	const bool ended = AwaitEnded(child);
	EXPECT_TRUE(ended) << "the run has not ended";
	if (!ended) {
		kill(ProgramOf(child), SIGKILL);
		kill(child.pid, SIGKILL);
	}
	Outcome outcome = Finish(child);
	reader.join();
	return {outcome, sent};
}

TEST(PipeDestination, SizesAroundTheThresholdAndThePipeArriveExactly)
{
	// Both sides of where the pages' way starts and of where the pipe is
	// full; a grown pipe is full at 1 MiB, where a block takes huge pages,
	// and 2 MiB is one.
	for (std::size_t capacity : {kDefaultPipe, kGrownPipe}) {
		const std::size_t sizes[] = {kSmallestPagedWrite - 1,
		                             kSmallestPagedWrite,
		                             kSmallestPagedWrite + 1,
		                             capacity - 1,
		                             capacity,
		                             capacity + 1,
		                             (std::size_t{2} << 20) + 1,
		                             kLarge};
		for (std::size_t size : sizes) {
			SCOPED_TRACE(std::to_string(size) + " bytes into a pipe of " +
			             std::to_string(capacity));
			const std::string content = PatternBytes(size);
			Delivery run = SendDrained(content, PipeOf(capacity));
			EXPECT_EQ(run.outcome.err, "");
			EXPECT_EQ(run.outcome.status, 0);
			EXPECT_TRUE(run.sent == content) << "sent " << run.sent.size() << " bytes";
		}
	}
}

TEST(PipeDestination, AReaderThatDrainsAfterTheProgramHasEndedGetsWhatWasRead)
{
	// The pipe holds the block's pages after the program has gone; the file
	// changes before the reader takes them.
	const std::size_t sizes[] = {kSmallestPagedWrite, 300000, kGrownPipe};
	for (bool fifo : {false, true}) {
		for (std::size_t size : sizes) {
			SCOPED_TRACE(std::to_string(size) +
			             (fifo ? " bytes into a FIFO" : " bytes"));
			TempDir dir;
			const std::string content = PatternBytes(size);
			WriteFile(dir.path("input"), content);
			PipeEnds pipe;
			if (fifo) {
				ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
				pipe.read = Fd(open(dir.path("fifo").c_str(),
				                    O_RDONLY | O_NONBLOCK | O_CLOEXEC));
				pipe.write =
				        Fd(open(dir.path("fifo").c_str(), O_WRONLY | O_CLOEXEC));
				ASSERT_EQ(fcntl(pipe.write.get(), F_SETPIPE_SZ,
				                static_cast<int>(kGrownPipe)),
				          static_cast<int>(kGrownPipe));
			} else {
				pipe = PipeOf(kGrownPipe);
			}
			Outcome run = Spawn({.args = {"5", FileArgument(dir.path("input"))},
			                     .descriptors = {{pipe.write.get(), 5}}});
			pipe.write.reset();
			EXPECT_EQ(run.err, "");
			EXPECT_EQ(run.status, 0);
			WriteFile(dir.path("input"), PatternBytes(size, 1));
			EXPECT_EQ(Unread(pipe.read.get()), static_cast<long long>(size));
			const std::string sent = DrainNow(pipe.read.get());
			EXPECT_TRUE(sent == content) << "sent " << sent.size() << " bytes";
		}
	}
}

TEST(PipeDestination, AStopOrAReaderGoneMidwayIsWhatAWriteMakesOfIt)
{
	// Midway: once the pipe is full and the program waits for room, with a
	// pipe's worth read. A stopped program takes no more until it goes on,
	// and then takes the rest; a reader gone fails the rest with EPIPE and
	// the count of what the pipe took, read or not. The pipe is full once
	// each of its pages holds a page's worth or the block's first bytes,
	// which start inside a page where the block has a guard page after it.
	struct MidwayCase {
		const char* what;
		std::size_t size;
		std::size_t capacity;
		bool stop; // stop and continue the program; else the reader goes
	};
	const MidwayCase cases[] = {
	        {"written, a reader gone", 60000, kPage, false},
	        {"by pages, a reader gone", kLarge, kDefaultPipe, false},
	        {"by pages into a grown pipe, a reader gone", kLarge, kGrownPipe, false},
	        {"written, stopped", 60000, kPage, true},
	        {"by pages, stopped", kLarge, kDefaultPipe, true},
	        {"by pages into a grown pipe, stopped", kLarge, kGrownPipe, true},
	};
	for (const MidwayCase& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		const std::string content = PatternBytes(c.size);
		WriteFile(dir.path("input"), content);
		PipeEnds pipe = PipeOf(c.capacity);
		Running child = Start({.args = {"5", FileArgument(dir.path("input"))},
		                       .descriptors = {{pipe.write.get(), 5}}});
		pipe.write.reset();
		const auto held = [&] { return static_cast<std::size_t>(Unread(pipe.read.get())); };
		const auto full = [&] { return held() > c.capacity - kPage; };
		ASSERT_TRUE(Await(full));
		if (c.stop) {
			kill(child.pid, SIGSTOP);
			ASSERT_TRUE(AwaitStopped(child));
		}
		const std::size_t first = held();
		std::size_t taken = 0; // by the pipe, once the reader has gone
		std::string sent = ReadExactly(pipe.read.get(), first);
		if (c.stop) {
			EXPECT_EQ(Unread(pipe.read.get()), 0);
			kill(child.pid, SIGCONT);
			sent += ReadToEnd(pipe.read.get());
		} else {
			ASSERT_TRUE(Await(full));
			taken = first + held();
			pipe.read.reset();
		}
		Outcome run = Finish(child);
		if (c.stop) {
			EXPECT_EQ(run.err, "");
			EXPECT_EQ(run.status, 0);
			EXPECT_TRUE(sent == content) << "sent " << sent.size() << " bytes";
		} else {
			EXPECT_EQ(run.err, TransmissionError(EPIPE, c.size, taken));
			EXPECT_EQ(run.status, EPIPE);
			EXPECT_TRUE(sent == content.substr(0, first));
		}
	}
}

TEST(PipeDestination, AnotherWritersSmallPayloadsStayWholeAmongThePages)
{
	// Runs of plovarik with payloads of PIPE_BUF bytes wait on the same full
	// pipe as a large one; each arrives in one piece, between the large
	// one's pages, and the large one's bytes are exact around them.
	TempDir dir;
	const std::string content = PatternBytes(kLarge);
	WriteFile(dir.path("input"), content);
	PipeEnds pipe = MakePipe();
	Running large = Start({.args = {"5", FileArgument(dir.path("input"))},
	                       .descriptors = {{pipe.write.get(), 5}}});
	// Once the large one has begun and waits for room.
	ASSERT_TRUE(Await([&] { return Unread(pipe.read.get()) > 0; }));
	EXPECT_TRUE(AwaitBlockedIn(large, Call::kWrite));
	std::vector<std::string> lines;
	std::vector<Running> small;
	for (int i = 0; i < 8; ++i) {
		// A word of PIPE_BUF - 2 bytes and CR LF, marked by its number.
		std::string word = "line " + std::to_string(i) + " ";
		word += std::string(PIPE_BUF - 2 - word.size(), static_cast<char>('a' + i));
		lines.push_back(word + "\r\n");
		small.push_back(
		        Start({.args = {"5", word}, .descriptors = {{pipe.write.get(), 5}}}));
		EXPECT_TRUE(AwaitBlockedIn(small.back(), Call::kWrite));
	}
	pipe.write.reset();
	std::string sent = ReadToEnd(pipe.read.get());
	Outcome run = Finish(large);
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	for (std::size_t i = 0; i < small.size(); ++i) {
		SCOPED_TRACE(i);
		Outcome line = Finish(small[i]);
		EXPECT_EQ(line.err, "");
		EXPECT_EQ(line.status, 0);
		std::size_t at = sent.find(lines[i]);
		ASSERT_NE(at, std::string::npos);
		sent.erase(at, lines[i].size());
	}
	EXPECT_TRUE(sent == content) << "sent " << sent.size() << " bytes besides the lines";
}

TEST(PipeDestination, AReaderThatSplicesOrTeesThePagesOnGetsTheBytes)
{
	// The reader duplicates what the pipe holds into a second pipe (tee),
	// then moves it into a file (splice), so both get the pages themselves.
	TempDir dir;
	const std::string content = PatternBytes(kLarge);
	WriteFile(dir.path("input"), content);
	PipeEnds pipe = MakePipe();
	PipeEnds copy = MakePipe();
	Fd file(open(dir.path("spliced").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
	std::string copied;
	std::thread copyReader([&] { copied = ReadToEnd(copy.read.get()); });
	std::thread reader([&] {
		for (;;) {
			ssize_t teed = tee(pipe.read.get(), copy.write.get(), kGrownPipe, 0);
			if (teed <= 0)
				break;
			ssize_t moved = splice(pipe.read.get(), nullptr, file.get(), nullptr,
			                       static_cast<std::size_t>(teed), 0);
			EXPECT_EQ(moved, teed);
		}
		copy.write.reset();
	});
	Outcome run = Spawn({.args = {"5", FileArgument(dir.path("input"))},
	                     .descriptors = {{pipe.write.get(), 5}}});
	pipe.write.reset();
	reader.join();
	copyReader.join();
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	EXPECT_TRUE(copied == content) << "teed " << copied.size() << " bytes";
	EXPECT_TRUE(ReadFile(dir.path("spliced")) == content);
}

TEST(PipeDestination, NonBlockingPipesAnswerAsBefore)
{
	// A non-blocking pipe's short count is its answer, and so is a full
	// one's EAGAIN, whatever the payload's size.
	const std::size_t size = 4 * kSmallestPagedWrite;
	const std::string content = PatternBytes(size);
	for (bool full : {false, true}) {
		SCOPED_TRACE(full ? "full" : "empty");
		TempDir dir;
		WriteFile(dir.path("input"), content);
		PipeEnds pipe = PipeOf(kDefaultPipe, O_NONBLOCK);
		const std::string filler = PatternBytes(kDefaultPipe, size);
		if (full) {
			ASSERT_EQ(write(pipe.write.get(), filler.data(), filler.size()),
			          static_cast<ssize_t>(filler.size()));
		}
		Outcome run = Spawn({.args = {"5", FileArgument(dir.path("input"))},
		                     .descriptors = {{pipe.write.get(), 5}}});
		if (full) {
			EXPECT_EQ(run.err, TransmissionError(EAGAIN, size, 0));
			EXPECT_EQ(run.status, EAGAIN);
			EXPECT_TRUE(DrainNow(pipe.read.get()) == filler);
		} else {
			EXPECT_EQ(run.err, TransmissionError(0, size, kDefaultPipe));
			EXPECT_EQ(run.status, 4);
			EXPECT_TRUE(DrainNow(pipe.read.get()) == content.substr(0, kDefaultPipe));
		}
	}
}

TEST(PipeDestination, APipesReadEndIsNoDestinationWhateverThePayload)
{
	// The end a caller reads from, handed over as the destination: the
	// write fails with EBADF, and what the pipe holds stays there for the
	// caller, on both sides of the size from which a payload goes by its
	// pages.
	for (std::size_t size : {kSmallestPagedWrite - 1, kSmallestPagedWrite, kLarge}) {
		SCOPED_TRACE(std::to_string(size) + " bytes");
		TempDir dir;
		const std::string content = PatternBytes(size);
		WriteFile(dir.path("input"), content);
		PipeEnds pipe = PipeOf(kDefaultPipe);
		const std::string held = PatternBytes(1000, size);
		ASSERT_EQ(write(pipe.write.get(), held.data(), held.size()),
		          static_cast<ssize_t>(held.size()));
		Outcome run = Spawn({.args = {"5", FileArgument(dir.path("input"))},
		                     .descriptors = {{pipe.read.get(), 5}}});
		EXPECT_EQ(run.err, TransmissionError(EBADF, size, 0));
		EXPECT_EQ(run.status, EBADF);
		EXPECT_TRUE(DrainNow(pipe.read.get()) == held);
	}
}

TEST(PipeDestination, APacketPipeKeepsItsPackets)
{
	// In packet mode each write is a packet of at most a page, and a read
	// takes one packet however much room it has.
	TempDir dir;
	const std::string content = PatternBytes(4 * kSmallestPagedWrite + 100);
	WriteFile(dir.path("input"), content);
	PipeEnds pipe = PipeOf(kDefaultPipe, O_DIRECT);
	std::string sent;
	std::size_t largestRead = 0;
	std::thread reader([&] {
		std::string chunk(kDefaultPipe, '\0');
		ssize_t got = 0;
		while ((got = read(pipe.read.get(), chunk.data(), chunk.size())) > 0) {
			sent.append(chunk, 0, static_cast<std::size_t>(got));
			largestRead = std::max(largestRead, static_cast<std::size_t>(got));
		}
	});
	Outcome run = Spawn({.args = {"5", FileArgument(dir.path("input"))},
	                     .descriptors = {{pipe.write.get(), 5}}});
	pipe.write.reset();
	reader.join();
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	EXPECT_TRUE(sent == content) << "sent " << sent.size() << " bytes";
	EXPECT_EQ(largestRead, kPage);
}

TEST(PipeDestination, OnlyALargePayloadIntoABlockingPipeGoesByPages)
{
	struct WayCase {
		const char* what;
		std::size_t size;
		int flags; // the pipe's; -1 for a regular file
		bool byPages;
	};
	const WayCase cases[] = {
	        {"below the threshold", kSmallestPagedWrite - 1, 0, false},
	        {"at the threshold", kSmallestPagedWrite, 0, true},
	        {"a non-blocking pipe", kSmallestPagedWrite, O_NONBLOCK, false},
	        {"a pipe in packet mode", kSmallestPagedWrite, O_DIRECT, false},
	        {"a regular file", kSmallestPagedWrite, -1, false},
	};
	for (const WayCase& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		const std::string content = PatternBytes(c.size);
		WriteFile(dir.path("input"), content);
		PipeEnds pipe = PipeOf(kGrownPipe, c.flags < 0 ? 0 : c.flags);
		if (c.flags < 0)
			pipe.write = Fd(open(dir.path("out").c_str(),
			                     O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
		Outcome run = Spawn(
		        {.args = {"5", FileArgument(dir.path("input"))},
		         .descriptors = {{pipe.write.get(), 5}},
		         .wrapper = Strace({"-e", "trace=write,vmsplice"}, dir.path("trace"))});
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0);
		const std::string sent =
		        c.flags < 0 ? ReadFile(dir.path("out")) : DrainNow(pipe.read.get());
		EXPECT_TRUE(sent == content) << "sent " << sent.size() << " bytes";
		const bool byPages = c.byPages && PLOVARIK_LINUX;
		const std::string trace = ReadFile(dir.path("trace"));
		EXPECT_EQ(CallsToFive(trace, "vmsplice") > 0, byPages) << trace;
		EXPECT_EQ(CallsToFive(trace, "write"), byPages ? 0 : 1) << trace;
	}
}

TEST(InjectedVmsplice, AFullPipeIsWaitedForAndEveryOtherAnswerIsWritten)
{
	if (!PLOVARIK_LINUX)
		GTEST_SKIP() << "the portable paths write every payload";
	// strace makes the kernel fail a call of vmsplice, or of the wait for
	// room of a full pipe. Only "no room" before a wait is waited for and
	// handed again; anything else is written from where it stands: ENOSYS
	// (an emulator or a kernel without the call), EINTR from a call that
	// never sleeps, "no room" right after poll said there is, a failed
	// wait, a count of nothing (a sandbox that feigns success). Where
	// every call is refused the run still ends. The pipe is read once it
	// is full, so that the first wait comes after the first call.
	struct RefusalCase {
		const char* call;   // strace's names: the wait for room is poll's
		const char* answer; // strace's: an error, or a count
		const char* when;
		bool written;
	};
	const RefusalCase cases[] = {
	        {"vmsplice", "error=EAGAIN", "1", false},
	        {"vmsplice", "error=EAGAIN", "1+", true},
	        {"vmsplice", "error=EINTR", "1", true},
	        {"vmsplice", "error=EINTR", "3", true},
	        {"vmsplice", "error=EINTR", "1+", true},
	        {"vmsplice", "error=ENOSYS", "1", true},
	        {"vmsplice", "error=ENOSYS", "3", true},
	        {"vmsplice", "error=EINVAL", "1", true},
	        {"vmsplice", "error=ENOMEM", "2", true},
	        {"?poll,?ppoll", "error=EINTR", "1", true},
	        {"?poll,?ppoll", "error=ENOMEM", "1", true},
	        {"vmsplice", "retval=0", "1+", true},
	};
	const std::string content = PatternBytes(kLarge);
	for (const RefusalCase& c : cases) {
		SCOPED_TRACE(std::string(c.call) + " " + c.answer + ", call " + c.when);
		TempDir dir;
		const std::string call = c.call;
		Delivery run =
		        SendDrained(content, MakePipe(),
		                    Strace({"-e", "trace=write,vmsplice," + call, "-e",
		                            "inject=" + call + ":" + c.answer + ":when=" + c.when},
		                           dir.path("trace")),
		                    true);
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
		EXPECT_TRUE(run.sent == content) << "sent " << run.sent.size() << " bytes";
		const std::string trace = ReadFile(dir.path("trace"));
		EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
		EXPECT_EQ(CallsToFive(trace, "write") > 0, c.written) << trace;
	}
}

TEST(RefusedVmsplice, ASandboxThatRefusesEveryCallGetsEveryByteWritten)
{
	if (UnderEmulation())
		GTEST_SKIP()
		        << "qemu-user makes the program's calls as its own, which a filter for "
		           "the program's architecture does not see";
	// The wrapper knows the filter of the architectures it was written
	// for, and a kernel or container may refuse any filter.
	const std::string probe = std::string(REFUSE_VMSPLICE) + " EAGAIN /bin/true";
	if (std::system(probe.c_str()) != 0)
		GTEST_SKIP() << "no seccomp filter that refuses vmsplice can be installed here "
		                "(an architecture the wrapper has no filter for, or a kernel "
		                "that refuses one)";
	// A seccomp filter answers every vmsplice with "no room", also right
	// after poll said there is, or with an interruption that no signal
	// made: the payload is written, and the run ends.
	for (const char* error : {"EAGAIN", "EINTR"}) {
		for (std::size_t size : {kSmallestPagedWrite, kLarge}) {
			SCOPED_TRACE(std::string(error) + ", " + std::to_string(size) + " bytes");
			const std::string content = PatternBytes(size);
			Delivery run = SendDrained(content, MakePipe(), {REFUSE_VMSPLICE, error});
			EXPECT_EQ(run.outcome.err, "");
			EXPECT_EQ(run.outcome.status, 0);
			EXPECT_TRUE(run.sent == content) << "sent " << run.sent.size() << " bytes";
		}
	}
}

} // namespace
