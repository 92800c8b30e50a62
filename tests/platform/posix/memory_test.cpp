// The POSIX payload blocks start on a page and keep what they hold as they
// grow and shrink, from small mappings into large ones and back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "pattern.h"
#include "platform/platform.h"
#include "platform/posix/memory.h"

namespace {

char ByteAt(std::size_t i)
{
	char byte = 0;
	FillPattern(&byte, 1, i);
	return byte;
}

TEST(PosixMemory, BlockKeepsItsBytesThroughEveryResize)
{
	void* block = nullptr;
	std::uint32_t size = 64 * 1024;
	ASSERT_EQ(DosAllocMem(&block, size), 0U);
	std::uint32_t filled = 0;
	// Up past the size from which a block is a mapping, then down again.
	for (std::uint32_t next : {size * 2, size * 16, size * 64, size * 128, size * 8, size}) {
		SCOPED_TRACE(next);
		for (; filled < size; ++filled)
			static_cast<char*>(block)[filled] = ByteAt(filled);
		ASSERT_EQ(DosReallocMem(&block, next), 0U);
		std::uint32_t kept = std::min(size, next);
		for (std::uint32_t i = 0; i < kept; ++i)
			ASSERT_EQ(static_cast<char*>(block)[i], ByteAt(i)) << "byte " << i;
		filled = kept;
		size = next;
	}
	EXPECT_EQ(DosFreeMem(block), 0U);
}

TEST(PosixMemory, EveryBlockStartsOnAPage)
{
#if PLOVARIK_GUARD_BLOCKS
	GTEST_SKIP() << "a guarded build ends every block on a page instead";
#endif
	// Direct I/O reads only into page-aligned memory, which is what the
	// system's own allocation gives. A block of 1 MiB on starts on a huge
	// page, the system's room for one, as it is made and as it grows from a
	// small one (on 32 bits into the range it holds to grow); a large block
	// remapped goes where the system puts it.
	for (std::uint32_t size :
	     {1U, 4096U, 100000U, (1U << 20) / 3, (1U << 20) / 3 + 1, 1U << 21, (1U << 22) + 5}) {
		SCOPED_TRACE(size);
		void* block = nullptr;
		ASSERT_EQ(DosAllocMem(&block, size), 0U);
		auto start = reinterpret_cast<std::uintptr_t>(block);
		EXPECT_EQ(start % (size < kSmallestHugeBlock ? 4096 : kHugePage), 0U);
		ASSERT_EQ(DosReallocMem(&block, size * 3), 0U);
		start = reinterpret_cast<std::uintptr_t>(block);
		bool becameLarge = size < kSmallestHugeBlock && size * 3 >= kSmallestHugeBlock;
		EXPECT_EQ(start % (becameLarge ? kHugePage : 4096), 0U);
		EXPECT_EQ(DosFreeMem(block), 0U);
	}
}

// The system's page.
std::size_t Page()
{
	return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Whether the page of each byte of [start, start + length) is mapped,
// accessible or not, or not one of them is.
bool PagesMapped(const char* start, std::size_t length, bool mapped)
{
	std::size_t into = reinterpret_cast<std::uintptr_t>(start) % Page();
	char* first = const_cast<char*>(start) - into;
	unsigned char resident = 0;
	for (std::size_t at = 0; at < into + length; at += Page()) {
		bool found = mincore(first + at, 1, &resident) == 0;
		if (found != mapped || (!found && errno != ENOMEM))
			return false;
	}
	return true;
}

bool Unmapped(const char* start, std::size_t length)
{
	return PagesMapped(start, length, false);
}

bool Mapped(const char* start, std::size_t length)
{
	return PagesMapped(start, length, true);
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Where large blocks take whole huge pages: on Linux, but for the portable
// paths and the guarded build.
constexpr bool kWholeHugePages = kHugePageLayout == HugePageLayout::kWholePages;

std::size_t RoundUp(std::size_t length, std::size_t unit)
{
	return (length + unit - 1) / unit * unit;
}

// A free range [start, end) between two mappings of the test's own, ending
// offset bytes past a huge page, and the place in it where the next mapping
// of bytes bytes the process asks for goes: every free range above it that
// would take such a mapping first is filled for as long as the hole lives.
// The range holds a huge page more than the mapping, as a system that aligns
// large mappings by itself needs. Where the system's choice of address
// cannot be foreseen so (an emulator's, valgrind's), mapping is null.
struct Hole {
	static constexpr int kReserve = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
	static constexpr std::size_t kMostFillers = 64;

	std::size_t bytes;
	std::size_t span = 0;
	char* fences = nullptr;
	char* start = nullptr;
	char* end = nullptr;
	char* mapping = nullptr;
	char* filler[kMostFillers] = {};
	std::size_t fillers = 0;

	Hole(std::size_t size, std::size_t offset) : bytes(size)
	{
		span = bytes + 5 * kHugePage;
		void* range = mmap(nullptr, span, PROT_NONE, kReserve, -1, 0);
		if (range == MAP_FAILED)
			return;
		fences = static_cast<char*>(range);
		auto base = reinterpret_cast<std::uintptr_t>(fences);
		start = fences + kHugePage + (kHugePage - base % kHugePage) % kHugePage + offset;
		end = start + kHugePage + bytes;
		if (munmap(start, static_cast<std::size_t>(end - start)) != 0)
			return;
		for (; fillers < kMostFillers; ++fillers) {
			void* next = mmap(nullptr, bytes, PROT_NONE, kReserve, -1, 0);
			if (next == MAP_FAILED)
				return;
			char* at = static_cast<char*>(next);
			if (at >= start && at + bytes <= end) {
				munmap(next, bytes);
				mapping = at;
				return;
			}
			filler[fillers] = at;
		}
	}
	~Hole()
	{
		for (std::size_t i = 0; i < fillers; ++i)
			munmap(filler[i], bytes);
		if (fences != nullptr)
			munmap(fences, span);
	}
};

TEST(PosixMemory, LargeBlockTakesWholeHugePagesAndGivesBackTheRest)
{
#if PLOVARIK_GUARD_BLOCKS
	GTEST_SKIP() << "a guarded build maps every block plainly";
#endif
	// A block of 1 MiB on maps its length and a huge page more, here into a
	// hole the test left between two mappings of its own: the block starts
	// on the first huge page of that mapping, and exactly what it does not
	// use is given back, no page of either neighbour. Where large blocks
	// take whole huge pages, a size of whole ones takes exactly those.
	const std::size_t page = Page();
	struct PlacementCase {
		std::size_t size;
		std::size_t offset; // of the hole's end, from a huge page
	};
	const PlacementCase cases[] = {{kMiB, 0},
	                               {kMiB, page},
	                               {kHugePage, 0},
	                               {2 * kHugePage, page},
	                               {kHugePage + 1, kHugePage / 2},
	                               {3 * kMiB + 5, kHugePage - page},
	                               {3 * kMiB + 7, 0}};
	for (const PlacementCase& c : cases) {
		SCOPED_TRACE(std::to_string(c.size) + " bytes, the hole ending " +
		             std::to_string(c.offset) + " bytes past a huge page");
		std::size_t length = kWholeHugePages ? RoundUp(c.size, kHugePage) : c.size;
		std::size_t pages = RoundUp(length, page);
		Hole hole(pages + kHugePage, c.offset);
		if (hole.mapping == nullptr)
			GTEST_SKIP() << "this system's choice of address cannot be foreseen";
		void* allocated = nullptr;
		ASSERT_EQ(DosAllocMem(&allocated, static_cast<std::uint32_t>(c.size)), 0U);
		char* block = static_cast<char*>(allocated);
		auto at = reinterpret_cast<std::uintptr_t>(hole.mapping);
		EXPECT_EQ(block, hole.mapping + (RoundUp(at, kHugePage) - at));
		EXPECT_TRUE(Unmapped(hole.start, static_cast<std::size_t>(block - hole.start)));
		EXPECT_TRUE(Mapped(block, pages));
		EXPECT_TRUE(Unmapped(block + pages,
		                     static_cast<std::size_t>(hole.end - block) - pages));
		EXPECT_TRUE(Mapped(hole.start - page, page)) << "the mapping before the hole";
		EXPECT_TRUE(Mapped(hole.end, page)) << "the mapping after the hole";
		FillPattern(block, c.size, c.size);

		// Grown past the room the hole leaves, it moves, and nothing of its
		// old mapping stays, not even what lay beyond what it held.
		std::size_t grown = 4 * (pages + kHugePage);
		ASSERT_EQ(DosReallocMem(&allocated, static_cast<std::uint32_t>(grown)), 0U);
		char* moved = static_cast<char*>(allocated);
		ASSERT_NE(moved, block);
		EXPECT_EQ(std::string(moved, c.size), PatternBytes(c.size, c.size));
		EXPECT_TRUE(Unmapped(block, pages));
		EXPECT_TRUE(Mapped(moved, grown));
		EXPECT_TRUE(Mapped(hole.start - page, page)) << "the mapping before the hole";
		EXPECT_TRUE(Mapped(hole.end, page)) << "the mapping after the hole";
		EXPECT_EQ(DosFreeMem(moved), 0U);
		EXPECT_TRUE(Unmapped(moved, grown));
	}
}

TEST(PosixMemory, SizesTheAddressSpaceCannotHoldAreRefused)
{
	// With or without the huge page more: refused, never wrapped into a
	// small mapping that a block would then overrun.
	for (std::size_t length : {SIZE_MAX - kMiB, SIZE_MAX - kHugePage / 2, SIZE_MAX}) {
		SCOPED_TRACE(length);
		EXPECT_EQ(MapBlock(length), nullptr);
	}
}

TEST(PosixMemory, AGrownBlockFreedLeavesNoPageMapped)
{
	struct GrowthCase {
		std::uint32_t from;
		std::uint32_t to;
	};
	// Across the mebibyte where a block moves to huge pages, and within
	// them; on 32 bits into the range a growing block holds. Sizes of no
	// whole pages too: a guarded block starts within its first page.
	const GrowthCase cases[] = {{64 * 1024, 3U << 20},
	                            {3U << 20, 64U << 20},
	                            {2U << 20, 8U << 20},
	                            {10007, (3U << 20) + 5}};
	for (const GrowthCase& c : cases) {
		SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
		void* block = nullptr;
		ASSERT_EQ(DosAllocMem(&block, c.from), 0U);
		char* before = static_cast<char*>(block);
		std::memset(before, 1, c.from);
		ASSERT_EQ(DosReallocMem(&block, c.to), 0U);
		char* after = static_cast<char*>(block);
		after[c.to - 1] = 1;
		EXPECT_EQ(DosFreeMem(block), 0U);
		EXPECT_TRUE(Unmapped(after, c.to));
		if (before != after) {
			EXPECT_TRUE(Unmapped(before, c.from));
		}
	}
}

TEST(PosixMemory, BlocksComeAndGoForAsLongAsTheProgramAsks)
{
	// A record freed is a record for the next block: more cycles than
	// there are records, and two blocks held at once, each its own.
	for (int cycle = 0; cycle < 40; ++cycle) {
		SCOPED_TRACE(cycle);
		void* first = nullptr;
		void* second = nullptr;
		ASSERT_EQ(DosAllocMem(&first, 4096), 0U);
		ASSERT_EQ(DosAllocMem(&second, 3U << 20), 0U);
		ASSERT_NE(first, second);
		ASSERT_EQ(DosReallocMem(&second, 5U << 20), 0U);
		EXPECT_EQ(DosFreeMem(first), 0U);
		EXPECT_EQ(DosFreeMem(second), 0U);
	}
}

#if PLOVARIK_GUARD_BLOCKS
TEST(PosixMemoryDeathTest, TheGuardedBuildFaultsOneBytePastABlock)
{
	// The overrun tests of this build trust that a byte read or written
	// past a block ends the run; here that is seen, for a fresh block and a
	// grown one.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	for (bool grown : {false, true}) {
		SCOPED_TRACE(grown ? "grown" : "fresh");
		void* block = nullptr;
		std::uint32_t size = 10007;
		ASSERT_EQ(DosAllocMem(&block, size), 0U);
		if (grown) {
			size = (3U << 20) + 5;
			ASSERT_EQ(DosReallocMem(&block, size), 0U);
		}
		volatile char* bytes = static_cast<char*>(block);
		bytes[size - 1] = 1;
		EXPECT_EQ(bytes[size - 1], 1);
		EXPECT_DEATH(bytes[size] = 1, "");
		EXPECT_DEATH((void)bytes[size], "");
		EXPECT_EQ(DosFreeMem(block), 0U);
	}
}

TEST(PosixMemoryDeathTest, TheGuardedBuildStopsAtABlockItDoesNotKnow)
{
	// A block given back twice, or a pointer that never was a block, is
	// the caller's fault, which this build shows at once; a null block is
	// none.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EQ(DosFreeMem(nullptr), 0U);
	void* block = nullptr;
	ASSERT_EQ(DosAllocMem(&block, 10007), 0U);
	char* inside = static_cast<char*>(block) + 1;
	EXPECT_DEATH(DosFreeMem(inside), "");
	EXPECT_EQ(DosFreeMem(block), 0U);
	EXPECT_DEATH(DosFreeMem(block), "");
}
#endif

} // namespace
