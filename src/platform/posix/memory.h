// The parts of the POSIX payload blocks that differ by system and build,
// each in files of its own that the build picks (CMakeLists.txt's table):
// how a block is mapped (map.cpp, map_guarded.cpp) and how it grows
// (grow_copy.cpp, grow_remap_linux.cpp, grow_reserve_linux.cpp, the last
// two with grow_pages_linux.cpp). memory.cpp holds what every block does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/block_records.h"

// From this size on, a block is laid out for huge pages.
inline constexpr std::size_t kSmallestHugeBlock = std::size_t{1} << 20;
// A transparent huge page: a mapping can be backed by them only where it
// covers whole ones, aligned.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The bytes from start to the next huge page, 0 where it starts one.
inline std::size_t BytesToHugePage(const char* start)
{
	std::size_t past = reinterpret_cast<std::uintptr_t>(start) % kHugePage;
	return past == 0 ? 0 : kHugePage - past;
}

// How a block from kSmallestHugeBlock on is laid out for huge pages; the
// one place the build's choice is made.
enum class HugePageLayout {
	kNone,    // a guarded block: its end is fixed by its guard page
	kAligned, // it starts on a huge page, and the system backs it as it will
	// it starts on one and takes whole ones, which the system is advised
	// to back it with and its growth keeps (a Linux build)
	kWholePages,
};
inline constexpr HugePageLayout kHugePageLayout = PLOVARIK_GUARD_BLOCKS ? HugePageLayout::kNone
                                                  : PLOVARIK_LINUX ? HugePageLayout::kWholePages
                                                                   : HugePageLayout::kAligned;

// The mapping.

// A fresh mapping of length bytes, or null.
char* MapPages(std::size_t length);
// Gives back the whole range of a block: reserved bytes from its start.
void UnmapPages(const char* start, std::size_t reserved);
// The bytes a block's mapping takes beyond its length.
std::size_t GuardBytes();

// The growth.

// Advises the system to back a large block with huge pages, where it takes
// whole ones.
void AdviseHugePages(char* start, std::size_t length);
// Gives the block of record a mapping of length bytes, length not what it
// has, for size bytes, keeping what it holds; false, the block as it was,
// where that cannot be had.
bool ResizeBlock(BlockRecord* record, std::size_t size, std::size_t length);
// Linux's: the same, by moving the block's pages, in place or elsewhere.
bool RemapBlock(BlockRecord* record, std::size_t size, std::size_t length);

// What every block does, for the growth.

// A fresh mapping of length bytes, or null; from kSmallestHugeBlock on it
// starts on a huge page where it can.
char* MapBlock(std::size_t length);
// Moves the block of record into moved, usable for length of its reserved
// bytes: one copy, and the old mapping given back.
void MoveBlock(BlockRecord* record, std::size_t size, char* moved, std::size_t length,
               std::size_t reserved);
// Moves the block of record into a fresh mapping of length bytes for size
// bytes; false, the block as it was, where none can be had.
bool MoveToNewMapping(BlockRecord* record, std::size_t size, std::size_t length);
