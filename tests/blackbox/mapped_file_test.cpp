// Large regular files go out from a view of the file cache, in one write; if
// the view cannot be had, the file is read as a small one is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "descriptors.h"

namespace {

// Above the size from which a file is mapped (256 KiB), and one below it.
constexpr std::size_t kLarge = (std::size_t{3} << 20) + 4321;
constexpr std::size_t kSmall = std::size_t{100} << 10;

// How many write calls to descriptor 5 an strace log holds.
int WritesToFive(const std::string& log)
{
	int count = 0;
	for (std::size_t at = log.find("write(5,"); at != std::string::npos;
	     at = log.find("write(5,", at + 1))
		++count;
	return count;
}

// Runs the call with a pipe as descriptor 5 that a thread drains meanwhile,
// so that a payload larger than the pipe can go in one write.
Delivery SpawnToDrainedPipe(Invocation call)
{
	PipeEnds pipe = MakePipe();
	call.descriptors.push_back({pipe.write.get(), 5});
	std::string sent;
	std::thread reader([&] { sent = ReadToEnd(pipe.read.get()); });
	Outcome outcome = Spawn(call);
	pipe.write.reset();
	reader.join();
	return {outcome, sent};
}

TEST(MappedFile, ArrivesExactlyInOneWriteCall)
{
	TempDir dir;
	const std::string content = PatternBytes(kLarge);
	WriteFile(dir.path("input"), content);
	const std::string trace = dir.path("trace");
	const std::vector<std::string> args = {"5", FileArgument(dir.path("input"))};
	const auto counted = Strace({"-e", "trace=write,mmap"}, trace);

	Delivery piped = SpawnToDrainedPipe({.args = args, .wrapper = counted});
	EXPECT_EQ(piped.outcome.err, "");
	EXPECT_EQ(piped.outcome.status, 0);
	EXPECT_TRUE(piped.sent == content) << "sent " << piped.sent.size() << " bytes";
	EXPECT_EQ(WritesToFive(ReadFile(trace)), 1);
	// The file was mapped, not read into a block (a build with only the
	// portable paths always reads).
	if (!PLOVARIK_PORTABLE_BUILD) {
		EXPECT_NE(ReadFile(trace).find("PROT_READ, MAP_SHARED"), std::string::npos);
	}

	// A regular file at the caller's position, and one opened for appending.
	WriteFile(dir.path("positioned"), "0123456789");
	WriteFile(dir.path("appended"), "first\n");
	Fd positioned(open(dir.path("positioned").c_str(), O_WRONLY | O_CLOEXEC));
	ASSERT_EQ(lseek(positioned.get(), 4, SEEK_SET), 4);
	Fd appended(open(dir.path("appended").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
	for (const Fd* destination : {&positioned, &appended}) {
		Outcome run = Spawn({.args = args,
		                     .descriptors = {{destination->get(), 5}},
		                     .wrapper = counted});
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0);
		EXPECT_EQ(WritesToFive(ReadFile(trace)), 1);
	}
	EXPECT_TRUE(ReadFile(dir.path("positioned")) == "0123" + content);
	EXPECT_TRUE(ReadFile(dir.path("appended")) == "first\n" + content);
}

TEST(MappedFile, FileAsItsOwnDestination)
{
	// Read and written through the same file: in place it stays as it is,
	// appended to it doubles, whether it is mapped or read.
	for (std::size_t size : {kSmall, kLarge}) {
		SCOPED_TRACE(std::to_string(size) + " bytes");
		TempDir dir;
		const std::string content = PatternBytes(size);
		const std::string path = dir.path("self");
		for (int flags : {O_RDWR, O_WRONLY | O_APPEND}) {
			WriteFile(path, content);
			Fd self(open(path.c_str(), flags | O_CLOEXEC));
			Outcome run = Spawn({.args = {"3", FileArgument(path)},
			                     .descriptors = {{self.get(), 3}}});
			EXPECT_EQ(run.err, "");
			EXPECT_EQ(run.status, 0);
			const std::string expected = flags == O_RDWR ? content : content + content;
			EXPECT_TRUE(ReadFile(path) == expected) << "now " << ReadFile(path).size();
		}
	}
}

TEST(MappedFile, FileThatCannotBeMappedIsReadAndSentTheSame)
{
	TempDir dir;
	const std::string content = PatternBytes(kLarge);
	const std::string input = dir.path("input");
	WriteFile(input, content);
	// The view fails as it is made, or as its pages are read in.
	const std::vector<std::vector<std::string>> failures = {
	        {"-P", input, "-e", "inject=mmap:error=ENODEV"},
	        {"-e", "inject=madvise:error=EINVAL:when=1"},
	};
	for (const auto& failure : failures) {
		SCOPED_TRACE(failure.back());
		Delivery run = SpawnToDrainedPipe(
		        {.args = {"5", FileArgument(input)}, .wrapper = Strace(failure)});
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
		EXPECT_TRUE(run.sent == content) << "sent " << run.sent.size() << " bytes";
	}
}

TEST(MappedFile, ReadErrorAfterAFailedViewSendsNothing)
{
	TempDir dir;
	const std::string input = dir.path("input");
	WriteFile(input, PatternBytes(kLarge));
	Delivery run = SpawnToDrainedPipe(
	        {.args = {"5", FileArgument(input)},
	         .wrapper = Strace({"-P", input, "-e", "inject=mmap:error=ENODEV", "-e",
	                            "inject=read:error=EIO"})});
	EXPECT_EQ(run.outcome.err,
	          "Error reading file '" + input + "', rc 5. Nothing transmitted.\n");
	EXPECT_EQ(run.outcome.status, 5);
	EXPECT_EQ(run.sent, "");
}

TEST(MappedFile, TruncatedDuringTheWriteIsAFailureWithItsCounts)
{
	// Once the write has started, the bytes come from the file cache: a
	// file cut short meanwhile ends the write early, and that must not read
	// as success.
	if (PLOVARIK_PORTABLE_BUILD)
		GTEST_SKIP()
		        << "a build with only the portable paths reads every file: no view to cut";
	TempDir dir;
	const std::string input = dir.path("input");
	WriteFile(input, PatternBytes(kLarge));
	PipeEnds pipe = MakePipe();
	Running child =
	        Start({.args = {"5", FileArgument(input)}, .descriptors = {{pipe.write.get(), 5}}});
	pipe.write.reset();
	// The first byte arrives once the write is under way; the pipe then
	// fills and the write waits for room.
	char first = 0;
	ASSERT_EQ(read(pipe.read.get(), &first, 1), 1);
	ASSERT_EQ(truncate(input.c_str(), 0), 0);
	const std::string sent = first + ReadToEnd(pipe.read.get());
	Outcome run = Finish(child);

	EXPECT_NE(run.status, 0);
	EXPECT_LT(sent.size(), kLarge);
	EXPECT_EQ(run.err, TransmissionError(run.status, kLarge, sent.size()));
}

} // namespace
