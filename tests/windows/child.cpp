// Runs plovarik.exe by CreateProcess with inherited handles.
#include "child.h"

#include <cstdio>
#include <vector>

namespace {

constexpr DWORD kTimeoutMs = 60000;
constexpr int kStartAttempts = 3;

// The binary's path as Windows sees the build's file system (wine's Z:).
std::wstring BinaryPath()
{
	std::string path = PLOVARIK_BINARY;
	// "/b/p.exe" becomes "Z:\b\p.exe"; a path without a leading slash passes unchanged.
	if (!path.empty() && path[0] == '/') {
		for (char& c : path)
			if (c == '/')
				c = '\\';
		path = "Z:" + path;
	}
	return Widen(path);
}

DWORD WINAPI ReadIntoString(void* context)
{
	auto* job = static_cast<std::pair<HANDLE, std::string*>*>(context);
	*job->second = ReadAll(job->first);
	return 0;
}

// A pipe whose write end is inheritable.
void InheritablePipe(HANDLE* read, HANDLE* write)
{
	SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
	CreatePipe(read, write, &inherit, 1 << 20);
	// The child gets only the write end. If it also held the read end, its writes would not fail
	// once this process had closed its own.
	SetHandleInformation(*read, HANDLE_FLAG_INHERIT, 0);
}

// Closes a handle of another process; wine closes it only where it is
// duplicated into one of ours as it goes.
bool CloseInProcess(HANDLE process, HANDLE value)
{
	HANDLE ours = nullptr;
	if (DuplicateHandle(process, value, GetCurrentProcess(), &ours, 0, FALSE,
	                    DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS) == 0)
		return false;
	CloseHandle(ours);
	return true;
}

// Puts a duplicate of handle, not inheritable, into the suspended process
// at value, in place of the handle it holds there. The system gives a new
// handle the lowest free value (wine) or the one freed last (Windows), so
// duplicates go in until one lands there, and the others are closed.
bool PutInPlace(HANDLE process, HANDLE value, HANDLE handle)
{
	if (!CloseInProcess(process, value))
		return false;
	std::vector<HANDLE> elsewhere;
	bool placed = false;
	while (!placed && elsewhere.size() < 4096) {
		HANDLE at = nullptr;
		if (DuplicateHandle(GetCurrentProcess(), handle, process, &at, 0, FALSE,
		                    DUPLICATE_SAME_ACCESS) == 0)
			break;
		placed = at == value;
		if (!placed)
			elsewhere.push_back(at);
	}
	for (HANDLE other : elsewhere)
		CloseInProcess(process, other);
	return placed;
}

} // namespace

std::wstring Widen(const std::string& text)
{
	std::wstring wide;
	// Each byte becomes one character, with no UTF-8 decoding. Through unsigned char, 0xE9 becomes
	// U+00E9 instead of being sign-extended.
	for (unsigned char c : text)
		wide += static_cast<wchar_t>(c);
	return wide;
}

std::string ReadAll(HANDLE handle)
{
	std::string all;
	char chunk[65536];
	for (;;) {
		DWORD got = 0;
		// A message longer than the chunk comes in parts.
		BOOL whole = ReadFile(handle, chunk, sizeof chunk, &got, nullptr);
		// End of file is a successful read of 0 bytes; a closed pipe is a failed one.
		// ERROR_MORE_DATA also reports failure, yet the chunk is filled and must be kept.
		if ((whole == 0 && GetLastError() != ERROR_MORE_DATA) || (whole != 0 && got == 0))
			break;
		all.append(chunk, got);
	}
	return all;
}

HANDLE ReadInBackground(std::pair<HANDLE, std::string*>* job)
{
	// The thread works on the caller's pair and string, so both must outlive it. The caller closes
	// the returned handle.
	return CreateThread(nullptr, 0, ReadIntoString, job, 0, nullptr);
}

std::wstring HandleArgument(HANDLE handle)
{
	// For example, handle 0x1A4 becomes "420".
	return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

Outcome RunPlovarik(const std::wstring& arguments, HANDLE input,
                    const StandardHandleInPlace* replaced)
{
	Outcome outcome;
	HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
	InheritablePipe(&outRead, &outWrite);
	InheritablePipe(&errRead, &errWrite);
	SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
	HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
	                         OPEN_EXISTING, 0, nullptr);

	STARTUPINFOW start = {};
	start.cb = sizeof start;
	start.dwFlags = STARTF_USESTDHANDLES;
	start.hStdInput = input != nullptr ? input : nul;
	start.hStdOutput = outWrite;
	start.hStdError = errWrite;
	bool noHandle = replaced != nullptr && replaced->handle == INVALID_HANDLE_VALUE;
	if (noHandle)
		(replaced->which == STD_OUTPUT_HANDLE ? start.hStdOutput : start.hStdError) =
		        INVALID_HANDLE_VALUE;
	outcome.standardHandles[0] = start.hStdInput;
	outcome.standardHandles[1] = start.hStdOutput;
	outcome.standardHandles[2] = start.hStdError;
	std::wstring line = L"\"" + BinaryPath() + L"\" " + arguments;
	std::vector<wchar_t> writable(line.begin(), line.end());
	writable.push_back(L'\0');

	// The job kills the child, and anything it started, when it is closed.
	HANDLE job = CreateJobObjectW(nullptr, nullptr);
	JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
	limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
	SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

	// Wine now and then fails a start with ERROR_INTERNAL_ERROR when the new
	// process ends before its first thread is set up; the child is created
	// suspended, so none of plovarik.exe has run and the start can be made
	// again, the handles as they were.
	PROCESS_INFORMATION process = {};
	BOOL started = FALSE;
	DWORD startError = ERROR_INTERNAL_ERROR;
	for (int attempt = 0; attempt < kStartAttempts && startError == ERROR_INTERNAL_ERROR;
	     attempt++) {
		started = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE,
		                         CREATE_SUSPENDED, nullptr, nullptr, &start, &process);
		startError = started != 0 ? 0 : GetLastError();
	}
	CloseHandle(outWrite);
	CloseHandle(errWrite);
	CloseHandle(nul);
	if (started == 0) {
		outcome.err = "CreateProcess failed: " + std::to_string(startError);
		CloseHandle(outRead);
		CloseHandle(errRead);
		CloseHandle(job);
		return outcome;
	}
	AssignProcessToJobObject(job, process.hProcess);
	bool misplaced = replaced != nullptr && !noHandle &&
	                 !PutInPlace(process.hProcess,
	                             replaced->which == STD_OUTPUT_HANDLE ? start.hStdOutput
	                                                                  : start.hStdError,
	                             replaced->handle);
	std::pair<HANDLE, std::string*> outJob = {outRead, &outcome.out};
	std::pair<HANDLE, std::string*> errJob = {errRead, &outcome.err};
	HANDLE readers[2] = {ReadInBackground(&outJob), ReadInBackground(&errJob)};
	ResumeThread(process.hThread);
	if (WaitForSingleObject(process.hProcess, kTimeoutMs) != WAIT_OBJECT_0) {
		outcome.timedOut = true;
		TerminateJobObject(job, 1);
		WaitForSingleObject(process.hProcess, INFINITE);
	}
	GetExitCodeProcess(process.hProcess, &outcome.status);
	WaitForMultipleObjects(2, readers, TRUE, INFINITE);
	if (misplaced)
		outcome.err = "the standard handle was not put in place; " + outcome.err;
	for (HANDLE reader : readers)
		CloseHandle(reader);
	CloseHandle(outRead);
	CloseHandle(errRead);
	CloseHandle(process.hThread);
	CloseHandle(process.hProcess);
	CloseHandle(job);
	return outcome;
}

DrainedPipe::DrainedPipe()
{
	InheritablePipe(&read_, &write_);
	// The thread keeps the address of job_, which is one reason the class can't be copied.
	job_ = {read_, &received_};
	reader_ = ReadInBackground(&job_);
}

DrainedPipe::~DrainedPipe()
{
	// Ends the thread before read_ and received_, which it uses, go away.
	Collect();
	CloseHandle(read_);
}

std::string DrainedPipe::Collect()
{
	// With this end open the reader would wait forever; the child's inherited copy must be closed
	// too. A second call skips both steps and returns the same text.
	if (write_ != nullptr) {
		CloseHandle(write_);
		write_ = nullptr;
	}
	if (reader_ != nullptr) {
		WaitForSingleObject(reader_, INFINITE);
		CloseHandle(reader_);
		reader_ = nullptr;
	}
	return received_;
}

ScratchDir::ScratchDir()
{
	char base[MAX_PATH];
	GetTempPathA(sizeof base, base);
	// GetTempPathA ends its result with a backslash, so none is added.
	root_ = std::string(base) + "plovarik-" + std::to_string(GetCurrentProcessId()) + "-" +
	        std::to_string(GetTickCount64());
	CreateDirectoryA(root_.c_str(), nullptr);
}

ScratchDir::~ScratchDir()
{
	WIN32_FIND_DATAA found;
	HANDLE search = FindFirstFileA((root_ + "\\*").c_str(), &found);
	if (search != INVALID_HANDLE_VALUE) {
		do
			DeleteFileA((root_ + "\\" + found.cFileName).c_str());
		while (FindNextFileA(search, &found) != 0);
		// An open search would keep the directory from being removed.
		FindClose(search);
	}
	RemoveDirectoryA(root_.c_str());
}

void WriteWholeFile(const std::string& path, const std::string& content)
{
	HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
	                          FILE_ATTRIBUTE_NORMAL, nullptr);
	DWORD put = 0;
	WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
	CloseHandle(file);
}

std::string ReadWholeFile(const std::string& path)
{
	HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
	                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	// A file that can't be opened reads the same as an empty one.
	if (file == INVALID_HANDLE_VALUE)
		return "";
	std::string content = ReadAll(file);
	CloseHandle(file);
	return content;
}
