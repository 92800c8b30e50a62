// Where a read stands in the caller's buffer, for every system's reads.
#pragma once

#include <cstddef>
#include <cstdint>

struct ReadCursor {
	char* start;      // the caller's buffer
	char* next;       // where the next byte goes
	std::size_t left; // the room left from next
};

inline ReadCursor CursorOver(void* buffer, std::uint32_t length)
{
	return {static_cast<char*>(buffer), static_cast<char*>(buffer), length};
}

inline void Took(ReadCursor* cursor, std::size_t bytes)
{
	cursor->next += bytes;
	cursor->left -= bytes;
}

// What the read has delivered, which the room it was given bounds.
inline std::uint32_t Delivered(const ReadCursor& cursor)
{
	return static_cast<std::uint32_t>(cursor.next - cursor.start);
}
