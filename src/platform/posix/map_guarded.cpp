// A payload block's mapping in a test build: every block is followed by a
// page that cannot be touched, the block's last byte right before it, so
// that the first byte read or written past a block faults at once instead
// of landing unseen in its last page or the mapping next to it. Such a
// block starts where its size puts it, within a page.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/posix/memory.h"

std::size_t GuardBytes()
{
	return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

char* MapPages(std::size_t length)
{
	std::size_t guard = GuardBytes();
	if (length > SIZE_MAX - 2 * guard)
		return nullptr;
	void* start = mmap(nullptr, length + guard, PROT_READ | PROT_WRITE,
	                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (start == MAP_FAILED)
		return nullptr;
	char* first = static_cast<char*>(start);
	std::size_t pages = (length + guard - 1) / guard * guard;
	if (mprotect(first + pages, guard, PROT_NONE) != 0) {
		munmap(start, pages + guard);
		return nullptr;
	}
	return first + (pages - length);
}

void UnmapPages(const char* start, std::size_t reserved)
{
	std::size_t into = reinterpret_cast<std::uintptr_t>(start) % GuardBytes();
	munmap(const_cast<char*>(start - into), into + reserved);
}
