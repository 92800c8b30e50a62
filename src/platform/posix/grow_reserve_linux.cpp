// How a block grows on 32-bit Linux. The address space is too small for a
// growing block to move: the old and the new place must both fit it. So a
// block that starts to grow large holds the largest range it can get, on a
// huge page, and grows into it; only past that range are its pages
// remapped.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

#include "platform/posix/memory.h"

namespace {

// How closely the largest range is searched for.
constexpr std::size_t kReserveStep = std::size_t{64} << 20;

char* ReserveRange(std::size_t bytes)
{
	void* range =
	        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	return range == MAP_FAILED ? nullptr : static_cast<char*>(range);
}

// Holds the largest range of address space, of at least length bytes, that
// the process can have, from a huge page where that leaves length bytes,
// and makes its first length bytes usable; null where even length cannot
// be had. Sets *reserved to the size of the range held.
char* ReserveToGrow(std::size_t length, std::size_t* reserved)
{
	std::size_t low = length;
	std::size_t high = SIZE_MAX - kReserveStep + 1;
	while (high - low > kReserveStep) {
		std::size_t middle = low + (high - low) / 2;
		char* range = ReserveRange(middle);
		if (range == nullptr) {
			high = middle;
			continue;
		}
		munmap(range, middle);
		low = middle;
	}
	char* range = ReserveRange(low);
	if (range == nullptr)
		return nullptr;
	std::size_t head = BytesToHugePage(range);
	if (head != 0 && low - length >= head) {
		munmap(range, head);
		range += head;
		low -= head;
	}
	if (mprotect(range, length, PROT_READ | PROT_WRITE) != 0) {
		munmap(range, low);
		return nullptr;
	}
	AdviseHugePages(range, length);
	*reserved = low;
	return range;
}

} // namespace

bool ResizeBlock(BlockRecord* record, std::size_t size, std::size_t length)
{
	if (length <= record->reserved && record->reserved > record->usable) {
		// Within the range it holds: what it did not use yet becomes usable.
		if (length > record->usable) {
			char* more = record->start + record->usable;
			if (mprotect(more, length - record->usable, PROT_READ | PROT_WRITE) != 0)
				return false;
			AdviseHugePages(more, length - record->usable);
			record->usable = length;
		}
		record->size = size;
		return true;
	}
	// A small block that becomes a large one moves into the range it will
	// grow into: one copy, of less than kSmallestHugeBlock.
	if (length >= kSmallestHugeBlock && record->usable < kSmallestHugeBlock) {
		std::size_t reserved = 0;
		char* range = ReserveToGrow(length, &reserved);
		if (range == nullptr)
			return MoveToNewMapping(record, size, length);
		MoveBlock(record, size, range, length, reserved);
		return true;
	}
	// Beyond its range: what it did not use is given back, and it moves.
	if (record->reserved > record->usable) {
		munmap(record->start + record->usable, record->reserved - record->usable);
		record->reserved = record->usable;
	}
	return RemapBlock(record, size, length);
}
