// File mode at the limits of memory and size. These need gigabytes of
// address space, or a limit on it, so they run apart from the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "descriptors.h"

namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr std::uint64_t kMiB = 1ULL << 20;

// A 32-bit process cannot hold a payload of gigabytes: where a 64-bit one
// sends it, it reports the memory it could not have.
constexpr bool kAddressSpaceIs32Bits = sizeof(void*) == 4;
const char kNoMemory[] = "Not enough memory for transmit buffer.\n";

// What a case needs beyond the payload it makes plovarik hold: the test's
// own pieces, the pipes, and room for the rest of the system.
constexpr std::uint64_t kMemoryBeyondPayload = 256 * kMiB;

// The memory the system can give without swapping, by its own estimate
// (MemAvailable); UINT64_MAX where it does not say.
std::uint64_t AvailableMemory()
{
	std::FILE* info = std::fopen("/proc/meminfo", "r");
	if (info == nullptr)
		return UINT64_MAX;
	std::uint64_t available = UINT64_MAX;
	char line[256];
	unsigned long long kib = 0;
	while (std::fgets(line, sizeof line, info) != nullptr) {
		if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
			available = kib * 1024;
			break;
		}
	}
	std::fclose(info);
	return available;
}

// Why a case whose plovarik holds payload bytes at once cannot run here, or
// "" where it can: with less memory free the system would swap for minutes
// or its OOM killer end the run, which says nothing about plovarik.
std::string MemoryShortfall(std::uint64_t payload)
{
	const std::uint64_t needed = payload + kMemoryBeyondPayload;
	const std::uint64_t available = AvailableMemory();
	if (available >= needed)
		return "";
	return "needs " + std::to_string(needed / kMiB) + " MiB of free memory (its payload and " +
	       std::to_string(kMemoryBeyondPayload / kMiB) + " MiB more), and this machine has " +
	       std::to_string(available / kMiB) + " MiB available";
}

void MakeSparseFile(const std::string& path, std::uint64_t size)
{
	Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
	ASSERT_GE(file.get(), 0);
	ASSERT_EQ(ftruncate(file.get(), static_cast<off_t>(size)), 0);
}

TEST(FileBigMemory, AllocationFailureIsReported)
{
	if (UnderEmulation())
		GTEST_SKIP() << "qemu-user ignores RLIMIT_AS and cannot start under a small one";
	// A regular file of 1 GiB and a stream that never ends, each larger than
	// the address space the child may have.
	TempDir dir;
	MakeSparseFile(dir.path("large"), kGiB);
	for (const std::string& name : {dir.path("large"), std::string("/dev/zero")}) {
		SCOPED_TRACE(name);
		Delivery run = SpawnToPipe(
		        {.args = {"5", FileArgument(name)}, .addressSpaceLimit = 256 * kMiB});
		EXPECT_EQ(run.outcome.err, kNoMemory);
		EXPECT_EQ(run.outcome.status, 3);
		EXPECT_EQ(run.sent, "");
	}
}

TEST(FileBigMemory, LargestFileUnderASmallerLimitIsAMemoryFailure)
{
	if (UnderEmulation())
		GTEST_SKIP() << "qemu-user ignores RLIMIT_AS and cannot start under a small one";
	// 4 GiB - 1 fits a payload's size; what it lacks is memory.
	TempDir dir;
	MakeSparseFile(dir.path("largest"), 4 * kGiB - 1);
	Delivery run = SpawnToPipe({.args = {"5", FileArgument(dir.path("largest"))},
	                            .addressSpaceLimit = 256 * kMiB});
	EXPECT_EQ(run.outcome.err, kNoMemory);
	EXPECT_EQ(run.outcome.status, 3);
	EXPECT_EQ(run.sent, "");
}

TEST(FileBigMemory, MemoryMessageWithoutAReaderChangesNoStatus)
{
	if (UnderEmulation())
		GTEST_SKIP() << "qemu-user ignores RLIMIT_AS and cannot start under a small one";
	Outcome run =
	        SpawnWithoutReaders({.args = {"5", "@/dev/zero"}, .addressSpaceLimit = 64 * kMiB});
	EXPECT_EQ(run.status, 3);
}

TEST(FileBigMemory, HundredMebibytesArriveExactly)
{
	TempDir dir;
	const std::string content = PatternBytes(100 * kMiB);
	WriteFile(dir.path("input"), content);
	Fd destination(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
	Outcome run = Spawn({.args = {"5", FileArgument(dir.path("input"))},
	                     .descriptors = {{destination.get(), 5}}});
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	EXPECT_TRUE(ReadFile(dir.path("sent")) == content);
}

TEST(FileBigMemory, FileAboveThePerCallCapIsSentWhole)
{
	if (std::string why = MemoryShortfall(5 * kGiB / 2); !why.empty())
		GTEST_SKIP() << why;
	// 2.5 GiB: the kernel moves at most 2 GiB - 4 KiB per read or write call.
	TempDir dir;
	MakeSparseFile(dir.path("large"), 5 * kGiB / 2);
	Fd sink(open("/dev/null", O_WRONLY | O_CLOEXEC));
	Outcome run = Spawn(
	        {.args = {"5", FileArgument(dir.path("large"))}, .descriptors = {{sink.get(), 5}}});
	EXPECT_EQ(run.out, "");
	// A 32-bit process reads it into memory where its address space has
	// room, and reports the memory it lacks where not.
	if (kAddressSpaceIs32Bits && run.status == 3) {
		EXPECT_EQ(run.err, kNoMemory);
		return;
	}
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
}

// Sends a stream of size bytes through a pipe, made and checked piece by
// piece where the bytes belong, so that nothing lost, sent twice or out of
// place goes unseen.
void ExpectStreamArrivesWhole(std::uint64_t size)
{
	PipeEnds input = MakePipe(), output = MakePipe();
	std::thread feeder([&] {
		std::string piece(kMiB + 4099, '\0');
		for (std::uint64_t fed = 0; fed < size;) {
			std::size_t now = static_cast<std::size_t>(
			        std::min<std::uint64_t>(piece.size(), size - fed));
			FillPattern(piece.data(), now, fed);
			if (write(input.write.get(), piece.data(), now) !=
			    static_cast<ssize_t>(now))
				break;
			fed += now;
		}
		input.write.reset();
	});
	std::uint64_t arrived = 0;
	std::uint64_t firstWrong = UINT64_MAX;
	std::thread reader([&] {
		std::string chunk(256 * 1024, '\0');
		std::string expected(chunk.size(), '\0');
		for (;;) {
			ssize_t got = read(output.read.get(), chunk.data(), chunk.size());
			if (got <= 0)
				break;
			std::size_t count = static_cast<std::size_t>(got);
			FillPattern(expected.data(), count, arrived);
			if (firstWrong == UINT64_MAX &&
			    std::memcmp(chunk.data(), expected.data(), count) != 0)
				firstWrong = arrived;
			arrived += count;
		}
	});
	Outcome run = Spawn({.args = {"5", "@/dev/stdin"},
	                     .descriptors = {{input.read.get(), 0}, {output.write.get(), 5}}});
	input.read.reset();
	output.write.reset();
	feeder.join();
	reader.join();
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(arrived, size);
	EXPECT_EQ(firstWrong, UINT64_MAX) << "wrong from the read of byte " << firstWrong << " on";
}

// Whether this process could map bytes of address space in one range, as
// a block that holds them needs; the child, under the same emulator and
// ABI, has no more.
bool AddressSpaceHoldsOneRange(std::uint64_t bytes)
{
	void* range = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_NONE,
	                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (range == MAP_FAILED)
		return false;
	munmap(range, static_cast<std::size_t>(bytes));
	return true;
}

TEST(FileBigMemory, StreamOfOneAndAHalfGibibytesArrivesWhole)
{
	if (std::string why = MemoryShortfall(3 * kGiB / 2); !why.empty())
		GTEST_SKIP() << why;
	// More than a 32-bit process can double its block to: the block grows
	// by smaller steps into the address space there is.
	const std::uint64_t size = 3 * kGiB / 2;
	if (kAddressSpaceIs32Bits && !AddressSpaceHoldsOneRange(size))
		GTEST_SKIP() << "the stream needs 1.5 GiB of address space in one piece, more than "
		                "this 32-bit process has (32-bit MIPS has 2 GiB in all)";
	ExpectStreamArrivesWhole(size);
}

TEST(FileBigMemory, StreamPastTwoGibibytesArrivesWholeIn32Bits)
{
	if (!kAddressSpaceIs32Bits || UnderEmulation())
		GTEST_SKIP() << "for 32-bit builds run natively: only a 32-bit build grows a "
		                "stream's buffer past 2 GiB within the addresses it set aside, and "
		                "under qemu-user a 32-bit program gets only part of its 4 GiB of "
		                "addresses, too little for this stream";
	constexpr std::uint64_t kSize = 2362232012ULL;
	if (std::string why = MemoryShortfall(kSize); !why.empty())
		GTEST_SKIP() << why;
	// Past 2 GiB a 32-bit block can no longer double: it grows within the
	// range it reserved, by what it did not use yet.
	ExpectStreamArrivesWhole(kSize);
}

TEST(FileBigMemory, StreamBeyondOneBufferIsRefusedUnsent)
{
	if (std::string why = MemoryShortfall(4 * kGiB); !why.empty())
		GTEST_SKIP() << why;
	// /dev/zero fills the largest buffer, 4 GiB - 1 bytes, and has more; a
	// 32-bit process runs out of address space before.
	Delivery run = SpawnToPipe({.args = {"5", "@/dev/zero"}});
	EXPECT_EQ(run.outcome.err,
	          kAddressSpaceIs32Bits ? kNoMemory : SizeError("/dev/zero", EOVERFLOW));
	EXPECT_EQ(run.outcome.status, kAddressSpaceIs32Bits ? 3 : EOVERFLOW);
	EXPECT_EQ(run.sent, "");
}

TEST(FileBigMemory, PositionedFileNeedsMemoryForItsRestOnly)
{
	// 5 bytes before the end of files too large for the memory the child
	// has: a 32-bit address space, or a limit.
	struct PositionCase {
		std::uint64_t size;
		std::uint64_t addressSpaceLimit;
	};
	const PositionCase cases[] = {{3 * kGiB, 0}, {kGiB, 256 * kMiB}};
	for (const PositionCase& c : cases) {
		SCOPED_TRACE(std::to_string(c.size) + " bytes");
		if (c.addressSpaceLimit != 0 && UnderEmulation())
			continue; // qemu-user ignores RLIMIT_AS
		TempDir dir;
		MakeSparseFile(dir.path("input"), c.size);
		Fd input(open(dir.path("input").c_str(), O_RDWR | O_CLOEXEC));
		const off_t end = static_cast<off_t>(c.size);
		ASSERT_EQ(pwrite(input.get(), "tail!", 5, end - 5), 5);
		ASSERT_EQ(lseek(input.get(), end - 5, SEEK_SET), end - 5);
		Delivery run = SpawnToPipe({.args = {"5", "@/dev/stdin"},
		                            .descriptors = {{input.get(), 0}},
		                            .addressSpaceLimit = c.addressSpaceLimit});
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
		EXPECT_EQ(run.sent, "tail!");
	}
}

// Runs plovarik on the file into /dev/null.
Outcome SendToNull(const std::string& file, std::uint64_t addressSpaceLimit = 0)
{
	Fd sink(open("/dev/null", O_WRONLY | O_CLOEXEC));
	return Spawn({.args = {"5", FileArgument(file)},
	              .descriptors = {{sink.get(), 5}},
	              .addressSpaceLimit = addressSpaceLimit});
}

TEST(FileBigMemory, PeakOfAFileIsItsSizeAtPowersOfTwo)
{
	if (RunsWrapped())
		GTEST_SKIP() << "the resident set would be the wrapper's or the emulator's";
	TempDir dir;
	WriteFile(dir.path("byte"), "x");
	Outcome start = SendToNull(dir.path("byte"));
	ASSERT_EQ(start.status, 0);
	for (std::uint64_t size : {2 * kMiB, 4 * kMiB, 16 * kMiB}) {
		SCOPED_TRACE(std::to_string(size) + " bytes");
		WriteFile(dir.path("input"), PatternBytes(size));
		Outcome run = SendToNull(dir.path("input"));
		EXPECT_EQ(run.status, 0);
		// The data and what the program takes to start, within less than
		// a huge page: no page of the block's own bookkeeping beyond it.
		EXPECT_LT(run.peakResidentKiB,
		          start.peakResidentKiB + static_cast<long>(size / 1024) + 1024);
	}
}

TEST(FileBigMemory, PeakOfAStreamIsItsData)
{
	if (std::string why = MemoryShortfall(768 * kMiB); !why.empty())
		GTEST_SKIP() << why;
	if (RunsWrapped())
		GTEST_SKIP() << "the resident set would be the wrapper's or the emulator's";
	if (!PLOVARIK_LINUX)
		GTEST_SKIP() << "the portable paths have no remapping: a block grows by a copy";
	// A stream's block grows by doubling; each growth must keep what it
	// holds in place, not have the old and the new block resident at once.
	constexpr std::size_t kSize = 768 * kMiB;
	TempDir dir;
	WriteFile(dir.path("byte"), "x");
	Outcome start = SendToNull(dir.path("byte"));
	ASSERT_EQ(start.status, 0);
	PipeEnds input = MakePipe();
	std::thread feeder([&] {
		std::string piece(4 * kMiB, '\0');
		for (std::size_t fed = 0; fed < kSize; fed += piece.size()) {
			FillPattern(piece.data(), piece.size(), fed);
			if (write(input.write.get(), piece.data(), piece.size()) !=
			    static_cast<ssize_t>(piece.size()))
				break;
		}
		input.write.reset();
	});
	Fd sink(open("/dev/null", O_WRONLY | O_CLOEXEC));
	Outcome run = Spawn({.args = {"5", "@/dev/stdin"},
	                     .descriptors = {{input.read.get(), 0}, {sink.get(), 5}}});
	input.read.reset();
	feeder.join();
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	// The data and what the program takes to start, and less than a
	// sixteenth more; a copy at the last growth would add 512 MiB.
	EXPECT_LT(run.peakResidentKiB,
	          start.peakResidentKiB + static_cast<long>(kSize / 1024 + kSize / 1024 / 16))
	        << "KiB at start-up: " << start.peakResidentKiB;
}

// The least address-space limit, to 4 KiB, under which sends(limit) holds;
// it must hold at 256 MiB.
std::uint64_t LeastLimit(const std::function<bool(std::uint64_t)>& sends)
{
	std::uint64_t fails = kMiB, holds = 256 * kMiB;
	EXPECT_TRUE(sends(holds));
	while (holds - fails > 4096) {
		std::uint64_t middle = (fails + holds) / 2 / 4096 * 4096;
		(sends(middle) ? holds : fails) = middle;
	}
	return holds;
}

TEST(FileBigMemory, PowerOfTwoNeedsNoMoreAddressSpaceThanShorterFile)
{
	if (UnderEmulation())
		GTEST_SKIP() << "qemu-user ignores RLIMIT_AS and cannot start under a small one";
	TempDir dir;
	WriteFile(dir.path("shorter"), PatternBytes(2 * kMiB - 32));
	WriteFile(dir.path("exact"), PatternBytes(2 * kMiB));
	std::uint64_t least = LeastLimit([&](std::uint64_t limit) {
		return SendToNull(dir.path("shorter"), limit).status == 0;
	});
	Outcome run = SendToNull(dir.path("exact"), least);
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
}

TEST(FileBigMemory, OneBytePastAHugePageNeedsOnlyItsPage)
{
	if (UnderEmulation())
		GTEST_SKIP() << "qemu-user ignores RLIMIT_AS and cannot start under a small one";
	// From 1 MiB on a block takes whole huge pages where it can; where the
	// address space has no room for them, it takes the pages its size needs.
	// So 2 MiB + 1 byte needs a page more than 2 MiB, not a huge page more.
	TempDir dir;
	WriteFile(dir.path("exact"), PatternBytes(2 * kMiB));
	WriteFile(dir.path("past"), PatternBytes(2 * kMiB + 1));
	for (bool stream : {false, true}) {
		SCOPED_TRACE(stream ? "through a pipe" : "a file");
		// There a block grows by a copy: the old and the new are held at once.
		if (stream && !PLOVARIK_LINUX)
			continue;
		auto send = [&](const std::string& name, std::uint64_t limit) {
			std::string input = stream ? ReadFile(dir.path(name)) : "";
			Fd sink(open("/dev/null", O_WRONLY | O_CLOEXEC));
			return Spawn({.args = {"5", stream ? "@/dev/stdin"
			                                   : FileArgument(dir.path(name))},
			              .descriptors = {{sink.get(), 5}},
			              .input = input,
			              .addressSpaceLimit = limit});
		};
		std::uint64_t least = LeastLimit(
		        [&](std::uint64_t limit) { return send("exact", limit).status == 0; });
		// A page, and the 4 KiB the search leaves open.
		Outcome run = send("past", least + 8192);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0);
	}
}

TEST(FileBigMemory, FileOfNoWholeHugePagesNeedsOnlyItsOwnPages)
{
	if (UnderEmulation())
		GTEST_SKIP() << "qemu-user ignores RLIMIT_AS and cannot start under a small one";
	// 3 MiB takes two huge pages where the address space has room for
	// them; where it has room for its own pages only, it is sent all the
	// same. The program's own needs are those of a one-byte file.
	TempDir dir;
	WriteFile(dir.path("byte"), "x");
	WriteFile(dir.path("file"), PatternBytes(3 * kMiB));
	std::uint64_t least = LeastLimit([&](std::uint64_t limit) {
		return SendToNull(dir.path("byte"), limit).status == 0;
	});
	// Its pages and a margin well under the mebibyte more that whole huge
	// pages take: what else the two runs need differs by tens of KiB
	// between builds (80 KiB more for the larger file with clang++).
	Outcome run = SendToNull(dir.path("file"), least + 3 * kMiB + 512 * 1024);
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
}

TEST(FileBigMemory, DirectReadThatCannotHaveItsBufferIsAMemoryFailure)
{
	if (UnderEmulation())
		GTEST_SKIP() << "qemu-user ignores RLIMIT_AS and cannot start under a small one";
	if (!PLOVARIK_LINUX)
		GTEST_SKIP() << "direct I/O is Linux's own";
	// A direct read from a position off its blocks goes through a buffer of
	// its own, beyond the payload's block: under limits from where the
	// plain read just fits to well past the buffer's size, every run sends
	// the file or says it lacks memory, never a read error.
	TempDir dir;
	const std::string content = PatternBytes(8 * kMiB);
	WriteFile(dir.path("input"), content);
	auto send = [&](int flags, std::uint64_t limit) {
		Fd input(open(dir.path("input").c_str(), O_RDONLY | O_CLOEXEC | flags));
		EXPECT_EQ(lseek(input.get(), 5, SEEK_SET), 5);
		return SpawnToFile({.args = {"5", "@/dev/stdin"},
		                    .descriptors = {{input.get(), 0}},
		                    .addressSpaceLimit = limit});
	};
	{
		Fd probe(open(dir.path("input").c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
		if (probe.get() < 0)
			GTEST_SKIP() << "the file system of the test's directory has no direct I/O";
	}
	std::uint64_t least =
	        LeastLimit([&](std::uint64_t limit) { return send(0, limit).outcome.status != 3; });
	bool failed = false, sent = false;
	for (std::uint64_t limit = least; limit <= least + 2 * kMiB; limit += 256 * 1024) {
		SCOPED_TRACE(std::to_string(limit / 1024) + " KiB");
		Delivery run = send(O_DIRECT, limit);
		if (run.outcome.status == 3) {
			EXPECT_EQ(run.outcome.err, kNoMemory);
			failed = true;
		} else {
			EXPECT_EQ(run.outcome.err, "");
			EXPECT_EQ(run.outcome.status, 0);
			EXPECT_TRUE(run.sent == content.substr(5));
			sent = true;
		}
	}
	// The sweep met both sides of the buffer.
	EXPECT_TRUE(failed);
	EXPECT_TRUE(sent);
}

TEST(FileBigMemory, MessagesThatExactlyFillTheBlockAreSentWhereItCannotGrow)
{
	if (UnderEmulation())
		GTEST_SKIP() << "qemu-user ignores RLIMIT_AS and cannot start under a small one";
	// Datagrams of 40,000 and 25,536 bytes fill a stream's first block of
	// 64 KiB, the second the very room left. Under the least limit under
	// which one byte is sent, which leaves the block no room to grow, they
	// are sent too: neither needs more room than there is.
	auto run = [](const std::vector<std::string>& messages, std::uint64_t limit) {
		int ends[2] = {-1, -1};
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
		Fd reader(ends[0]), writer(ends[1]);
		int buffer = 1 << 20;
		setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
		for (const std::string& message : messages) {
			EXPECT_EQ(send(writer.get(), message.data(), message.size(), 0),
			          static_cast<ssize_t>(message.size()));
		}
		EXPECT_EQ(send(writer.get(), "", 0, 0), 0);
		return SpawnToFile({.args = {"5", "@/dev/stdin"},
		                    .descriptors = {{reader.get(), 0}},
		                    .addressSpaceLimit = limit});
	};
	std::uint64_t least = LeastLimit(
	        [&](std::uint64_t limit) { return run({"x"}, limit).outcome.status == 0; });
	const std::vector<std::string> filling = {PatternBytes(40000), PatternBytes(25536, 40000)};
	Delivery filled = run(filling, least);
	EXPECT_EQ(filled.outcome.err, "");
	EXPECT_EQ(filled.outcome.status, 0);
	EXPECT_TRUE(filled.sent == filling[0] + filling[1]) << filled.sent.size() << " bytes";
}

} // namespace
