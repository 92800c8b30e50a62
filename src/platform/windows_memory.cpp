// The payload's blocks on Windows: from the heap, or, when large, address
// space of their own that grows in place by committing more of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "platform/platform.h"

namespace {

// From this size on, a block is address space of its own.
constexpr std::size_t kSmallestOwnBlock = std::size_t{1} << 20;

// In front of every block: how it was had, so that it is released and
// resized the same way. 32 bytes keep the block aligned as malloc's are.
struct BlockHeader {
	std::size_t committedBytes; // usable, header included; 0 for the heap
	std::size_t size;           // what the block holds for its owner
	std::size_t reservedBytes;  // the address space held, committedBytes included
};
constexpr std::size_t kHeader = 32;
static_assert(sizeof(BlockHeader) <= kHeader);
// What a block that starts to grow holds for itself: room for the largest
// payload there is, 4 GiB - 1, so that it never moves. Address space costs
// nothing until committed.
constexpr std::size_t kGrowthRange = std::size_t{UINT32_MAX} + kHeader;

BlockHeader* HeaderOf(void* block)
{
	return static_cast<BlockHeader*>(static_cast<void*>(static_cast<char*>(block) - kHeader));
}

void* BlockAfter(void* header)
{
	return static_cast<char*>(header) + kHeader;
}

void* StartBlock(void* start, std::size_t committedBytes, std::size_t size,
                 std::size_t reservedBytes)
{
	BlockHeader header = {committedBytes, size, reservedBytes};
	std::memcpy(start, &header, sizeof header);
	return BlockAfter(start);
}

// Address space of reserved bytes with its first committed bytes usable, or
// null.
void* Reserve(std::size_t reserved, std::size_t committed)
{
	void* start = VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
	if (start == nullptr)
		return nullptr;
	if (VirtualAlloc(start, committed, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
		VirtualFree(start, 0, MEM_RELEASE);
		return nullptr;
	}
	return start;
}

// A block of size bytes for its owner, behind its header, or null; one that
// is to grow holds kGrowthRange where it can.
void* NewBlock(std::size_t size, bool growing)
{
	std::size_t total = size + kHeader; // size is 32 bits, size_t 64 here
	if (total < kSmallestOwnBlock) {
		void* start = std::malloc(total);
		return start == nullptr ? nullptr : StartBlock(start, 0, size, 0);
	}
	std::size_t reserved = growing && total < kGrowthRange ? kGrowthRange : total;
	void* start = Reserve(reserved, total);
	if (start == nullptr && reserved != total)
		start = Reserve(reserved = total, total);
	return start == nullptr ? nullptr : StartBlock(start, total, size, reserved);
}

void Release(BlockHeader* header)
{
	if (header->reservedBytes != 0)
		VirtualFree(header, 0, MEM_RELEASE);
	else
		std::free(header);
}

} // namespace

static_assert(sizeof(std::size_t) > sizeof(std::uint32_t), "a 64-bit build");

ReturnCode DosAllocMem(void** block, std::uint32_t size)
{
	*block = NewBlock(size, false);
	return *block == nullptr ? ERROR_NOT_ENOUGH_MEMORY : 0;
}

ReturnCode DosFreeMem(void* block)
{
	if (block != nullptr)
		Release(HeaderOf(block));
	return 0;
}

ReturnCode DosReallocMem(void** block, std::uint32_t size)
{
	BlockHeader* header = HeaderOf(*block);
	std::size_t total = std::size_t{size} + kHeader;
	if (header->reservedBytes != 0 && total <= header->reservedBytes) {
		// Within its range: what it did not use yet becomes usable, in place.
		if (total > header->committedBytes) {
			if (VirtualAlloc(header, total, MEM_COMMIT, PAGE_READWRITE) == nullptr)
				return ERROR_NOT_ENOUGH_MEMORY;
			header->committedBytes = total;
		}
		header->size = size;
		return 0;
	}
	if (header->reservedBytes == 0 && total < kSmallestOwnBlock) {
		void* moved = std::realloc(header, total);
		if (moved == nullptr)
			return ERROR_NOT_ENOUGH_MEMORY;
		static_cast<BlockHeader*>(moved)->size = size;
		*block = BlockAfter(moved);
		return 0;
	}
	// From the heap, or from a range too small, into one of its own: one
	// copy, which a block that grew from the heap makes of less than 1 MiB.
	void* moved = NewBlock(size, true);
	if (moved == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	std::memcpy(moved, *block, header->size < size ? header->size : size);
	Release(header);
	*block = moved;
	return 0;
}
