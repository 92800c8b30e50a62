// What the Windows reading shares with the reads of its message handles
// (read_messages.cpp). Include winsock2.h first where Winsock is used.
#pragma once

#include <cstdint>
#include <windows.h>

#include "platform/platform.h"
#include "platform/read_cursor.h"
#include "platform/windows/handles.h"

// An input being read into the caller's buffer: its handle, whether it is
// read by calls with an OVERLAPPED of their own, where in it the read began
// (a disk file's offset, which nothing else heeds), and where the read
// stands in the buffer.
struct HandleInput : ReadCursor {
	HANDLE handle;
	bool overlapped;
	std::uint64_t from;
};

// What one call may be asked for: the room left, a gibibyte at the most.
inline DWORD OneCall(const HandleInput& input)
{
	return input.left < kMaxTransferPerCall ? static_cast<DWORD>(input.left)
	                                        : kMaxTransferPerCall;
}

// One ReadFile into the room left; sets *got to what it delivered, never
// more than it was asked for. Returns the call's code; an overlapped read
// past a file's end delivers nothing, as any read there does.
DWORD ReadOnce(const HandleInput& input, DWORD* got);

// A mailslot's messages, each whole, to its read timeout.
ReturnCode ReadMailslot(HandleInput* input);
// A socket's receives, a datagram whole or none of it.
ReturnCode ReadSocket(HandleInput* input);
