// How a block grows where the system cannot move pages, and in the
// portable and guarded builds: into a new mapping, by one copy. Large
// blocks take the pages their size needs, and the system is left to back
// them as it will.
#include <cstddef>

#include "platform/posix/memory.h"

void AdviseHugePages(char* /*start*/, std::size_t /*length*/)
{}

bool ResizeBlock(BlockRecord* record, std::size_t size, std::size_t length)
{
	return MoveToNewMapping(record, size, length);
}
