// The payload of command-line mode: the words after the handle as one line.
#include <cstring>

#include "plovarik.h"

int BuildCommandLinePayload(unsigned count, char* const* args, TransmitBuffer* payload)
{
	// Each word with the blank, or at the end the CR, that follows it.
	std::size_t total = 0;
	for (unsigned i = 2; i < count; ++i)
		total += std::strlen(args[i]) + 1;

	// The block is the line and one byte more, total + 2 bytes, and must fit
	// the 32-bit sizes of the platform.
	void* block = nullptr;
	if (total > UINT32_MAX - 2 ||
	    DosAllocMem(&block, static_cast<std::uint32_t>(total + 2)) != 0) {
		return ReportNoMemory();
	}

	char* end = static_cast<char*>(block);
	for (unsigned i = 2; i < count; ++i) {
		std::size_t length = std::strlen(args[i]);
		std::memcpy(end, args[i], length);
		end += length;
		*end++ = ' ';
	}
	end[-1] = '\r';
	*end = '\n';

	*payload = {static_cast<char*>(block), static_cast<std::uint32_t>(total + 1)};
	return kStatusSuccess;
}
