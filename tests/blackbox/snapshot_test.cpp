// A file is read whole, and closed, before the one write: what arrives is
// what the file held then, however slowly the destination takes it and
// whatever happens to the file meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "descriptors.h"

namespace {

// Several MiB, not a multiple of a page, and a size below 256 KiB: large and
// small files once took different roads.
constexpr std::size_t kLarge = (std::size_t{3} << 20) + 4321;
constexpr std::size_t kSmall = std::size_t{100} << 10;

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

TEST(FileSnapshot, LargeFileArrivesExactlyInOneWriteCall)
{
	TempDir dir;
	const std::string content = PatternBytes(kLarge);
	WriteFile(dir.path("input"), content);
	const std::string trace = dir.path("trace");
	const std::vector<std::string> args = {"5", FileArgument(dir.path("input"))};
	const auto counted = Strace({"-e", "trace=write,vmsplice"}, trace);

	// On Linux a pipe is handed the block's pages instead, as it takes
	// them: no write at all.
	Delivery piped = SpawnToDrainedPipe({.args = args, .wrapper = counted});
	EXPECT_EQ(piped.outcome.err, "");
	EXPECT_EQ(piped.outcome.status, 0);
	EXPECT_TRUE(piped.sent == content) << "sent " << piped.sent.size() << " bytes";
	EXPECT_EQ(CallsToFive(ReadFile(trace)), !PLOVARIK_LINUX ? 1 : 0);
	EXPECT_EQ(CallsToFive(ReadFile(trace), "vmsplice") > 0, PLOVARIK_LINUX != 0);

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
		EXPECT_EQ(CallsToFive(ReadFile(trace)), 1);
		EXPECT_EQ(CallsToFive(ReadFile(trace), "vmsplice"), 0);
	}
	EXPECT_TRUE(ReadFile(dir.path("positioned")) == "0123" + content);
	EXPECT_TRUE(ReadFile(dir.path("appended")) == "first\n" + content);
}

TEST(FileSnapshot, ChangesDuringASlowWriteAreNotSent)
{
	struct ChangeCase {
		const char* what;
		std::function<void(const std::string&)> change;
	};
	const ChangeCase cases[] = {
	        // What an editor or the shell's '>' does when it saves.
	        {"saved anew with other bytes",
	         [](const std::string& path) { WriteFile(path, std::string(kLarge, 'N')); }},
	        {"cut to nothing",
	         [](const std::string& path) { EXPECT_EQ(truncate(path.c_str(), 0), 0); }},
	        {"cut inside a page",
	         [](const std::string& path) { EXPECT_EQ(truncate(path.c_str(), 5000), 0); }},
	};
	for (const ChangeCase& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		const std::string input = dir.path("input");
		const std::string content = PatternBytes(kLarge);
		WriteFile(input, content);
		PipeEnds pipe = MakePipe();
		Running child = Start({.args = {"5", FileArgument(input)},
		                       .descriptors = {{pipe.write.get(), 5}}});
		pipe.write.reset();
		// The first byte arrives once the write is under way; the pipe,
		// 64 KiB, then makes the write wait for room while the file changes.
		char first = 0;
		ASSERT_EQ(read(pipe.read.get(), &first, 1), 1);
		c.change(input);
		const std::string sent = first + ReadToEnd(pipe.read.get());
		Outcome run = Finish(child);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0);
		EXPECT_TRUE(sent == content) << "sent " << sent.size() << " bytes";
	}
}

TEST(FileSnapshot, FileAsItsOwnDestination)
{
	// Read and written through the same file. Named by its path, it is read
	// from its start, and written in place from the caller's position it
	// becomes what it held up to there and then all it held. Named as its
	// own descriptor, the read starts at the caller's position and moves it
	// to the end, so it becomes all it held and then its bytes from there.
	// Appended to, it doubles either way.
	struct SelfCase {
		int flags;
		off_t position;
		bool byDescriptor;
	};
	const SelfCase cases[] = {{O_RDWR, 0, false},         {O_RDWR, 1, false},
	                          {O_RDWR, 64 * 1024, false}, {O_WRONLY | O_APPEND, 0, false},
	                          {O_RDWR, 0, true},          {O_RDWR, 1, true},
	                          {O_RDWR, 64 * 1024, true},  {O_RDWR | O_APPEND, 0, true}};
	for (std::size_t size : {kSmall, kLarge}) {
		for (const SelfCase& c : cases) {
			SCOPED_TRACE(std::to_string(size) + " bytes, flags " +
			             std::to_string(c.flags) + ", at " +
			             std::to_string(c.position) +
			             (c.byDescriptor ? ", as /dev/fd/3" : ", by its path"));
			TempDir dir;
			const std::string content = PatternBytes(size);
			const std::string path = dir.path("self");
			WriteFile(path, content);
			Fd self(open(path.c_str(), c.flags | O_CLOEXEC));
			ASSERT_EQ(lseek(self.get(), c.position, SEEK_SET), c.position);
			const std::string name = c.byDescriptor ? "/dev/fd/3" : path;
			Outcome run = Spawn({.args = {"3", FileArgument(name)},
			                     .descriptors = {{self.get(), 3}}});
			EXPECT_EQ(run.err, "");
			EXPECT_EQ(run.status, 0);
			const auto at = static_cast<std::size_t>(c.position);
			std::string expected;
			if ((c.flags & O_APPEND) != 0)
				expected = content + content;
			else if (c.byDescriptor)
				expected = content + content.substr(at);
			else
				expected = content.substr(0, at) + content;
			EXPECT_TRUE(ReadFile(path) == expected) << "now " << ReadFile(path).size();
		}
	}
}

TEST(FileSnapshot, SparseFileInMemoryStaysSparse)
{
	// On tmpfs a hole costs nothing until something writes it; a send only
	// reads the file, so it must leave the holes as they were.
	const std::string shm = "/dev/shm";
	struct stat place = {};
	if (stat(shm.c_str(), &place) != 0 || !S_ISDIR(place.st_mode))
		GTEST_SKIP() << "no /dev/shm on this system";
	const std::string path = shm + "/plovarik-sparse-" + std::to_string(getpid());
	const off_t size = off_t{64} << 20;
	{
		Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
		ASSERT_GE(file.get(), 0);
		ASSERT_EQ(pwrite(file.get(), "head", 4, 0), 4);
		ASSERT_EQ(ftruncate(file.get(), size), 0);
	}
	struct stat before = {};
	ASSERT_EQ(stat(path.c_str(), &before), 0);
	Fd sink(open("/dev/null", O_WRONLY | O_CLOEXEC));
	Outcome run = Spawn({.args = {"5", FileArgument(path)}, .descriptors = {{sink.get(), 5}}});
	struct stat after = {};
	EXPECT_EQ(stat(path.c_str(), &after), 0);
	unlink(path.c_str());
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(after.st_blocks, before.st_blocks);
}

} // namespace
