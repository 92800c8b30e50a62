// What the POSIX reading shares: read.cpp, the reads of message sockets
// (read_messages.cpp) and each system's own ways to read (read_linux.cpp,
// read_portable.cpp).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "platform/platform.h"
#include "platform/read_cursor.h"

// An input being read into the caller's buffer: its descriptor, and where
// the read stands in the buffer.
struct Input : ReadCursor {
	int fd;
};

// Whether a call failed only because a descriptor the caller made
// non-blocking has nothing yet.
inline bool WouldBlock(int error)
{
	return error == EAGAIN || error == EWOULDBLOCK;
}
// Waits until fd has something to read, or has ended: a descriptor the
// caller made non-blocking is read to its end all the same, and its flags
// are the caller's, not ours to change. Sets *events to what poll saw;
// false, with errno set, where poll fails.
bool AwaitInput(int fd, short* events = nullptr);
// The messages of a datagram or seqpacket socket (read_messages.cpp).
ReturnCode ReadMessages(Input* input);

// Each system's own.

// Whether the caller set a peek offset on the socket (SO_PEEK_OFF): each
// peek then starts where the last one ended and moves it on, so a peek
// cannot tell the next message's size twice. A socket that has none to set
// has none.
bool PeeksMove(int fd);
// The size of the next message of a socket whose peeks move.
ReturnCode QueuedMessage(int fd, std::size_t* size);
// One look at the next message of a socket without taking it: its size, 0
// for an empty one and for the peer's end, or one byte more than the room
// where it is larger; -1, with errno set, where the look fails.
ssize_t PeekSize(const Input& input);
// The most one packet of a pipe holds, 0 where a pipe has none; never more
// than kLargestPacket.
std::size_t LargestPacket();
// A page of 64 KiB, the largest of the systems the Linux paths are built
// for (arm64 and ppc64el may use them), holds any packet.
inline constexpr std::size_t kLargestPacket = std::size_t{64} * 1024;
// What a pipe holds, once it holds something; 0 where it has ended.
ReturnCode PipeHolds(int fd, std::size_t* held);
// Whether fd was opened for direct I/O, and a read of such a file or block
// device as a plain read would read it.
bool IsDirect(int fd);
ReturnCode ReadDirect(Input* input);
