// What Linux does with a block's pages, for both of its ways to grow:
// backs large blocks with huge pages where advised, and moves a block by
// remapping its pages.
#include <cstddef>
#include <sys/mman.h>

#include "platform/posix/memory.h"

// A mapping can be backed by transparent huge pages where asked (the
// system's default is to do so only then): filling it costs a page fault,
// and the zeroing of a page, for every 2 MiB instead of every 4 KiB. The
// whole block is advised, so that it stays one piece that mremap can move.
// Only advice: without it the block works the same, only slower.
void AdviseHugePages(char* start, std::size_t length)
{
	madvise(start, length, MADV_HUGEPAGE);
}

bool RemapBlock(BlockRecord* record, std::size_t size, std::size_t length)
{
	// The kernel moves page table entries, not one byte is copied, and the
	// old and the new block are never resident together.
	void* moved = mremap(record->start, record->usable, length, MREMAP_MAYMOVE);
	if (moved == MAP_FAILED)
		return false;
	*record = {static_cast<char*>(moved), size, length, length};
	if (length >= kSmallestHugeBlock)
		AdviseHugePages(record->start, length);
	return true;
}
