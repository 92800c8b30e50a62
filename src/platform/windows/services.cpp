// The platform services on Windows that neither read nor write (read.cpp,
// write.cpp): the process, the command line, open, size and close. Handles
// are the inherited handles' own values and return codes are GetLastError()
// values.
#include "platform/bytes_left.h"
#include "platform/inherited_names.h"
#include "platform/platform.h"
#include "platform/split_command_line.h"
#include "platform/windows/handles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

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

void PrepareProcess()
{
	// A missing drive, a crash or an unopenable file must come back as a
	// code, never as a dialog that waits for a click no one gives.
	SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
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
	LARGE_INTEGER position = {};
	LARGE_INTEGER none = {};
	if (SetFilePointerEx(handle, none, &position, FILE_CURRENT) == 0)
		return GetLastError();
	std::uint64_t total = static_cast<std::uint64_t>(size.QuadPart);
	std::uint64_t at = static_cast<std::uint64_t>(position.QuadPart);
	ReturnCode rc = BytesLeft(total, at, &info->cbFile);
	if (rc != 0)
		return rc;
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
