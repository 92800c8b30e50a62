// Reading on Windows: whatever kind of input the caller hands over, whole and
// as written, into the caller's buffer.
// winsock2.h before anything that brings windows.h, which would bring the
// old winsock.h.
#include <winsock2.h>

#include "platform/platform.h"
#include "platform/read_cursor.h"
#include "platform/windows/handles.h"

#include <cstdint>
#include <cstring>
#include <windows.h>

namespace {

// An input being read into the caller's buffer: its handle, and where the
// read stands in the buffer.
struct Input : ReadCursor {
	HANDLE handle;
};

// What one call may be asked for: the room left, a gibibyte at the most.
DWORD OneCall(const Input& input)
{
	return input.left < kMaxTransferPerCall ? static_cast<DWORD>(input.left)
	                                        : kMaxTransferPerCall;
}

// What an input is, as the handle itself answers.
enum class InputKind {
	kBytes,  // a file, a device, a console: ends where a read delivers nothing
	kPipe,   // ends where its writer closes it, not at an empty message
	kSocket, // ends where a receive delivers nothing
};

// Winsock, started the first time an input may be a socket: 0, or
// WSAStartup's code for this and every later time.
int StartWinsock()
{
	static int started = -1;
	if (started < 0) {
		WSADATA version = {};
		started = WSAStartup(MAKEWORD(2, 2), &version);
	}
	return started;
}

// Pipes and sockets alike have a pipe's type. A socket is a handle that
// Winsock tells its own address: no other handle has one, and a socket
// that has none (one never bound nor connected) has nothing to read. A pipe
// answers the pipe's own question (GetNamedPipeInfo), or refuses it where it
// was handed over without FILE_READ_ATTRIBUTES (ERROR_ACCESS_DENIED): a pipe
// is a pipe whatever access it came with. What answers that the question is
// none of its own (wine's handles of a host's pipe or socket, whose end of
// file is a read that delivers nothing) is read as bytes.
ReturnCode KindOf(HANDLE handle, InputKind* kind)
{
	*kind = InputKind::kBytes;
	if (GetFileType(handle) != FILE_TYPE_PIPE)
		return 0;
	int rc = StartWinsock();
	if (rc != 0)
		return static_cast<ReturnCode>(rc);
	sockaddr_storage address = {};
	int size = sizeof address;
	if (getsockname(reinterpret_cast<SOCKET>(handle), reinterpret_cast<sockaddr*>(&address),
	                &size) == 0) {
		*kind = InputKind::kSocket;
		return 0;
	}
	if (GetNamedPipeInfo(handle, nullptr, nullptr, nullptr, nullptr) != 0 ||
	    GetLastError() == ERROR_ACCESS_DENIED)
		*kind = InputKind::kPipe;
	return 0;
}

// One ReadFile into the room left; sets *got to what it delivered, never
// more than it was asked for. Returns the call's code.
DWORD ReadOnce(const Input& input, DWORD* got)
{
	DWORD ask = OneCall(input);
	*got = 0;
	DWORD rc = ReadFile(input.handle, input.next, ask, got, nullptr) != 0 ? 0 : GetLastError();
	if (*got > ask)
		*got = ask;
	return rc;
}

// A file, a device or a console hands over what it holds: read until the
// room is full or a read delivers nothing.
ReturnCode ReadBytes(Input* input)
{
	while (input->left > 0) {
		DWORD got = 0;
		DWORD rc = ReadOnce(*input, &got);
		if (rc != 0)
			return rc;
		if (got == 0)
			break;
		Took(input, got);
	}
	return 0;
}

// A pipe hands over what it holds: a zero-byte read is an empty message
// its writer sent, read past, and ERROR_MORE_DATA a message longer than the
// room, its start here and its rest next. It ends at its writer's close
// (ERROR_BROKEN_PIPE) or, for a named pipe, the server's disconnect once
// all was read (ERROR_PIPE_NOT_CONNECTED). A pipe the caller put in
// PIPE_NOWAIT mode fails a read that finds nothing with ERROR_NO_DATA, and
// that is the verdict: the mode is the caller's, shared with its handle,
// and nothing else waits on a pipe but asking it again and again.
ReturnCode ReadPipe(Input* input)
{
	while (input->left > 0) {
		DWORD got = 0;
		DWORD rc = ReadOnce(*input, &got);
		if (rc == ERROR_BROKEN_PIPE || rc == ERROR_PIPE_NOT_CONNECTED)
			break;
		if (rc != 0 && rc != ERROR_MORE_DATA)
			return rc;
		Took(input, got);
	}
	return 0;
}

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
ReturnCode ReadSocket(Input* input)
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

} // namespace

ReturnCode DosRead(FileHandle number, void* buffer, std::uint32_t length, std::uint32_t* read)
{
	*read = 0;
	HANDLE handle = nullptr;
	if (!ToHandle(number, &handle))
		return ERROR_INVALID_HANDLE;
	InputKind kind = InputKind::kBytes;
	ReturnCode rc = KindOf(handle, &kind);
	if (rc != 0)
		return rc;
	Input input = {CursorOver(buffer, length), handle};
	switch (kind) {
	case InputKind::kBytes:
		rc = ReadBytes(&input);
		break;
	case InputKind::kPipe:
		rc = ReadPipe(&input);
		break;
	case InputKind::kSocket:
		rc = ReadSocket(&input);
		break;
	}
	*read = Delivered(input);
	return rc;
}
