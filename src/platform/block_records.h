// What the platform knows of each payload block, kept apart from the block
// so that the block is the system's pages alone: a direct read may fill it,
// and a size that is a power of two takes no page more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

struct BlockRecord {
	char* start;          // the block's first byte; null for an unused record
	std::size_t size;     // what it holds for its owner
	std::size_t usable;   // how much of its address space can be read and written
	std::size_t reserved; // the whole range: usable and what it may grow into
};

// The program holds one block at a time, whose record it keeps as it grows;
// the platform's tests hold two at once.
inline constexpr std::size_t kMostBlocks = 2;
inline BlockRecord blockRecords[kMostBlocks];

// The record of a block, or for null an unused record; null where there is
// none.
inline BlockRecord* RecordOf(const void* block)
{
	BlockRecord* found =
	        std::find_if(std::begin(blockRecords), std::end(blockRecords),
	                     [block](const BlockRecord& r) { return r.start == block; });
	return found == std::end(blockRecords) ? nullptr : found;
}

// The record of a block to give back, null for a null block. A block that
// no record knows was given back before, or never was a block: the guarded
// build stops there, as it stops at a byte past a block; any other build
// ignores it.
inline BlockRecord* RecordToFree(const void* block)
{
	if (block == nullptr)
		return nullptr;
	BlockRecord* record = RecordOf(block);
	if (record == nullptr && PLOVARIK_GUARD_BLOCKS)
		std::abort();
	return record;
}

// The bytes a block of size bytes takes: an empty one takes a byte, so that
// it is a block of its own like any other.
inline std::size_t BlockBytes(std::uint32_t size)
{
	return size == 0 ? 1 : size;
}
