// The POSIX payload blocks start on a page and keep what they hold as they
// grow and shrink, from small mappings into large ones and back.
#include <gtest/gtest.h>

#include <cerrno>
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

TEST(PosixMemory, LargeBlockMappedOffAHugePageIsTrimmedToOne)
{
#if defined(PLOVARIK_GUARD_BLOCKS)
	GTEST_SKIP() << "a guarded build maps every block plainly";
#endif
	// The system aligns a large mapping by itself where it can; asked near
	// an address a page past a huge page, it maps there, and the block is
	// cut out of that mapping on the next huge page, the rest given back.
	constexpr std::size_t kHugePage = std::size_t{2} << 20;
	constexpr std::size_t kLength = 2 * kHugePage;
	void* range = mmap(nullptr, kLength + 4 * kHugePage, PROT_NONE,
	                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	ASSERT_NE(range, MAP_FAILED);
	auto base = reinterpret_cast<std::uintptr_t>(range);
	const std::size_t page = Page();
	char* near = reinterpret_cast<char*>((base + kHugePage - 1) / kHugePage * kHugePage + page);
	ASSERT_EQ(munmap(range, kLength + 4 * kHugePage), 0);

	char* block = MapBlock(kLength, near);
	ASSERT_NE(block, nullptr);
	if (block < near || block > near + kHugePage)
		GTEST_SKIP() << "the system did not map near the address asked";
	EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0U);
	EXPECT_EQ(block, near - page + kHugePage);
	for (std::size_t i = 0; i < kLength; i += page)
		block[i] = ByteAt(i);
	block[kLength - 1] = ByteAt(kLength - 1);
	for (std::size_t i = 0; i < kLength; i += page)
		ASSERT_EQ(block[i], ByteAt(i)) << "byte " << i;
	// Before the block and after it, what was mapped beyond it is gone.
	EXPECT_TRUE(Unmapped(near, static_cast<std::size_t>(block - near)));
	EXPECT_TRUE(Unmapped(block + kLength, page));
	EXPECT_EQ(munmap(block, kLength), 0);
}

} // namespace
