// One call on a handle opened for overlapped I/O, for the read and the write
// alike.
#include "platform/windows/handles.h"

#include <cstdint>
#include <windows.h>
#include <winternl.h>

bool IsOverlapped(HANDLE handle)
{
	IO_STATUS_BLOCK status = {};
	FILE_MODE_INFORMATION mode = {};
	return NtQueryInformationFile(handle, &status, &mode, sizeof mode, FileModeInformation) ==
	               0 &&
	       (mode.Mode & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) == 0;
}

DWORD TransferOverlapped(HANDLE handle, bool write, void* bytes, DWORD count, std::uint64_t offset,
                         DWORD* moved)
{
	*moved = 0;
	OVERLAPPED request = {};
	request.Offset = static_cast<DWORD>(offset);
	request.OffsetHigh = static_cast<DWORD>(offset >> 32);
	HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
	if (done == nullptr)
		return GetLastError();
	// The handle may be tied to the caller's completion port (an IOCP
	// server's, libuv's): an event whose low-order bit is set keeps the
	// completion of this call off it, where the caller would take it for
	// one of its own requests. The system ignores that bit in the handle
	// itself, so the call is waited on by it as by the event.
	request.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(done) | 1);
	BOOL started = write ? WriteFile(handle, bytes, count, nullptr, &request)
	                     : ReadFile(handle, bytes, count, nullptr, &request);
	DWORD rc = 0;
	// A message longer than the room (ERROR_MORE_DATA) has delivered its
	// start: its count comes from the request as a completed call's does.
	if (started == 0 && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA)
		rc = GetLastError();
	else if (GetOverlappedResult(handle, &request, moved, TRUE) == 0)
		rc = GetLastError();
	CloseHandle(done);
	return rc;
}
