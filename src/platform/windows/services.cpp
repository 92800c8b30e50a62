// The platform services on Windows: handles are the inherited handles'
// own values and return codes are GetLastError() values.
#include "platform/split_command_line.h"
#include "platform/inherited_names.h"
#include "platform/platform.h"
#include "platform/windows/handles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
// (a server's pipe, libuv's, Node.js's 'overlapped' stdio) has no position
// of its own and may have the caller's own I/O pending on it: each write
// names an OVERLAPPED with an event of the program's own and waits on that.
// A disk file so opened is written at its end where the handle may only
// append, and otherwise as any handle is, for the system's own answer.
struct WriteMode {
	bool overlapped;
	bool atEnd;
};

WriteMode WriteModeOf(HANDLE handle)
{
	IO_STATUS_BLOCK status = {};
	FILE_MODE_INFORMATION mode = {};
	if (NtQueryInformationFile(handle, &status, &mode, sizeof mode, FileModeInformation) != 0 ||
	    (mode.Mode & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) != 0)
		return {false, false};
	if (GetFileType(handle) != FILE_TYPE_DISK)
		return {true, false};
	FILE_ACCESS_INFORMATION access = {};
	bool appendOnly = NtQueryInformationFile(handle, &status, &access, sizeof access,
	                                         FileAccessInformation) == 0 &&
	                  (access.AccessFlags & FILE_APPEND_DATA) != 0 &&
	                  (access.AccessFlags & FILE_WRITE_DATA) == 0;
	return {appendOnly, appendOnly};
}

// One WriteFile of count bytes with an OVERLAPPED and an event of the
// program's own, waited on; sets *taken to what the handle reports it took.
// Returns the call's code.
DWORD WriteOverlapped(HANDLE handle, const WriteMode& mode, const char* bytes, DWORD count,
                      DWORD* taken)
{
	OVERLAPPED request = {};
	if (mode.atEnd) {
		request.Offset = 0xFFFFFFFF;
		request.OffsetHigh = 0xFFFFFFFF;
	}
	HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
	if (done == nullptr)
		return GetLastError();
	// The handle may be tied to the caller's completion port (an IOCP
	// server's, libuv's): an event whose low-order bit is set keeps the
	// completion of this write off it, where the caller would take it for
	// one of its own requests. The system ignores that bit in the handle
	// itself, so the write is waited on by it as by the event.
	request.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(done) | 1);
	DWORD rc = 0;
	if (WriteFile(handle, bytes, count, nullptr, &request) == 0 &&
	    GetLastError() != ERROR_IO_PENDING)
		rc = GetLastError();
	else if (GetOverlappedResult(handle, &request, taken, TRUE) == 0)
		rc = GetLastError();
	CloseHandle(done);
	return rc;
}

// One WriteFile of count bytes as mode says; sets *taken to what the
// handle reports it took, never more than count: a count past what it was
// given would walk past the payload. Returns the call's code.
DWORD WriteOnce(HANDLE handle, const WriteMode& mode, const char* bytes, DWORD count, DWORD* taken)
{
	*taken = 0;
	DWORD rc = 0;
	if (mode.overlapped)
		rc = WriteOverlapped(handle, mode, bytes, count, taken);
	else if (WriteFile(handle, bytes, count, taken, nullptr) == 0)
		rc = GetLastError();
	if (*taken > count)
		*taken = count;
	return rc;
}

// The caller's own handle that "/dev/stdin" (0) or "/dev/fd/N" names, as
// POSIX reads them: standard input, standard output and standard error for
// 0, 1 and 2, any other number the value of a handle the caller let the
// process inherit. Its duplicate shares the caller's file, so the read
// starts where the caller stands, with the caller's access, and closing it
// leaves the caller's handle open. A number that names no handle fails as
// the destination's does.
ReturnCode DuplicateInherited(std::uint64_t number, bool inheritable, FileHandle* duplicate)
{
	HANDLE source = nullptr;
	if (number == 0) {
		source = GetStdHandle(STD_INPUT_HANDLE);
		if (source == nullptr || source == INVALID_HANDLE_VALUE)
			return ERROR_INVALID_HANDLE;
	} else if (number > UINT32_MAX || !ToHandle(static_cast<FileHandle>(number), &source)) {
		return ERROR_INVALID_HANDLE;
	}
	// Only a handle the caller handed over: an inherited handle keeps its
	// inheritance flag, and the program's own (its console, its current
	// directory, the keys its libraries hold) have none.
	DWORD flags = 0;
	if (number > 2 &&
	    (GetHandleInformation(source, &flags) == 0 || (flags & HANDLE_FLAG_INHERIT) == 0))
		return ERROR_INVALID_HANDLE;
	HANDLE copy = nullptr;
	if (DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0,
	                    inheritable ? TRUE : FALSE, DUPLICATE_SAME_ACCESS) == 0)
		return GetLastError();
	*duplicate = static_cast<FileHandle>(reinterpret_cast<std::uintptr_t>(copy));
	return 0;
}

} // namespace

// 4 GiB or more does not fit a size record.
const ReturnCode kReturnCodeTooLarge = ERROR_ARITHMETIC_OVERFLOW;
// A caller gets the whole 32-bit exit code.
const ReturnCode kHighestExitStatus = 0xFFFFFFFFU;

void ProgramArguments(int argc, char** argv, unsigned* count, char*** args)
{
	// The C runtimes differ in how they cut the command line ("" inside
	// quotes, wildcards), and the ANSI code page they convert it to maps
	// what it lacks to look-alikes (a fullwidth @ to @, ā to a): the line
	// is taken as the system holds it, in UTF-16, made UTF-8, and cut here
	// by the program's own rules.
	static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
	*count = static_cast<unsigned>(argc);
	*args = argv;
	const auto* line = reinterpret_cast<const char16_t*>(GetCommandLineW());
	std::size_t units = 0;
	while (line[units] != u'\0')
		++units;
	auto* wideText = static_cast<char16_t*>(std::malloc((units + 1) * sizeof(char16_t)));
	auto* wideWords = static_cast<char16_t**>(std::malloc((units + 2) * sizeof(char16_t*)));
	// Each word's UTF-8 takes at most three bytes a unit, and its zero.
	char* text = static_cast<char*>(std::malloc(3 * units + units + 2));
	char** words = static_cast<char**>(std::malloc((units + 2) * sizeof(char*)));
	if (wideText != nullptr && wideWords != nullptr && text != nullptr && words != nullptr) {
		unsigned cut = SplitCommandLine(line, wideText, wideWords);
		char* next = text;
		for (unsigned i = 0; i < cut; ++i) {
			words[i] = next;
			next += Utf16ToWtf8(wideWords[i], next) + 1;
		}
		words[cut] = nullptr;
		// The words live as long as the process, as the runtime's own
		// vector does.
		*count = cut;
		*args = words;
	} else {
		std::free(text);
		std::free(words);
	}
	std::free(wideText);
	std::free(wideWords);
}

ReturnCode PrepareProcess()
{
	// A missing drive, a crash or an unopenable file must come back as a
	// code, never as a dialog that waits for a click no one gives.
	SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
	return 0;
}

ReturnCode DosOpen(const char* name, FileHandle* handle, std::uint32_t* action,
                   std::uint32_t initialSize, std::uint32_t attribute, std::uint32_t openFlags,
                   std::uint32_t openMode, const void* extendedAttributes)
{
	if (!IsSupportedOpen(initialSize, attribute, openFlags, openMode, extendedAttributes))
		return ERROR_INVALID_PARAMETER;
	bool inheritable = (openMode & OPEN_FLAGS_NOINHERIT) == 0;
	std::uint64_t number = 0;
	if (InheritedHandleNamed(name, &number)) {
		ReturnCode rc = DuplicateInherited(number, inheritable, handle);
		if (rc == 0)
			*action = FILE_EXISTED;
		return rc;
	}

	// Others may read, write and delete the file meanwhile; an existing
	// file only. A directory fails as the system says (without backup
	// semantics it cannot be opened as a file).
	// The name is the word as the caller wrote it: back to UTF-16, whole,
	// so any name opens, and \\?\ names and long paths reach the system.
	std::size_t bytes = std::strlen(name);
	auto* wide = static_cast<char16_t*>(std::malloc((bytes + 1) * sizeof(char16_t)));
	if (wide == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	if (!Wtf8ToUtf16(name, wide)) {
		std::free(wide);
		return ERROR_INVALID_NAME;
	}
	SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
	HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(wide), GENERIC_READ,
	                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                          inheritable ? &inherit : nullptr, OPEN_EXISTING,
	                          FILE_ATTRIBUTE_NORMAL, nullptr);
	DWORD error = GetLastError();
	std::free(wide);
	if (file == INVALID_HANDLE_VALUE)
		return error;
	*handle = static_cast<FileHandle>(reinterpret_cast<std::uintptr_t>(file));
	*action = FILE_EXISTED;
	return 0;
}

ReturnCode DosQueryFileInfo(FileHandle number, std::uint32_t level, FILESTATUS3* info,
                            std::uint32_t infoLength)
{
	HANDLE handle = nullptr;
	if (!ToHandle(number, &handle))
		return ERROR_INVALID_HANDLE;
	if (level != FIL_STANDARD || infoLength < sizeof *info)
		return ERROR_INVALID_PARAMETER;
	info->cbFile = 0;
	info->isStream = true;
	// Only a disk file knows its size beforehand; pipes and character
	// devices show what they hold by ending.
	DWORD type = GetFileType(handle);
	if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
		return GetLastError();
	if (type != FILE_TYPE_DISK)
		return 0;
	LARGE_INTEGER size = {};
	if (GetFileSizeEx(handle, &size) == 0)
		return GetLastError();
	// What is left from where the handle stands: a caller's handle it has
	// read into, or positioned, sends only its rest.
	LARGE_INTEGER position = {};
	LARGE_INTEGER none = {};
	if (SetFilePointerEx(handle, none, &position, FILE_CURRENT) == 0)
		position.QuadPart = 0;
	std::uint64_t total = static_cast<std::uint64_t>(size.QuadPart);
	std::uint64_t at = static_cast<std::uint64_t>(position.QuadPart);
	std::uint64_t left = at < total ? total - at : 0;
	if (left > UINT32_MAX)
		return kReturnCodeTooLarge;
	info->cbFile = static_cast<std::uint32_t>(left);
	info->isStream = total == 0;
	return 0;
}

ReturnCode DosClose(FileHandle number)
{
	HANDLE handle = nullptr;
	if (!ToHandle(number, &handle))
		return ERROR_INVALID_HANDLE;
	if (CloseHandle(handle) == 0)
		return GetLastError();
	return 0;
}

ReturnCode DosWrite(FileHandle number, const void* buffer, std::uint32_t length,
                    std::uint32_t* written)
{
	*written = 0;
	HANDLE handle = nullptr;
	if (!ToHandle(number, &handle))
		return ERROR_INVALID_HANDLE;
	const char* next = static_cast<const char*>(buffer);
	std::uint32_t left = length;
	// One call of the whole payload, or of a gibibyte at a time to a
	// byte-mode pipe: a handle that waits takes it all, and the loop goes on
	// past a part it took until all is taken or a call fails. A pipe in
	// PIPE_NOWAIT mode keeps its short count, and a call that takes nothing
	// ends the write.
	WriteMode mode = WriteModeOf(handle);
	DWORD most = LargestWrite(handle);
	while (left > 0) {
		DWORD ask = left < most ? left : most;
		DWORD taken = 0;
		DWORD rc = WriteOnce(handle, mode, next, ask, &taken);
		*written += taken;
		if (rc != 0)
			return rc;
		next += taken;
		left -= taken;
		if (taken == 0 || (taken < ask && !MayContinue(handle)))
			break;
	}
	return 0;
}
