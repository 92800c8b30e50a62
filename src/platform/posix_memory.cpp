// The payload's blocks on POSIX: mappings of their own, so that a block's
// first byte starts a page as the system's own pages do (huge-page aligned
// from 1 MiB on), and what a block holds takes no page beyond its size.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/block_records.h"
#include "platform/platform.h"
#include "platform/posix_features.h"
#include "platform/posix_mapping.h"

// A test build may follow every block by a page that cannot be touched, the
// block's last byte right before it, so that the first byte read or written
// past a block faults at once instead of landing unseen in its last page or
// the mapping next to it. Such blocks are plain mappings that start where
// their size puts them: they neither move by remapping nor take the
// huge-page layout.
#if defined(PLOVARIK_GUARD_BLOCKS)
#define PLOVARIK_GUARDED 1
#else
#define PLOVARIK_GUARDED 0
#endif

#if PLOVARIK_LINUX && defined(MREMAP_MAYMOVE) && !PLOVARIK_GUARDED
#define PLOVARIK_REMAP 1
#else
#define PLOVARIK_REMAP 0
#endif

// A 32-bit address space is too small for a growing block to move: the old
// and the new place must both fit it. There, a block that starts to grow
// holds the largest range it can get and grows into it.
#if PLOVARIK_REMAP && UINTPTR_MAX <= UINT32_MAX
#define PLOVARIK_RESERVE_TO_GROW 1
#else
#define PLOVARIK_RESERVE_TO_GROW 0
#endif

namespace {

constexpr int kReadWrite = PROT_READ | PROT_WRITE;
constexpr int kPrivate = MAP_PRIVATE | MAP_ANONYMOUS;

// A mapping can be backed by transparent huge pages where asked (the
// system's default is to do so only then): filling it costs a page fault,
// and the zeroing of a page, for every 2 MiB instead of every 4 KiB. The
// whole mapping is advised, so that it stays one piece that mremap can
// move. Only advice: without it the block works the same, only slower.
void AdviseHugePages(void* mapping, std::size_t size)
{
#if PLOVARIK_REMAP && defined(MADV_HUGEPAGE)
	madvise(mapping, size, MADV_HUGEPAGE);
#else
	(void)mapping;
	(void)size;
#endif
}

// From this size on, a block is laid out for huge pages.
constexpr std::size_t kSmallestHugeBlock = std::size_t{1} << 20;
// A transparent huge page: a mapping can be backed by them only where it
// covers whole ones, aligned.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The length of the mapping for a block of size bytes: whole huge pages
// from kSmallestHugeBlock on, the size itself below (the system rounds it
// to its pages); false where that wraps.
bool MappingFor(std::size_t size, std::size_t* length)
{
	if (size == 0)
		size = 1;
	if (size < kSmallestHugeBlock || !PLOVARIK_REMAP) {
		*length = size;
		return true;
	}
	if (size > SIZE_MAX - (kHugePage - 1))
		return false;
	*length = (size + kHugePage - 1) & ~(kHugePage - 1);
	return true;
}

// The length of the mapping for a block of size bytes where whole huge
// pages cannot be had: the size itself.
std::size_t ExactMapping(std::size_t size)
{
	return size == 0 ? 1 : size;
}

// The bytes a mapping of length bytes takes beyond them: the guard page of
// a guarded build, else none.
std::size_t GuardBytes()
{
#if PLOVARIK_GUARDED
	return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#else
	return 0;
#endif
}

char* Map(std::size_t length, const void* near = nullptr)
{
	std::size_t guard = GuardBytes();
	if (length > SIZE_MAX - 2 * guard)
		return nullptr;
	void* start = mmap(const_cast<void*>(near), length + guard, kReadWrite, kPrivate, -1, 0);
	if (start == MAP_FAILED)
		return nullptr;
	char* first = static_cast<char*>(start);
#if PLOVARIK_GUARDED
	std::size_t pages = (length + guard - 1) / guard * guard;
	if (mprotect(first + pages, guard, PROT_NONE) != 0) {
		munmap(start, pages + guard);
		return nullptr;
	}
	first += pages - length;
#endif
	return first;
}

// Gives back the whole range of a block: from the page it starts in (a
// guarded block starts within one) to the end of its reserved bytes.
void Unmap(const char* start, std::size_t reserved)
{
	std::size_t into = 0;
#if PLOVARIK_GUARDED
	into = reinterpret_cast<std::uintptr_t>(start) % GuardBytes();
#endif
	munmap(const_cast<char*>(start - into), into + reserved);
}

} // namespace

char* MapBlock(std::size_t length, const void* near)
{
	if (length >= kSmallestHugeBlock && length <= SIZE_MAX - kHugePage && !PLOVARIK_GUARDED) {
		char* start = Map(length + kHugePage, near);
		if (start != nullptr) {
			std::size_t past = reinterpret_cast<std::uintptr_t>(start) % kHugePage;
			std::size_t head = past == 0 ? 0 : kHugePage - past;
			if (head != 0)
				munmap(start, head);
			// The system maps whole pages: the block's last one ends where
			// its length, a page's multiple or not, is rounded up to one.
			auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
			std::size_t pages = (length + page - 1) / page * page;
			munmap(start + head + pages, kHugePage - head);
			AdviseHugePages(start + head, length);
			return start + head;
		}
	}
	return Map(length, near);
}

namespace {

#if PLOVARIK_RESERVE_TO_GROW
// How closely the largest range is searched for.
constexpr std::size_t kReserveStep = std::size_t{64} << 20;

// Holds the largest range of address space, of at least length bytes, that
// the process can have, usable for length bytes; null where even length
// cannot be had. Sets *reserved to the whole range's size.
char* ReserveToGrow(std::size_t length, std::size_t* reserved)
{
	auto tryRange = [](std::size_t bytes) {
		void* range = mmap(nullptr, bytes, PROT_NONE, kPrivate | MAP_NORESERVE, -1, 0);
		return range == MAP_FAILED ? nullptr : static_cast<char*>(range);
	};
	std::size_t low = length;
	std::size_t high = SIZE_MAX - kReserveStep + 1;
	while (high - low > kReserveStep) {
		std::size_t middle = low + (high - low) / 2;
		char* range = tryRange(middle);
		if (range == nullptr) {
			high = middle;
			continue;
		}
		munmap(range, middle);
		low = middle;
	}
	char* range = tryRange(low);
	if (range == nullptr)
		return nullptr;
	if (mprotect(range, length, kReadWrite) != 0) {
		munmap(range, low);
		return nullptr;
	}
	AdviseHugePages(range, length);
	*reserved = low;
	return range;
}
#endif

// Where a block of length bytes that is to grow goes: on 32 bits the
// largest range it can hold, elsewhere a mapping of its length. Sets
// *reserved to the size of the whole range.
char* GrowingMapping(std::size_t length, std::size_t* reserved)
{
	*reserved = length + GuardBytes();
#if PLOVARIK_RESERVE_TO_GROW
	if (length >= kSmallestHugeBlock) {
		char* range = ReserveToGrow(length, reserved);
		if (range != nullptr)
			return range;
		*reserved = length + GuardBytes();
	}
#endif
	return MapBlock(length);
}

// Moves a block that cannot grow where it is into a new mapping: one copy.
// On success the record describes the new mapping and the old is gone.
bool MoveBlock(BlockRecord* record, std::size_t size, std::size_t length)
{
	std::size_t reserved = 0;
	char* moved = GrowingMapping(length, &reserved);
	if (moved == nullptr)
		return false;
	std::memcpy(moved, record->start, record->size < size ? record->size : size);
	Unmap(record->start, record->reserved);
	*record = {moved, size, length, reserved};
	return true;
}

// Gives the block of record a mapping of length bytes for size bytes,
// keeping what it holds; false, the block as it was, where that cannot be
// had.
bool Resize(BlockRecord* record, std::size_t size, std::size_t length)
{
#if PLOVARIK_RESERVE_TO_GROW
	if (length <= record->reserved && record->reserved > record->usable) {
		// Within the range it holds: what it did not use yet becomes usable.
		if (length > record->usable) {
			char* more = record->start + record->usable;
			if (mprotect(more, length - record->usable, kReadWrite) != 0)
				return false;
			AdviseHugePages(more, length - record->usable);
			record->usable = length;
		}
		record->size = size;
		return true;
	}
#endif
	if (length == record->usable) {
		record->size = size;
		return true;
	}
	// A small block that becomes a large one moves to where huge pages can
	// back it (on 32 bits, into the range it will grow into): one copy, of
	// less than kSmallestHugeBlock.
	if (length >= kSmallestHugeBlock && record->usable < kSmallestHugeBlock)
		return MoveBlock(record, size, length);
#if PLOVARIK_RESERVE_TO_GROW
	// Beyond its range: what it did not use is given back, and it moves.
	if (record->reserved > record->usable) {
		munmap(record->start + record->usable, record->reserved - record->usable);
		record->reserved = record->usable;
	}
#endif
#if PLOVARIK_REMAP
	// The kernel moves page table entries, not one byte is copied, and the
	// old and the new block are never resident together.
	void* moved = mremap(record->start, record->usable, length, MREMAP_MAYMOVE);
	if (moved == MAP_FAILED)
		return false;
	*record = {static_cast<char*>(moved), size, length, length};
	if (length >= kSmallestHugeBlock)
		AdviseHugePages(moved, length);
	return true;
#else
	return MoveBlock(record, size, length);
#endif
}

} // namespace

ReturnCode DosAllocMem(void** block, std::uint32_t size)
{
	*block = nullptr;
	BlockRecord* record = RecordOf(nullptr);
	std::size_t length = 0;
	if (record == nullptr || !MappingFor(size, &length))
		return ENOMEM;
	char* start = MapBlock(length);
	// Where whole huge pages cannot be had, the pages the size needs may.
	if (start == nullptr && length != ExactMapping(size)) {
		length = ExactMapping(size);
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
	BlockRecord* record = block == nullptr ? nullptr : RecordOf(block);
	if (record == nullptr)
		return 0;
	Unmap(record->start, record->reserved);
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
	    (length == ExactMapping(size) || !Resize(record, size, ExactMapping(size))))
		return ENOMEM;
	*block = record->start;
	return 0;
}
