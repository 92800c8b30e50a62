// Reading on Windows: whatever kind of input the caller hands over, whole and
// as written, into the caller's buffer.
// winsock2.h before anything that brings windows.h, which would bring the
// old winsock.h.
#include <winsock2.h>

#include "platform/platform.h"
#include "platform/windows/read.h"

#include <cstdint>
#include <windows.h>

namespace {

// What an input is, as the handle itself answers.
enum class InputKind {
	kBytes,    // a file, a device, a console: ends where a read delivers nothing
	kPipe,     // ends where its writer closes it, not at an empty message
	kSocket,   // ends where a receive delivers nothing
	kMailslot, // ends at its creator's read timeout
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
// A mailslot answers its own question (GetMailslotInfo), whatever type it
// shows (wine's have a pipe's).
ReturnCode KindOf(HANDLE handle, InputKind* kind)
{
	*kind = InputKind::kBytes;
	if (IsMailslot(handle)) {
		*kind = InputKind::kMailslot;
		return 0;
	}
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

// A file, a device or a console hands over what it holds: read until the
// room is full or a read delivers nothing.
ReturnCode ReadBytes(HandleInput* input)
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
ReturnCode ReadPipe(HandleInput* input)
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

} // namespace

DWORD ReadOnce(const HandleInput& input, DWORD* got)
{
	DWORD ask = OneCall(input);
	*got = 0;
	DWORD rc = 0;
	if (input.overlapped)
		rc = TransferOverlapped(input.handle, false, input.next, ask,
		                        input.from + Delivered(input), got);
	else if (ReadFile(input.handle, input.next, ask, got, nullptr) == 0)
		rc = GetLastError();
	if (*got > ask)
		*got = ask;
	return rc == ERROR_HANDLE_EOF ? 0 : rc;
}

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
	// A handle opened for overlapped I/O has no position of its own: a disk
	// file so opened is read from the position it records, which no read
	// moves and only the caller sets (SetFilePointerEx), 0 where it never
	// did, and from which its size is counted too; and it is left where the
	// read ended, as a read of any file leaves its handle.
	HandleInput input = {CursorOver(buffer, length), handle, IsOverlapped(handle), 0};
	bool positioned = input.overlapped && GetFileType(handle) == FILE_TYPE_DISK;
	LARGE_INTEGER position = {};
	if (positioned && SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) != 0)
		input.from = static_cast<std::uint64_t>(position.QuadPart);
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
	case InputKind::kMailslot:
		rc = ReadMailslot(&input);
		break;
	}
	position.QuadPart = static_cast<LONGLONG>(input.from + Delivered(input));
	if (positioned)
		SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
	*read = Delivered(input);
	return rc;
}
