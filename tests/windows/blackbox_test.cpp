// plovarik.exe as a Windows caller runs it: inherited handles named by
// their values, raw command lines, exact bytes, whole exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

#include "child.h"

namespace {

// Every byte value, in an order that no short repeat hides.
std::string BinaryContent(std::size_t size)
{
	std::string bytes(size, '\0');
	for (std::size_t i = 0; i < size; ++i)
		bytes[i] = static_cast<char>((i * 2654435761U) >> 11);
	return bytes;
}

SECURITY_ATTRIBUTES Inheritable()
{
	return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// The messages go through the C runtime's text-mode streams, which end
// each line with CR LF.
std::string Line(const std::string& text)
{
	return text + "\r\n";
}

std::string TransmissionError(DWORD rc, std::size_t length, std::size_t written)
{
	return Line("Transmission error: rc " + std::to_string(rc) + ", data length: " +
	            std::to_string(length) + ", bytes written: " + std::to_string(written) + ".");
}

TEST(WindowsDestination, WordsAndFilesArriveExactly)
{
	ScratchDir dir;
	const std::string content = BinaryContent(3 * 65536 + 17);
	WriteWholeFile(dir.path("input"), content);
	struct Payload {
		std::wstring arguments; // after the handle
		std::string sent;
	};
	const Payload payloads[] = {
	        {L"hello world", "hello world\r\n"},
	        {L"@" + Widen(dir.path("input")), content},
	};
	for (const Payload& payload : payloads) {
		// An anonymous pipe.
		{
			SCOPED_TRACE("anonymous pipe");
			DrainedPipe pipe;
			Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" " +
			                          payload.arguments);
			EXPECT_EQ(run.err, "");
			EXPECT_EQ(run.status, 0U);
			EXPECT_TRUE(pipe.Collect() == payload.sent);
		}
		// A file written from its start, and one opened only to append.
		for (DWORD access : {DWORD{GENERIC_WRITE}, DWORD{FILE_APPEND_DATA}}) {
			SCOPED_TRACE(access == GENERIC_WRITE ? "file" : "append-only file");
			const std::string before = access == GENERIC_WRITE ? "" : "first\n";
			WriteWholeFile(dir.path("out"), before);
			SECURITY_ATTRIBUTES inherit = Inheritable();
			HANDLE file = CreateFileA(dir.path("out").c_str(), access, FILE_SHARE_READ,
			                          &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
			                          nullptr);
			ASSERT_NE(file, INVALID_HANDLE_VALUE);
			Outcome run = RunPlovarik(HandleArgument(file) + L" " + payload.arguments);
			CloseHandle(file);
			EXPECT_EQ(run.err, "");
			EXPECT_EQ(run.status, 0U);
			EXPECT_TRUE(ReadWholeFile(dir.path("out")) == before + payload.sent);
		}
		// A named pipe, the child holding the client end.
		{
			SCOPED_TRACE("named pipe");
			const std::wstring name = L"\\\\.\\pipe\\plovarik-dest-" +
			                          std::to_wstring(GetCurrentProcessId());
			HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
			                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 1 << 20,
			                                 0, nullptr);
			ASSERT_NE(server, INVALID_HANDLE_VALUE);
			SECURITY_ATTRIBUTES inherit = Inheritable();
			HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit,
			                            OPEN_EXISTING, 0, nullptr);
			ASSERT_NE(client, INVALID_HANDLE_VALUE);
			std::string arrived;
			std::pair<HANDLE, std::string*> job = {server, &arrived};
			HANDLE reader = ReadInBackground(&job);
			Outcome run =
			        RunPlovarik(HandleArgument(client) + L" " + payload.arguments);
			CloseHandle(client);
			WaitForSingleObject(reader, INFINITE);
			CloseHandle(reader);
			CloseHandle(server);
			EXPECT_EQ(run.err, "");
			EXPECT_EQ(run.status, 0U);
			EXPECT_TRUE(arrived == payload.sent)
			        << "arrived " << arrived.size() << " bytes";
		}
	}
}

TEST(WindowsDestination, OwnStandardHandles)
{
	Outcome out = RunPlovarik(L"1 hello world");
	EXPECT_EQ(out.out, "hello world\r\n");
	EXPECT_EQ(out.err, "");
	EXPECT_EQ(out.status, 0U);
	Outcome err = RunPlovarik(L"2 hello world");
	EXPECT_EQ(err.out, "");
	EXPECT_EQ(err.err, "hello world\r\n");
	EXPECT_EQ(err.status, 0U);
}

TEST(WindowsFailure, HandlesThatAreNoInheritedHandle)
{
	// A value no handle has, the first pseudo-handle value, and -1 (the
	// current process's pseudo-handle).
	for (const wchar_t* handle : {L"4660", L"2147483648", L"-1"}) {
		SCOPED_TRACE(std::string(handle, handle + wcslen(handle)));
		Outcome run = RunPlovarik(std::wstring(handle) + L" hello");
		EXPECT_EQ(run.err, TransmissionError(ERROR_INVALID_HANDLE, 7, 0));
		EXPECT_EQ(run.status, DWORD{ERROR_INVALID_HANDLE});
	}
}

TEST(WindowsFailure, ReaderThatHasGoneIsAVerdict)
{
	SECURITY_ATTRIBUTES inherit = Inheritable();
	HANDLE read = nullptr, write = nullptr;
	ASSERT_NE(CreatePipe(&read, &write, &inherit, 0), 0);
	CloseHandle(read);
	Outcome run = RunPlovarik(HandleArgument(write) + L" hello");
	CloseHandle(write);
	EXPECT_FALSE(run.timedOut);
	// The system names it ERROR_NO_DATA (232), or a broken or closed pipe.
	EXPECT_TRUE(run.status == ERROR_NO_DATA || run.status == ERROR_BROKEN_PIPE ||
	            run.status == ERROR_PIPE_NOT_CONNECTED)
	        << run.status;
	EXPECT_EQ(run.err, TransmissionError(run.status, 7, 0));
}

TEST(WindowsFailure, ShortCountOfANoWaitPipeIsAFailure)
{
	// A pipe of 4096 bytes in PIPE_NOWAIT mode takes what fits and says so;
	// another call would be a second, separate write.
	SECURITY_ATTRIBUTES inherit = Inheritable();
	HANDLE read = nullptr, write = nullptr;
	ASSERT_NE(CreatePipe(&read, &write, &inherit, 4096), 0);
	DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
	ASSERT_NE(SetNamedPipeHandleState(write, &mode, nullptr, nullptr), 0);
	const std::string word(10000, 'w');
	Outcome run = RunPlovarik(HandleArgument(write) + L" " + Widen(word));
	CloseHandle(write);
	const std::string arrived = ReadAll(read);
	CloseHandle(read);
	EXPECT_EQ(run.status, 4U);
	EXPECT_EQ(run.err, TransmissionError(0, word.size() + 2, arrived.size()));
	EXPECT_LT(arrived.size(), word.size());
	EXPECT_TRUE(arrived == word.substr(0, arrived.size()));
}

TEST(WindowsFailure, FilesThatCannotBeSent)
{
	ScratchDir dir;
	const std::string missing = dir.path("missing");
	// A sparse file of 4 GiB: too large for one payload. Its code is above
	// 255 and reaches the caller whole.
	const std::string huge = dir.path("huge");
	HANDLE file = CreateFileA(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
	                          FILE_ATTRIBUTE_NORMAL, nullptr);
	// Sparse on NTFS too, so that it costs no disk; where the file system
	// cannot say so, it is sparse anyway or the call fails harmlessly.
	DWORD returned = 0;
	DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
	LARGE_INTEGER size = {};
	size.QuadPart = LONGLONG{4} << 30;
	SetFilePointerEx(file, size, nullptr, FILE_BEGIN);
	SetEndOfFile(file);
	CloseHandle(file);
	struct FailureCase {
		std::string name;
		std::string err;
		DWORD status;
	};
	const FailureCase cases[] = {
	        {missing, Line("Open failed for file '" + missing + "', rc 2."),
	         ERROR_FILE_NOT_FOUND},
	        {huge, Line("Failed to obtain file size of '" + huge + "', rc 534."),
	         ERROR_ARITHMETIC_OVERFLOW},
	};
	for (const FailureCase& c : cases) {
		SCOPED_TRACE(c.name);
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @" + Widen(c.name));
		EXPECT_EQ(run.err, c.err);
		EXPECT_EQ(run.status, c.status);
		EXPECT_EQ(pipe.Collect(), "");
	}
	DeleteFileA(huge.c_str());
}

TEST(WindowsFile, NamedPipeAfterAtIsReadToItsEnd)
{
	const std::wstring name =
	        L"\\\\.\\pipe\\plovarik-input-" + std::to_wstring(GetCurrentProcessId());
	HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
	                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 0, 0, nullptr);
	ASSERT_NE(server, INVALID_HANDLE_VALUE);
	const std::string content = BinaryContent(200000);
	std::pair<HANDLE, const std::string*> job = {server, &content};
	HANDLE writer = CreateThread(
	        nullptr, 0,
	        [](void* context) -> DWORD {
		        auto* j = static_cast<std::pair<HANDLE, const std::string*>*>(context);
		        ConnectNamedPipe(j->first, nullptr);
		        DWORD put = 0;
		        WriteFile(j->first, j->second->data(),
		                  static_cast<DWORD>(j->second->size()), &put, nullptr);
		        // Once all is read, the server's end closes: to the reader
		        // that is the end of the stream (ERROR_BROKEN_PIPE).
		        FlushFileBuffers(j->first);
		        CloseHandle(j->first);
		        return 0;
	        },
	        &job, 0, nullptr);
	DrainedPipe pipe;
	Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @" + name);
	WaitForSingleObject(writer, INFINITE);
	CloseHandle(writer);
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0U);
	EXPECT_TRUE(pipe.Collect() == content);
}

TEST(WindowsCommandLine, WordsAreCutByTheProgramsRules)
{
	struct SplitCase {
		const wchar_t* line; // after the program's name
		std::string sent;    // to handle 1
	};
	const SplitCase cases[] = {
	        {L"1 a b c", "a b c"},
	        {L"1 \t a  \t b \t ", "a b"},
	        {L"1 \"a b\" c", "a b c"},
	        {L"1 \"\" x", " x"},
	        {L"1 x \"\"", "x "},
	        {L"1 a\"\"b", "ab"},
	        {L"1 \"a\"\"b\"", "ab"},
	        {L"1 a\"b c\"d", "ab cd"},
	        {L"1 \"open to the end", "open to the end"},
	        {L"1 \\\"a", "\"a"},
	        {L"1 \\\\\"a b\"", "\\a b"},
	        {L"1 \\\\\\\"a", "\\\"a"},
	        {L"1 a\\b a\\\\b", "a\\b a\\\\b"},
	        {L"1 *.txt ?", "*.txt ?"},
	        {L"1 x @y", "x @y"},
	        {L"\"1\" x@y", "x@y"},
	};
	for (const SplitCase& c : cases) {
		SCOPED_TRACE(std::string(c.line, c.line + wcslen(c.line)));
		Outcome run = RunPlovarik(c.line);
		EXPECT_EQ(run.out, c.sent + "\r\n");
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
	}
}

TEST(WindowsCommandLine, NonAsciiWordsAreSentInTheAnsiCodePage)
{
	// The test runs with code page 1252 (LANG=en_US.UTF-8 under wine).
	ASSERT_EQ(GetACP(), 1252U);
	Outcome run = RunPlovarik(L"1 caf\u00e9 \u00fcber");
	EXPECT_EQ(run.out, "caf\xe9 \xfc"
	                   "ber\r\n");
	EXPECT_EQ(run.status, 0U);
}

} // namespace
