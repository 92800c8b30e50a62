// A payload block's mapping: the system's pages, nothing around them.
#include <cstddef>
#include <sys/mman.h>

#include "platform/posix/memory.h"

char* MapPages(std::size_t length)
{
	void* start =
	        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return start == MAP_FAILED ? nullptr : static_cast<char*>(start);
}

void UnmapPages(const char* start, std::size_t reserved)
{
	munmap(const_cast<char*>(start), reserved);
}

std::size_t GuardBytes()
{
	return 0;
}
