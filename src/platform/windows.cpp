// The platform services on Windows: handles are the inherited handles'
// own values and return codes are GetLastError() values.
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

// ReadFile and WriteFile take a 32-bit count; a gibibyte a call keeps each
// well inside it.
constexpr DWORD kMaxTransferPerCall = DWORD{1} << 30;
// Pseudo-handles (the process, the thread, the STD_* numbers) and every
// other value from here on are no inherited handle's.
constexpr FileHandle kFirstPseudoHandle = 0x80000000U;

// The handle a number names: 1 and 2 are standard output and standard
// error, as on the system the program was designed for; any other number is
// the value of a handle the caller let the process inherit. No real handle
// is below 4, so the two readings never meet.
bool ToHandle(FileHandle number, HANDLE* handle)
{
	if (number >= kFirstPseudoHandle)
		return false;
	if (number == 1 || number == 2) {
		*handle = GetStdHandle(number == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
		return *handle != nullptr && *handle != INVALID_HANDLE_VALUE;
	}
	*handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
	return true;
}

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

bool IsBlank(char c)
{
	return c == ' ' || c == '\t';
}

// Cuts line into words, into text (room for the line) and words (room for
// a word per character, and one more): words are separated by blanks and
// tabs; a double quote switches quoting, in which blanks and tabs belong to
// the word, and is dropped; a double quote outside a word starts one, so
// "" is an empty word; 2k backslashes before a double quote give k and the
// quote switches, 2k+1 give k and a literal quote; other backslashes stand
// for themselves. The first word, the program's name, ends at the first
// blank or tab outside quotes, with its quotes dropped and its backslashes
// kept. Returns the number of words.
unsigned SplitCommandLine(const char* line, char* text, char** words)
{
	unsigned count = 0;
	const char* next = line;
	words[count++] = text;
	for (bool quoted = false; *next != '\0' && (quoted || !IsBlank(*next)); ++next) {
		if (*next == '"')
			quoted = !quoted;
		else
			*text++ = *next;
	}
	*text++ = '\0';
	for (;;) {
		while (IsBlank(*next))
			++next;
		if (*next == '\0')
			break;
		words[count++] = text;
		for (bool quoted = false; *next != '\0' && (quoted || !IsBlank(*next));) {
			std::size_t backslashes = 0;
			while (next[backslashes] == '\\')
				++backslashes;
			if (next[backslashes] == '"') {
				for (std::size_t i = 0; i < backslashes / 2; ++i)
					*text++ = '\\';
				if (backslashes % 2 == 1)
					*text++ = '"';
				else
					quoted = !quoted;
				next += backslashes + 1;
			} else if (backslashes > 0) {
				for (std::size_t i = 0; i < backslashes; ++i)
					*text++ = '\\';
				next += backslashes;
			} else {
				*text++ = *next++;
			}
		}
		*text++ = '\0';
	}
	words[count] = nullptr;
	return count;
}

} // namespace

// 4 GiB or more does not fit a size record.
const ReturnCode kReturnCodeTooLarge = ERROR_ARITHMETIC_OVERFLOW;
// A message-mode pipe's message larger than the buffer given.
const ReturnCode kReturnCodeMoreData = ERROR_MORE_DATA;
// A caller gets the whole 32-bit exit code.
const ReturnCode kHighestExitStatus = 0xFFFFFFFFU;

void ProgramArguments(int argc, char** argv, unsigned* count, char*** args)
{
	// The C runtimes differ in how they cut the command line ("" inside
	// quotes, wildcards), so it is cut here by the program's own rules,
	// from the same bytes main gets: the ANSI code page's.
	*count = static_cast<unsigned>(argc);
	*args = argv;
	const char* line = GetCommandLineA();
	std::size_t length = std::strlen(line);
	char* text = static_cast<char*>(std::malloc(length + 1));
	char** words = static_cast<char**>(std::malloc((length + 2) * sizeof(char*)));
	if (text == nullptr || words == nullptr) {
		std::free(text);
		std::free(words);
		return;
	}
	// Both live as long as the process, as the runtime's own vector does.
	*count = SplitCommandLine(line, text, words);
	*args = words;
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

	// Others may read, write and delete the file meanwhile; an existing
	// file only. A directory fails as the system says (without backup
	// semantics it cannot be opened as a file).
	SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
	HANDLE file = CreateFileA(name, GENERIC_READ,
	                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                          (openMode & OPEN_FLAGS_NOINHERIT) != 0 ? nullptr : &inherit,
	                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (file == INVALID_HANDLE_VALUE)
		return GetLastError();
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
	if (static_cast<std::uint64_t>(size.QuadPart) > UINT32_MAX)
		return kReturnCodeTooLarge;
	info->cbFile = static_cast<std::uint32_t>(size.QuadPart);
	info->isStream = info->cbFile == 0;
	return 0;
}

ReturnCode DosRead(FileHandle number, void* buffer, std::uint32_t length, std::uint32_t* read)
{
	*read = 0;
	HANDLE handle = nullptr;
	if (!ToHandle(number, &handle))
		return ERROR_INVALID_HANDLE;
	char* next = static_cast<char*>(buffer);
	std::uint32_t left = length;
	// A pipe hands over what it holds: go on until the buffer is full or
	// the input ends. An anonymous pipe whose writer has closed ends by
	// failing with ERROR_BROKEN_PIPE: that is its end, not an error.
	while (left > 0) {
		DWORD got = 0;
		if (ReadFile(handle, next, left < kMaxTransferPerCall ? left : kMaxTransferPerCall,
		             &got, nullptr) == 0) {
			DWORD error = GetLastError();
			if (error == ERROR_BROKEN_PIPE)
				break;
			return error;
		}
		if (got == 0)
			break;
		*read += got;
		next += got;
		left -= got;
	}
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
	// One call as far as the destination can tell: a handle that waits
	// takes the whole payload, and the loop goes on past a part it took
	// until all is taken or a call fails. A pipe in PIPE_NOWAIT mode keeps
	// its short count, and a call that takes nothing ends the write.
	while (left > 0) {
		DWORD ask = left < kMaxTransferPerCall ? left : kMaxTransferPerCall;
		DWORD taken = 0;
		BOOL done = WriteFile(handle, next, ask, &taken, nullptr);
		*written += taken;
		if (done == 0)
			return GetLastError();
		next += taken;
		left -= taken;
		if (taken == 0 || (taken < ask && !MayContinue(handle)))
			break;
	}
	return 0;
}
