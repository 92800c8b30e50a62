// Writing on Windows: DosWrite, the whole payload into the destination as
// one call would, by WriteFile, with an OVERLAPPED of its own where the
// handle was opened for overlapped I/O.
#include "platform/platform.h"
#include "platform/windows/handles.h"
#include "platform/write_loop.h"

#include <cstddef>
#include <cstdint>
#include <windows.h>
#include <winternl.h>

namespace {

// Whether a write may be continued after a short count: every handle waits
// for room but a pipe put into PIPE_NOWAIT mode, whose short count is its
// answer.
bool MayContinue(HANDLE handle)
{
	DWORD state = 0;
	return GetFileType(handle) != FILE_TYPE_PIPE ||
	       GetNamedPipeHandleStateA(handle, &state, nullptr, nullptr, nullptr, nullptr, 0) ==
	               0 ||
	       (state & PIPE_NOWAIT) == 0;
}

// The most one WriteFile is given. A byte-mode pipe keeps no bounds beyond
// its buffer, so calls of a gibibyte, as the reads make, show its reader
// nothing one call would not; and wine's WriteFile to a pipe ends the
// writing thread above 2 GiB - 4 KiB. Any other handle is given the whole
// payload in one call: a message-mode pipe takes it as one message, a
// socket as one datagram, and a pipe whose mode cannot be asked (one handed
// over without FILE_READ_ATTRIBUTES) may be a message-mode one.
DWORD LargestWrite(HANDLE handle)
{
	DWORD flags = 0;
	bool bytePipe = GetFileType(handle) == FILE_TYPE_PIPE &&
	                GetNamedPipeInfo(handle, &flags, nullptr, nullptr, nullptr) != 0 &&
	                (flags & PIPE_TYPE_MESSAGE) == 0;
	return bytePipe ? kMaxTransferPerCall : MAXDWORD;
}

// How a destination handle is to be written. One opened for overlapped I/O
// is written by calls of its own with an OVERLAPPED (IsOverlapped). A disk
// file so opened is written at its end where the handle may only append,
// and otherwise as any handle is, for the system's own answer.
struct WriteMode {
	bool overlapped;
	bool atEnd;
};

WriteMode WriteModeOf(HANDLE handle)
{
	if (!IsOverlapped(handle))
		return {false, false};
	if (GetFileType(handle) != FILE_TYPE_DISK)
		return {true, false};
	IO_STATUS_BLOCK status = {};
	FILE_ACCESS_INFORMATION access = {};
	bool appendOnly = NtQueryInformationFile(handle, &status, &access, sizeof access,
	                                         FileAccessInformation) == 0 &&
	                  (access.AccessFlags & FILE_APPEND_DATA) != 0 &&
	                  (access.AccessFlags & FILE_WRITE_DATA) == 0;
	return {appendOnly, appendOnly};
}

// One WriteFile of count bytes as mode says; sets *taken to what the
// handle reports it took, never more than count: a count past what it was
// given would walk past the payload. Returns the call's code.
DWORD WriteOnce(HANDLE handle, const WriteMode& mode, const char* bytes, DWORD count, DWORD* taken)
{
	*taken = 0;
	DWORD rc = 0;
	if (mode.overlapped)
		rc = TransferOverlapped(handle, true, const_cast<char*>(bytes), count,
		                        mode.atEnd ? kOffsetAtEnd : 0, taken);
	else if (WriteFile(handle, bytes, count, taken, nullptr) == 0)
		rc = GetLastError();
	if (*taken > count)
		*taken = count;
	return rc;
}

} // namespace

ReturnCode DosWrite(FileHandle number, const void* buffer, std::uint32_t length,
                    std::uint32_t* written)
{
	*written = 0;
	HANDLE handle = nullptr;
	if (!ToHandle(number, &handle))
		return ERROR_INVALID_HANDLE;
	// One call of the whole payload, or of a gibibyte at a time to a
	// byte-mode pipe. A pipe in PIPE_NOWAIT mode keeps its short count.
	WriteMode mode = WriteModeOf(handle);
	return WriteWhole(
	        static_cast<const char*>(buffer), length, LargestWrite(handle), written,
	        [handle, &mode](const char* bytes, std::size_t count, std::size_t* taken) {
		        DWORD took = 0;
		        DWORD rc = WriteOnce(handle, mode, bytes, static_cast<DWORD>(count), &took);
		        *taken = took;
		        return static_cast<ReturnCode>(rc);
	        },
	        [handle] { return MayContinue(handle); });
}
