// How a block grows on 64-bit Linux: its pages are remapped, in place or
// elsewhere, never copied.
#include <cstddef>

#include "platform/posix/memory.h"

bool ResizeBlock(BlockRecord* record, std::size_t size, std::size_t length)
{
	// A small block that becomes a large one moves to where huge pages can
	// back it: one copy, of less than kSmallestHugeBlock.
	if (length >= kSmallestHugeBlock && record->usable < kSmallestHugeBlock)
		return MoveToNewMapping(record, size, length);
	return RemapBlock(record, size, length);
}
