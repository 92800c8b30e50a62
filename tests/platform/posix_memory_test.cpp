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
#include "platform/posix_mapping.h"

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
#if defined(PLOVARIK_GUARD_BLOCKS)
	GTEST_SKIP() << "a guarded build ends every block on a page instead";
#endif
	// Direct I/O reads only into page-aligned memory, which is what the
	// system's own allocation gives.
	for (std::uint32_t size : {1U, 4096U, 100000U, 1U << 21, (1U << 22) + 5}) {
		SCOPED_TRACE(size);
		void* block = nullptr;
		ASSERT_EQ(DosAllocMem(&block, size), 0U);
		EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 0U);
		ASSERT_EQ(DosReallocMem(&block, size * 3), 0U);
		EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 0U);
		EXPECT_EQ(DosFreeMem(block), 0U);
	}
}

// The system's page.
std::size_t Page()
{
	return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Whether no page of [start, start + length) is mapped.
bool Unmapped(const char* start, std::size_t length)
{
	unsigned char resident = 0;
	for (std::size_t at = 0; at < length; at += Page())
		if (mincore(const_cast<char*>(start) + at, 1, &resident) == 0 || errno != ENOMEM)
			return false;
	return true;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kHugePage = 2 * kMiB;

TEST(PosixMemory, LargeBlockIsCutOutOnAHugePageAndTheRestGivenBack)
{
#if defined(PLOVARIK_GUARD_BLOCKS)
	GTEST_SKIP() << "a guarded build maps every block plainly";
#endif
	// A range known to be free: asked near an address in it, the system
	// maps there, and the block is cut out of that mapping on the next huge
	// page, nothing mapped before it or past its last page.
	const std::size_t page = Page();
	struct TrimCase {
		std::size_t length;
		std::size_t offset; // of the address asked, from a huge page
	};
	const TrimCase cases[] = {
	        {kMiB, 0},         {kMiB, page},          {kHugePage, 0},
	        {kHugePage, page}, {2 * kHugePage, page}, {3 * kMiB + 5, kHugePage - page}};
	constexpr std::size_t kRange = 8 * kHugePage;
	for (const TrimCase& c : cases) {
		SCOPED_TRACE(std::to_string(c.length) + " bytes asked at " +
		             std::to_string(c.offset));
		void* range = mmap(nullptr, kRange, PROT_NONE,
		                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		ASSERT_NE(range, MAP_FAILED);
		char* first = static_cast<char*>(range);
		char* end = first + kRange;
		auto base = reinterpret_cast<std::uintptr_t>(range);
		char* aligned = first + ((kHugePage - base % kHugePage) % kHugePage);
		char* near = aligned + c.offset;
		ASSERT_EQ(munmap(range, kRange), 0);
		// Whether this system maps where it is asked at all.
		void* probe = mmap(near, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(probe, MAP_FAILED);
		ASSERT_EQ(munmap(probe, page), 0);
		if (probe != near)
			GTEST_SKIP() << "the system does not map where it is asked";

		char* block = MapBlock(c.length, near);
		ASSERT_NE(block, nullptr);
		EXPECT_EQ(block, c.offset == 0 ? near : aligned + kHugePage);
		std::size_t pages = (c.length + page - 1) / page * page;
		for (std::size_t i = 0; i < c.length; i += page)
			block[i] = ByteAt(i);
		block[c.length - 1] = ByteAt(c.length - 1);
		for (std::size_t i = 0; i < c.length; i += page)
			ASSERT_EQ(block[i], ByteAt(i)) << "byte " << i;
		EXPECT_TRUE(Unmapped(first, static_cast<std::size_t>(block - first)));
		EXPECT_TRUE(Unmapped(block + pages, static_cast<std::size_t>(end - block) - pages));
		EXPECT_EQ(munmap(block, c.length), 0);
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
	// them; on 32 bits into the range a growing block holds.
	const GrowthCase cases[] = {
	        {64 * 1024, 3U << 20}, {3U << 20, 64U << 20}, {2U << 20, 8U << 20}};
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
	// there are records, and two blocks held at once, as while one grows.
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

#if defined(PLOVARIK_GUARD_BLOCKS)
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
#endif

} // namespace
