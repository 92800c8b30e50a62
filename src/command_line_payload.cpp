// The payload of command-line mode: the words after the handle as one line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plovarik.h"

int BuildCommandLinePayload(unsigned count, char* const* args, TransmitBuffer* payload)
{
	// Each word with the blank, or at the end the CR, that follows it.
	std::size_t total = 0;
	for (unsigned i = 2; i < count; ++i)
		total += std::strlen(args[i]) + 1;

	// The length, total + 1, must fit the 32-bit count that the write takes.
	char* block = nullptr;
	if (total < UINT32_MAX)
		block = static_cast<char*>(std::malloc(total + 2));
	if (block == nullptr) {
		std::fputs(kNoMemoryMessage, stderr);
		return kStatusNoMemory;
	}

	char* end = block;
	for (unsigned i = 2; i < count; ++i) {
		std::size_t length = std::strlen(args[i]);
		std::memcpy(end, args[i], length);
		end += length;
		*end++ = ' ';
	}
	end[-1] = '\r';
	*end++ = '\n';
	*end = '\0';

	payload->bytes = block;
	payload->length = static_cast<std::uint32_t>(total + 1);
	return kStatusSuccess;
}
