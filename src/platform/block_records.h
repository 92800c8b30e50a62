// What the platform knows of each payload block, kept apart from the block
// so that the block is the system's pages alone: a direct read may fill it,
// and a size that is a power of two takes no page more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

struct BlockRecord {
	char* start;          // the block's first byte; null for an unused record
	std::size_t size;     // what it holds for its owner
	std::size_t usable;   // how much of its address space can be read and written
	std::size_t reserved; // the whole range: usable and what it may grow into
};

// The program holds one block at a time, two while one grows into another.
inline constexpr std::size_t kMostBlocks = 8;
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
