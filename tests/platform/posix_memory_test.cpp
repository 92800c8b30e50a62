// The POSIX payload blocks keep what they hold as they grow and shrink,
// from the heap into mappings of their own and back.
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

} // namespace
