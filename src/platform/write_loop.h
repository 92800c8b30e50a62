// The write loop of every system: the payload goes into the destination as
// one call would, each system by its own calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Writes length bytes from buffer and adds what the destination took to
// *written. transfer(bytes, count, &taken) is one call of the system's of up
// to count bytes, never more than most: it sets taken to what it took, also
// where it fails, and returns 0 or the call's code. mayContinue() says
// whether a short count is to be followed by another call.
//
// A destination that waits for room takes the whole payload: the loop goes
// on past the system's per-call cap and past a part taken before a stop, a
// signal or a limit reached midway, until all is taken or a call fails. A
// short count where mayContinue() says no, and a call that takes nothing,
// are the destination's own answer.
template <typename Transfer, typename MayContinue>
ReturnCode WriteWhole(const char* buffer, std::uint32_t length, std::size_t most,
                      std::uint32_t* written, Transfer transfer, MayContinue mayContinue)
{
	const char* next = buffer;
	std::size_t left = length;
	while (left > 0) {
		std::size_t ask = left < most ? left : most;
		std::size_t taken = 0;
		ReturnCode rc = transfer(next, ask, &taken);
		*written += static_cast<std::uint32_t>(taken);
		if (rc != 0)
			return rc;
		next += taken;
		left -= taken;
		if (taken == 0 || (taken < ask && !mayContinue()))
			break;
	}
	return 0;
}
