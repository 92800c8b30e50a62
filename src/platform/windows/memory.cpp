// The payload's blocks on Windows: address space of their own, which starts
// on a page and grows in place by committing more of it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <windows.h>

#include "platform/block_records.h"
#include "platform/platform.h"

namespace {

// What a block that starts to grow holds for itself: room for the largest
// payload there is, 4 GiB - 1, so that it never moves again. Address space
// costs nothing until committed.
constexpr std::size_t kGrowthRange = std::size_t{UINT32_MAX} + 1;

// Address space of reserved bytes with its first committed bytes usable, or
// null.
char* Reserve(std::size_t reserved, std::size_t committed)
{
	void* start = VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
	if (start == nullptr)
		return nullptr;
	if (VirtualAlloc(start, committed, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
		VirtualFree(start, 0, MEM_RELEASE);
		return nullptr;
	}
	return static_cast<char*>(start);
}

} // namespace

static_assert(sizeof(std::size_t) > sizeof(std::uint32_t), "a 64-bit build");

ReturnCode DosAllocMem(void** block, std::uint32_t size)
{
	*block = nullptr;
	BlockRecord* record = RecordOf(nullptr);
	std::size_t length = BlockBytes(size);
	char* start = record == nullptr ? nullptr : Reserve(length, length);
	if (start == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	*record = {start, size, length, length};
	*block = start;
	return 0;
}

ReturnCode DosFreeMem(void* block)
{
	BlockRecord* record = RecordToFree(block);
	if (record == nullptr)
		return 0;
	VirtualFree(record->start, 0, MEM_RELEASE);
	*record = {};
	return 0;
}

ReturnCode DosReallocMem(void** block, std::uint32_t size)
{
	BlockRecord* record = RecordOf(*block);
	if (record == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	std::size_t length = BlockBytes(size);
	if (length <= record->reserved) {
		// Within its range: what it did not use yet becomes usable, in place.
		if (length > record->usable) {
			if (VirtualAlloc(record->start, length, MEM_COMMIT, PAGE_READWRITE) ==
			    nullptr)
				return ERROR_NOT_ENOUGH_MEMORY;
			record->usable = length;
		}
		record->size = size;
		return 0;
	}
	// Into a range of its own that it can grow in to the end: one copy, of
	// what it held before it first grew.
	std::size_t reserved = kGrowthRange;
	char* moved = Reserve(reserved, length);
	if (moved == nullptr) {
		reserved = length;
		moved = Reserve(reserved, length);
	}
	if (moved == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	std::memcpy(moved, record->start, record->size < size ? record->size : size);
	VirtualFree(record->start, 0, MEM_RELEASE);
	*record = {moved, size, length, reserved};
	*block = moved;
	return 0;
}
