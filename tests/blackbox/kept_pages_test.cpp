// A reader that keeps part of what it takes from a pipe (tee into a pipe of
// its own) keeps the pages that part came in, charged to the program's
// memory after it has exited: the man page's bound, measured by a memory
// cgroup that holds the program alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "descriptors.h"
#include "platform/posix/write.h"

namespace {

// A pipe the reader keeps its parts in: room for more of them than any case
// keeps, one pipe slot each; an unprivileged caller may grow a pipe so far.
constexpr int kKeptPipe = 1 << 20;
// What the cgroup is charged beyond the pages kept: the page tables and
// stack of a process that has gone and the shell that starts it, where the
// kernel gives them back later, and the charge it takes ahead in batches.
// Less than a huge page, which a page kept where none should be would cost.
constexpr std::uint64_t kSlack = std::uint64_t{3} << 19;
// Where the man page says a payload starts to be in huge pages, and theirs.
constexpr std::size_t kHugeFrom = std::size_t{1} << 20;
constexpr std::size_t kHuge = std::size_t{2} << 20;

// A memory cgroup of the test's own, version 1 or 2, removed with it; a
// fresh one for each case, which nothing else was charged to.
class MemoryGroup {
      public:
	explicit MemoryGroup(int number)
	{
		const std::string name = "/plovarik-kept-pages-" + std::to_string(getpid()) + "-" +
		                         std::to_string(number);
		if (Make("/sys/fs/cgroup/memory" + name, "memory.usage_in_bytes"))
			return;
		for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
			const std::string controllers =
			        ReadFile(std::string(root) + "/cgroup.controllers");
			if (controllers.find("memory") == std::string::npos)
				continue;
			// The parent hands the controller to its children.
			WriteFile(std::string(root) + "/cgroup.subtree_control", "+memory");
			if (Make(root + name, "memory.current"))
				return;
		}
	}
	MemoryGroup(const MemoryGroup&) = delete;
	MemoryGroup& operator=(const MemoryGroup&) = delete;
	~MemoryGroup()
	{
		if (!path_.empty())
			rmdir(path_.c_str());
	}

	bool made() const
	{
		return !path_.empty();
	}
	// A shell that moves itself into the group and runs the program there.
	std::vector<std::string> wrapper() const
	{
		return {"/bin/sh", "-c",
		        "echo $$ > '" + path_ + "/cgroup.procs' && exec \"$0\" \"$@\""};
	}
	std::uint64_t charged() const
	{
		return std::stoull(ReadFile(path_ + "/" + usage_));
	}

      private:
	bool Make(const std::string& path, const char* usage)
	{
		if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
			return false;
		struct stat status = {};
		if (stat((path + "/" + usage).c_str(), &status) != 0) {
			rmdir(path.c_str());
			return false;
		}
		path_ = path;
		usage_ = usage;
		return true;
	}

	std::string path_;
	std::string usage_;
};

// Reads the pipe to its end, teeing its first byte, and then one byte of
// every `every`, into kept before reading on; returns what it read and sets
// *parts to the count kept.
std::string ReadKeepingParts(int from, int kept, std::size_t every, std::size_t* parts)
{
	std::string got;
	std::size_t next = 0;
	char chunk[1 << 16];
	*parts = 0;
	for (;;) {
		if (got.size() == next) {
			if (tee(from, kept, 1, 0) == 1)
				++*parts;
			next += every;
		}
		std::size_t want = std::min(next - got.size(), sizeof chunk);
		ssize_t n = read(from, chunk, want);
		if (n <= 0)
			return got;
		got.append(chunk, static_cast<std::size_t>(n));
	}
}

TEST(KeptPages, AReaderThatKeepsPartOfEachPageKeepsNoMoreThanThosePages)
{
	const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
	struct KeptCase {
		const char* what;
		std::size_t size;
		std::size_t every;
		std::uint64_t keptPage; // what one part kept costs at most
	};
	// Below 1 MiB a block is in pages of the system's size, and a part kept
	// keeps its page; from there on in huge pages, each kept whole.
	const KeptCase cases[] = {
	        {"below huge pages", kHugeFrom - 1, 40000, page},
	        {"in huge pages", 4 * kHuge + 4321, kHuge, kHuge},
	};
	int number = 0;
	for (const KeptCase& c : cases) {
		SCOPED_TRACE(c.what);
		MemoryGroup group(++number);
		if (!group.made())
			GTEST_SKIP()
			        << "no memory cgroup can be made here: that takes root and the "
			           "memory controller";
		ASSERT_GE(c.size, kSmallestPagedWrite);
		TempDir dir;
		const std::string content = PatternBytes(c.size, 7);
		WriteFile(dir.path("input"), content);
		int ends[2] = {-1, -1};
		ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
		PipeEnds destination = {Fd(ends[0]), Fd(ends[1])};
		ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
		PipeEnds kept = {Fd(ends[0]), Fd(ends[1])};
		ASSERT_EQ(fcntl(kept.write.get(), F_SETPIPE_SZ, kKeptPipe), kKeptPipe);

		std::string sent;
		std::size_t parts = 0;
		std::thread reader([&] {
			sent = ReadKeepingParts(destination.read.get(), kept.write.get(), c.every,
			                        &parts);
		});
		Outcome run = Spawn({.args = {"5", FileArgument(dir.path("input"))},
		                     .descriptors = {{destination.write.get(), 5}},
		                     .wrapper = group.wrapper()});
		destination.write.reset();
		reader.join();
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0);
		EXPECT_TRUE(sent == content) << "sent " << sent.size() << " bytes";
		ASSERT_EQ(parts, (c.size + c.every - 1) / c.every);

		// The program has gone; what it is charged now is what the reader
		// kept, each part's page whole.
		const std::uint64_t left = group.charged();
		EXPECT_LE(left, parts * c.keptPage + kSlack) << parts << " parts kept";
		// Each part the reader kept is there to be read: the measure saw the
		// pages a kept part holds (by pages or copied, a page a part).
		EXPECT_GE(left, parts * page);
		kept.write.reset();
		kept.read.reset();
		EXPECT_TRUE(Await([&] { return group.charged() <= kSlack; }))
		        << group.charged() << " bytes charged once the reader let go";
	}
}

} // namespace
