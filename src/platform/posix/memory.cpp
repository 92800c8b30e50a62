// The payload's blocks on POSIX: mappings of their own, so that a block's
// first byte starts a page as the system's own pages do (huge-page aligned
// from 1 MiB on), and what a block holds takes no page beyond its size.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/memory.h"

namespace {

// The length of the mapping for a block of size bytes: whole huge pages
// from kSmallestHugeBlock on where the build takes them, the block's bytes
// elsewhere (the system rounds them to its pages); false where that wraps.
bool MappingFor(std::uint32_t size, std::size_t* length)
{
	std::size_t bytes = BlockBytes(size);
	if (bytes < kSmallestHugeBlock || kHugePageLayout != HugePageLayout::kWholePages) {
		*length = bytes;
		return true;
	}
	if (bytes > SIZE_MAX - (kHugePage - 1))
		return false;
	*length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
	return true;
}

// Gives the block of record a mapping of length bytes for size bytes.
bool Resize(BlockRecord* record, std::size_t size, std::size_t length)
{
	if (length == record->usable) {
		record->size = size;
		return true;
	}
	return ResizeBlock(record, size, length);
}

} // namespace

char* MapBlock(std::size_t length)
{
	// The system aligns only some mappings on a huge page by itself: one
	// huge page more is mapped, and the ends beyond the aligned piece are
	// given back. Where the address space has no room for that, the
	// mapping is of the length as it comes.
	if (length < kSmallestHugeBlock || length > SIZE_MAX - kHugePage ||
	    kHugePageLayout == HugePageLayout::kNone)
		return MapPages(length);
	char* start = MapPages(length + kHugePage);
	if (start == nullptr)
		return MapPages(length);
	std::size_t head = BytesToHugePage(start);
	if (head != 0)
		munmap(start, head);
	// The system maps whole pages: the block's last one ends where its
	// length, a page's multiple or not, is rounded up to one.
	auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	std::size_t pages = (length + page - 1) / page * page;
	munmap(start + head + pages, kHugePage - head);
	AdviseHugePages(start + head, length);
	return start + head;
}

void MoveBlock(BlockRecord* record, std::size_t size, char* moved, std::size_t length,
               std::size_t reserved)
{
	std::memcpy(moved, record->start, record->size < size ? record->size : size);
	UnmapPages(record->start, record->reserved);
	*record = {moved, size, length, reserved};
}

bool MoveToNewMapping(BlockRecord* record, std::size_t size, std::size_t length)
{
	char* moved = MapBlock(length);
	if (moved == nullptr)
		return false;
	MoveBlock(record, size, moved, length, length + GuardBytes());
	return true;
}

ReturnCode DosAllocMem(void** block, std::uint32_t size)
{
	*block = nullptr;
	BlockRecord* record = RecordOf(nullptr);
	std::size_t length = 0;
	if (record == nullptr || !MappingFor(size, &length))
		return ENOMEM;
	char* start = MapBlock(length);
	// Where whole huge pages cannot be had, the pages the size needs may.
	if (start == nullptr && length != BlockBytes(size)) {
		length = BlockBytes(size);
		start = MapBlock(length);
	}
	if (start == nullptr)
		return ENOMEM;
	*record = {start, size, length, length + GuardBytes()};
	*block = start;
	return 0;
}

ReturnCode DosFreeMem(void* block)
{
	BlockRecord* record = RecordToFree(block);
	if (record == nullptr)
		return 0;
	UnmapPages(record->start, record->reserved);
	*record = {};
	return 0;
}

ReturnCode DosReallocMem(void** block, std::uint32_t size)
{
	BlockRecord* record = RecordOf(*block);
	std::size_t length = 0;
	if (record == nullptr || !MappingFor(size, &length))
		return ENOMEM;
	// Where whole huge pages cannot be had, the pages the size needs may.
	if (!Resize(record, size, length) &&
	    (length == BlockBytes(size) || !Resize(record, size, BlockBytes(size))))
		return ENOMEM;
	*block = record->start;
	return 0;
}
