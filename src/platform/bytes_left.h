// What is left of a file from where its handle stands, for every system's
// size question.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// A handle the caller has read into, or positioned, sends only its rest:
// the bytes from position to the end of a file of size bytes, none from
// past its end. Sets *left, or fails with kReturnCodeTooLarge from 4 GiB on.
// Each system asks the position of the handle itself, and where that
// question fails so does the size's, with its code: a size taken from
// anywhere else would send bytes the caller has read, or cut the rest.
inline ReturnCode BytesLeft(std::uint64_t size, std::uint64_t position, std::uint32_t* left)
{
	std::uint64_t rest = position < size ? size - position : 0;
	if (rest > UINT32_MAX)
		return kReturnCodeTooLarge;
	*left = static_cast<std::uint32_t>(rest);
	return 0;
}
