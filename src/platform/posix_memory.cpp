// The payload's blocks on POSIX: from the heap, or, when large, mappings of
// their own that grow in place.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "platform/platform.h"
#include "platform/posix_features.h"

#if PLOVARIK_LINUX && defined(MREMAP_MAYMOVE)
#define PLOVARIK_REMAP 1
#else
#define PLOVARIK_REMAP 0
#endif

namespace {

#if PLOVARIK_REMAP
// From this size on, a block is a mapping of its own, which grows by
// mremap: the kernel moves page table entries, not one byte is copied, and
// the old and the new block are never resident together.
constexpr std::size_t kSmallestMappedBlock = std::size_t{1} << 20;
// A transparent huge page: a mapping can be backed by them only where it
// covers whole ones, aligned.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
#endif

// In front of every block: how it was had, so that it is released and
// resized the same way. 32 bytes keep the block aligned as malloc's are.
struct BlockHeader {
	std::size_t mappedBytes;   // the mapping's usable part, header included; 0 for the heap
	std::size_t size;          // what the block holds for its owner
	std::size_t reservedBytes; // the whole mapping, mappedBytes and what it may grow into
};
constexpr std::size_t kHeader = 32;
static_assert(sizeof(BlockHeader) <= kHeader);

BlockHeader* HeaderOf(void* block)
{
	return static_cast<BlockHeader*>(static_cast<void*>(static_cast<char*>(block) - kHeader));
}

void* BlockAfter(void* header)
{
	return static_cast<char*>(header) + kHeader;
}

// A mapped block can be backed by transparent huge pages where asked (the
// system's default is to do so only then): filling it costs a page fault,
// and the zeroing of a page, for every 2 MiB instead of every 4 KiB. The
// whole mapping is advised, so that it stays one piece that mremap can
// move. Only advice: without it the block works the same, only slower.
#if PLOVARIK_REMAP
void AdviseHugePages(void* mapping, std::size_t size)
{
#if defined(MADV_HUGEPAGE)
	madvise(mapping, size, MADV_HUGEPAGE);
#else
	(void)mapping;
	(void)size;
#endif
}
#endif

#if PLOVARIK_REMAP
// length rounded up to whole huge pages; false where that wraps.
bool InHugePages(std::size_t length, std::size_t* rounded)
{
	if (length > SIZE_MAX - (kHugePage - 1))
		return false;
	*rounded = (length + kHugePage - 1) & ~(kHugePage - 1);
	return true;
}

// A fresh mapping of length bytes (whole huge pages) that starts on a huge
// page, or null. The system aligns only some mappings by itself, so one
// huge page more is reserved and the ends beyond the aligned piece given
// back; where the address space has no room for that (32 bits), a mapping
// of the length as it comes.
void* MapForHugePages(std::size_t length)
{
	constexpr int kProtection = PROT_READ | PROT_WRITE;
	constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
	if (length <= SIZE_MAX - kHugePage) {
		void* reserved = mmap(nullptr, length + kHugePage, kProtection, kFlags, -1, 0);
		if (reserved != MAP_FAILED) {
			char* start = static_cast<char*>(reserved);
			std::size_t past = reinterpret_cast<std::uintptr_t>(start) % kHugePage;
			std::size_t head = past == 0 ? 0 : kHugePage - past;
			char* aligned = start + head;
			if (head != 0)
				munmap(start, head);
			munmap(aligned + length, kHugePage - head);
			return aligned;
		}
	}
	void* start = mmap(nullptr, length, kProtection, kFlags, -1, 0);
	return start == MAP_FAILED ? nullptr : start;
}
#endif

#if PLOVARIK_REMAP
// A 32-bit address space is too small for a growing block to move: the old
// and the new place must both fit it. There, a block that starts to grow
// holds the largest range it can get and grows into it.
constexpr bool kSmallAddressSpace = sizeof(void*) < sizeof(std::uint64_t);
// How closely the largest range is searched for.
constexpr std::size_t kReserveStep = std::size_t{64} << 20;

// Holds the largest range of address space, of at least length bytes, that
// the process can have, usable for length bytes; null where even length
// cannot be had. Sets *reserved to the whole range's size.
void* ReserveToGrow(std::size_t length, std::size_t* reserved)
{
	auto tryRange = [](std::size_t bytes) {
		void* range = mmap(nullptr, bytes, PROT_NONE,
		                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		return range == MAP_FAILED ? nullptr : range;
	};
	std::size_t low = length;
	std::size_t high = SIZE_MAX - kReserveStep + 1;
	void* range = nullptr;
	while (high - low > kReserveStep) {
		std::size_t middle = low + (high - low) / 2;
		range = tryRange(middle);
		if (range == nullptr) {
			high = middle;
			continue;
		}
		munmap(range, middle);
		low = middle;
	}
	range = tryRange(low);
	if (range == nullptr)
		return nullptr;
	if (mprotect(range, length, PROT_READ | PROT_WRITE) != 0) {
		munmap(range, low);
		return nullptr;
	}
	*reserved = low;
	return range;
}
#endif

// The size of a block's whole allocation, header included; false where that
// wraps, which only a 32-bit size_t does, whose address space holds no such
// block anyway.
bool TotalFor(std::size_t size, std::size_t* total)
{
	if (size > SIZE_MAX - kHeader)
		return false;
	*total = size + kHeader;
	return true;
}

// Puts the header at start and returns the block behind it.
void* StartBlock(void* start, std::size_t mappedBytes, std::size_t size, std::size_t reservedBytes)
{
	BlockHeader header = {mappedBytes, size, reservedBytes};
	std::memcpy(start, &header, sizeof header);
	return BlockAfter(start);
}

// A block of size bytes for its owner, behind its header, or null.
void* NewBlock(std::size_t size)
{
	std::size_t total = 0;
	if (!TotalFor(size, &total))
		return nullptr;
#if PLOVARIK_REMAP
	if (total >= kSmallestMappedBlock) {
		std::size_t length = 0;
		void* start = InHugePages(total, &length) ? MapForHugePages(length) : nullptr;
		if (start == nullptr)
			return nullptr;
		AdviseHugePages(start, length);
		return StartBlock(start, length, size, length);
	}
#endif
	void* start = std::malloc(total);
	return start == nullptr ? nullptr : StartBlock(start, 0, size, 0);
}

} // namespace

ReturnCode DosAllocMem(void** block, std::uint32_t size)
{
	*block = NewBlock(size);
	return *block == nullptr ? ENOMEM : 0;
}

ReturnCode DosFreeMem(void* block)
{
	if (block == nullptr)
		return 0;
	BlockHeader* header = HeaderOf(block);
#if PLOVARIK_REMAP
	if (header->mappedBytes != 0) {
		munmap(header, header->reservedBytes);
		return 0;
	}
#endif
	std::free(header);
	return 0;
}

ReturnCode DosReallocMem(void** block, std::uint32_t size)
{
	BlockHeader* header = HeaderOf(*block);
	std::size_t total = 0;
	if (!TotalFor(size, &total))
		return ENOMEM;
#if PLOVARIK_REMAP
	if (header->mappedBytes != 0) {
		std::size_t length = 0;
		if (!InHugePages(total, &length))
			return ENOMEM;
		if (length <= header->reservedBytes) {
			// Within its range: what it did not use yet becomes usable.
			if (length > header->mappedBytes) {
				char* more = reinterpret_cast<char*>(header) + header->mappedBytes;
				if (mprotect(more, length - header->mappedBytes,
				             PROT_READ | PROT_WRITE) != 0)
					return ENOMEM;
				AdviseHugePages(more, length - header->mappedBytes);
				header->mappedBytes = length;
			}
			header->size = size;
			return 0;
		}
		// Beyond it: the range not used is given back, and the block moves.
		if (header->reservedBytes > header->mappedBytes)
			munmap(reinterpret_cast<char*>(header) + header->mappedBytes,
			       header->reservedBytes - header->mappedBytes);
		header->reservedBytes = header->mappedBytes;
		void* moved = mremap(header, header->mappedBytes, length, MREMAP_MAYMOVE);
		if (moved == MAP_FAILED)
			return ENOMEM;
		header = static_cast<BlockHeader*>(moved);
		header->mappedBytes = length;
		header->reservedBytes = length;
		header->size = size;
		AdviseHugePages(moved, length);
		*block = BlockAfter(moved);
		return 0;
	}
	// From the heap into a block of the new size, a mapping of its own from
	// 1 MiB on: one copy, of less than that.
	void* moved = nullptr;
	std::size_t length = 0;
	std::size_t reserved = 0;
	void* range = nullptr;
	if (kSmallAddressSpace && total >= kSmallestMappedBlock && InHugePages(total, &length))
		range = ReserveToGrow(length, &reserved);
	if (range != nullptr) {
		AdviseHugePages(range, length);
		moved = StartBlock(range, length, size, reserved);
	} else {
		moved = NewBlock(size);
	}
	if (moved == nullptr)
		return ENOMEM;
	std::memcpy(moved, *block, header->size < size ? header->size : size);
	std::free(header);
	*block = moved;
	return 0;
#else
	void* moved = std::realloc(header, total);
	if (moved == nullptr)
		return ENOMEM;
	static_cast<BlockHeader*>(moved)->size = size;
	*block = BlockAfter(moved);
	return 0;
#endif
}
