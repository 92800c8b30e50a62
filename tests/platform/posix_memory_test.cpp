// The POSIX payload blocks start on a page and keep what they hold as they
// grow and shrink, from small mappings into large ones and back.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"

namespace {

char ByteAt(std::size_t i)
{
	return static_cast<char>((i * 131) ^ (i >> 12));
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

} // namespace
