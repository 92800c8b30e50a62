// Reading on Windows the handles that hand over a message a read: a
// mailslot and a socket, each message whole, or none of it.
// winsock2.h before anything that brings windows.h, which would bring the
// old winsock.h.
#include <winsock2.h>

#include "platform/platform.h"
#include "platform/windows/read.h"

#include <cstdint>
#include <windows.h>

namespace {

// Wine tells the size of a mailslot's message of 64 KiB or more as 64 KiB.
constexpr DWORD kMailslotSizeToldAtMost = DWORD{64} * 1024;
// Room for any message wine's mailslot holds: it queues none of 212,992
// bytes or more (its socket's buffer, by default).
constexpr std::uint32_t kMailslotRoom = std::uint32_t{256} * 1024;

// What a receive that failed means: a socket the caller made non-blocking
// has nothing yet (WSAEWOULDBLOCK) and is waited on until it has, 0 to
// receive again, its mode left as the caller set it; any other failure, and
// a wait that fails, is the read's. select, not WSAPoll: wine's WSAPoll
// knows only the sockets the process made itself.
ReturnCode AwaitAfterFailure(SOCKET socket)
{
	int error = WSAGetLastError();
	if (error != WSAEWOULDBLOCK)
		return static_cast<ReturnCode>(error);
	fd_set readable;
	FD_ZERO(&readable);
	FD_SET(socket, &readable);
	if (select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR)
		return static_cast<ReturnCode>(WSAGetLastError());
	return 0;
}

// One receive, waited for where the caller made the socket non-blocking
// and it has nothing yet: *got is what it took, 0 at the input's end.
ReturnCode Receive(SOCKET socket, char* into, std::uint32_t room, int flags, int* got)
{
	for (;;) {
		*got = recv(socket, into, static_cast<int>(room), flags);
		if (*got != SOCKET_ERROR)
			return 0;
		ReturnCode rc = AwaitAfterFailure(socket);
		if (rc != 0)
			return rc;
	}
}

// The room that takes any datagram whole: the largest an IP datagram can be
// is 65,535 bytes with its header (a raw socket's), so no UDP or raw
// datagram is larger.
constexpr std::uint32_t kReceiveRoom = std::uint32_t{64} * 1024;
// Where the next receive is looked at, where the room left is less.
char look[kReceiveRoom];

// Whether a mailslot's next message is another than the one it told of
// before, by its count or its size: a read took that one. Where the
// mailslot cannot say, nothing is known to have been taken.
bool NextMessageChanged(HANDLE mailslot, DWORD waitingBefore, DWORD nextBefore)
{
	DWORD next = 0;
	DWORD waiting = 0;
	if (GetMailslotInfo(mailslot, nullptr, &next, &waiting, nullptr) == 0)
		return false;
	return waiting < waitingBefore || next != nextBefore;
}

} // namespace

// A mailslot hands over a message a read, whole, and a read with less room
// than its message fails (ERROR_INSUFFICIENT_BUFFER, the message left
// where it is), or under wine takes what fits and loses the rest. So each
// message's size is asked first (GetMailslotInfo), and one larger than the
// room left stays where it is, whole, for a read with more room
// (kReturnCodeMoreData). A size wine may have told short (64 KiB), and a
// message that is still to come, whose size no one can tell, are read only
// into room for any message wine holds. The input ends where a read has
// waited for a message as long as the mailslot's creator said a read waits
// (ERROR_SEM_TIMEOUT); one created to wait for ever (MAILSLOT_WAIT_FOREVER)
// is waited on as a pipe whose writer never closes is. An empty message is
// read past, as a pipe's is; wine fails its read with ERROR_BROKEN_PIPE,
// having taken it, as the mailslot then tells of another next message:
// where it does not, nothing is known to have been taken, and the failure
// is the read's, so that no loop asks again for nothing.
ReturnCode ReadMailslot(HandleInput* input)
{
	while (input->left > 0) {
		DWORD next = 0;
		DWORD waiting = 0;
		if (GetMailslotInfo(input->handle, nullptr, &next, &waiting, nullptr) == 0)
			return GetLastError();
		bool told = next != MAILSLOT_NO_MESSAGE && next < kMailslotSizeToldAtMost;
		std::uint32_t need = told ? next : kMailslotRoom;
		if (next != MAILSLOT_NO_MESSAGE && next > need)
			need = next;
		if (need > input->left)
			return kReturnCodeMoreData;
		DWORD got = 0;
		DWORD rc = ReadOnce(*input, &got);
		if (rc == ERROR_SEM_TIMEOUT)
			break;
		if (rc == ERROR_INSUFFICIENT_BUFFER)
			return kReturnCodeMoreData;
		if (rc == ERROR_BROKEN_PIPE && next == 0 &&
		    NextMessageChanged(input->handle, waiting, next))
			continue;
		if (rc != 0)
			return rc;
		Took(input, got);
	}
	return 0;
}

// A socket hands over a receive at a time: a datagram socket one datagram,
// which is cut, its rest lost (WSAEMSGSIZE), where it meets less room than
// it needs; a stream socket what it holds. So where the room left is less
// than the largest datagram, the next receive is looked at first
// (MSG_PEEK, into room for the largest): one larger than the room left
// stays where it is, whole, for a read with more room (kReturnCodeMoreData).
// That reads a stream exactly too: what it holds past the room left is more
// than the room holds, and stays in it. Each receive then goes into all the
// room left, and a datagram another reader left larger than the one looked
// at fails the read (WSAEMSGSIZE), nothing of it sent. A receive that
// delivers nothing ends the input: an empty datagram, or a stream's
// shutdown by its peer. No question of the socket's type is needed, and
// none could be asked under wine, whose Winsock tells the type (getsockopt)
// only of the sockets the process made itself. recv, not ReadFile:
// ReadFile cuts a datagram to the room, and reads a socket made for
// overlapped I/O (socket() makes them so) only with an OVERLAPPED.
ReturnCode ReadSocket(HandleInput* input)
{
	auto socket = reinterpret_cast<SOCKET>(input->handle);
	while (input->left > 0) {
		int got = 0;
		ReturnCode rc = 0;
		if (input->left < kReceiveRoom) {
			rc = Receive(socket, look, kReceiveRoom, MSG_PEEK, &got);
			if (rc != 0)
				return rc;
			if (static_cast<std::uint32_t>(got) > input->left)
				return kReturnCodeMoreData;
		}
		rc = Receive(socket, input->next, OneCall(*input), 0, &got);
		if (rc != 0)
			return rc;
		if (got == 0)
			break;
		Took(input, static_cast<std::uint32_t>(got));
	}
	return 0;
}
