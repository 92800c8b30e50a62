// Reading on Windows: whatever kind of input the caller hands over, whole and
// as written, into the caller's buffer.
#include "platform/platform.h"
#include "platform/windows_handles.h"

#include <cstdint>
#include <windows.h>

ReturnCode DosRead(FileHandle number, void* buffer, std::uint32_t length, std::uint32_t* read)
{
	*read = 0;
	HANDLE handle = nullptr;
	if (!ToHandle(number, &handle))
		return ERROR_INVALID_HANDLE;
	// A pipe says how it ends: a zero-byte read is a zero-length message
	// its writer sent, and the end is the writer's close
	// (ERROR_BROKEN_PIPE) or, for a named pipe, the server's disconnect
	// (ERROR_PIPE_NOT_CONNECTED) once all was read. A file, a device or a
	// socket (whose type is a pipe's too, but which is none) ends where a
	// read delivers nothing.
	bool pipe = GetFileType(handle) == FILE_TYPE_PIPE &&
	            GetNamedPipeInfo(handle, nullptr, nullptr, nullptr, nullptr) != 0;
	char* next = static_cast<char*>(buffer);
	std::uint32_t left = length;
	// A pipe hands over what it holds: go on until the buffer is full or
	// the input ends.
	while (left > 0) {
		DWORD got = 0;
		if (ReadFile(handle, next, left < kMaxTransferPerCall ? left : kMaxTransferPerCall,
		             &got, nullptr) == 0) {
			DWORD error = GetLastError();
			// A message longer than the room: its start is here, and the
			// next read goes on with its rest.
			if (error != ERROR_MORE_DATA) {
				if (error == ERROR_BROKEN_PIPE ||
				    (pipe && error == ERROR_PIPE_NOT_CONNECTED))
					break;
				return error;
			}
		}
		if (got == 0 && !pipe)
			break;
		*read += got;
		next += got;
		left -= got;
	}
	return 0;
}
