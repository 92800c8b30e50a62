// plovarik.exe as a Windows caller runs it: inherited handles named by
// their values, raw command lines, exact bytes, whole exit codes.
// winsock2.h before anything that brings windows.h, which would bring the
// old winsock.h.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>
#include <windows.h>

#include "child.h"
#include "pattern.h"

namespace {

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

// A file of size bytes that costs no disk: sparse on NTFS too; where the
// file system cannot say so, it is sparse anyway or the call fails
// harmlessly.
void MakeSparseFile(const std::string& path, LONGLONG size)
{
	HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
	                          FILE_ATTRIBUTE_NORMAL, nullptr);
	DWORD returned = 0;
	DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
	LARGE_INTEGER end = {};
	end.QuadPart = size;
	SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
	SetEndOfFile(file);
	CloseHandle(file);
}

TEST(WindowsDestination, WordsAndFilesArriveExactly)
{
	ScratchDir dir;
	const std::string content = PatternBytes(3 * 65536 + 17);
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

TEST(WindowsFailure, NumbersThatOnlyRoundToAHandleNameNone)
{
	// The system ignores a handle's two low bits; the program does not.
	DrainedPipe pipe;
	const auto handle = reinterpret_cast<std::uintptr_t>(pipe.writeEnd());
	for (std::uintptr_t off : {1, 2, 3}) {
		SCOPED_TRACE(off);
		Outcome run = RunPlovarik(std::to_wstring(handle + off) + L" hello");
		EXPECT_EQ(run.err, TransmissionError(ERROR_INVALID_HANDLE, 7, 0));
		EXPECT_EQ(run.status, DWORD{ERROR_INVALID_HANDLE});
	}
	EXPECT_EQ(pipe.Collect(), "");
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
	MakeSparseFile(huge, LONGLONG{4} << 30);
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

TEST(WindowsFile, FilesAsLargeAsAPayloadHoldsAreSent)
{
	// 4 GiB - 1 bytes is the most a payload holds: sent, not refused, to a
	// destination that takes anything; a handle the caller has moved into
	// a larger file holds as much from where it stands, and one past the
	// end of a file larger than a payload holds nothing, sent nowhere.
	ScratchDir dir;
	const std::string largest = dir.path("largest");
	constexpr LONGLONG kMost = (LONGLONG{4} << 30) - 1;
	SECURITY_ATTRIBUTES inherit = Inheritable();
	struct SizeCase {
		const char* what;
		LONGLONG size;
		LONGLONG position;
		bool byName;
	};
	const SizeCase cases[] = {
	        {"by its name", kMost, 0, true},
	        {"by its handle, 4097 into a larger file", kMost + 4097, 4097, false},
	        {"by its handle, past the end of a larger file", kMost + 11, LONGLONG{5} << 30,
	         false},
	};
	for (const SizeCase& c : cases) {
		SCOPED_TRACE(c.what);
		bool nothing = c.position >= c.size;
		MakeSparseFile(largest, c.size);
		DrainedPipe pipe;
		HANDLE sink = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
		                          &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		ASSERT_NE(sink, INVALID_HANDLE_VALUE);
		HANDLE file = CreateFileA(largest.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
		                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		ASSERT_NE(file, INVALID_HANDLE_VALUE);
		LARGE_INTEGER from = {};
		from.QuadPart = c.position;
		ASSERT_NE(SetFilePointerEx(file, from, nullptr, FILE_BEGIN), FALSE);
		std::wstring name = c.byName ? Widen(largest) : L"/dev/fd/" + HandleArgument(file);
		Outcome run = RunPlovarik(HandleArgument(nothing ? pipe.writeEnd() : sink) + L" @" +
		                          name);
		CloseHandle(file);
		CloseHandle(sink);
		DeleteFileA(largest.c_str());
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
		EXPECT_EQ(pipe.Collect(), "");
	}
}

TEST(WindowsFile, FileAnotherProgramHoldsOpenForWritingIsRead)
{
	// A log its writer keeps open, sharing it as writers do: opened and
	// read as it stands, not refused as a sharing violation.
	ScratchDir dir;
	const std::string log = dir.path("log");
	const std::string content = PatternBytes(70001);
	struct Holder {
		DWORD access;
		DWORD share;
		DWORD flags;
	};
	// The last holds it with DELETE access, to delete it when it closes
	// it: shared with those who share deleting it.
	const Holder holders[] = {
	        {GENERIC_WRITE, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL},
	        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_ATTRIBUTE_NORMAL},
	        {GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	         FILE_FLAG_DELETE_ON_CLOSE},
	};
	for (const Holder& holder : holders) {
		SCOPED_TRACE(std::to_string(holder.access) + ", shared " +
		             std::to_string(holder.share));
		HANDLE writer = CreateFileA(log.c_str(), holder.access, holder.share, nullptr,
		                            CREATE_ALWAYS, holder.flags, nullptr);
		ASSERT_NE(writer, INVALID_HANDLE_VALUE);
		DWORD put = 0;
		ASSERT_NE(WriteFile(writer, content.data(), static_cast<DWORD>(content.size()),
		                    &put, nullptr),
		          0);
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @" + Widen(log));
		CloseHandle(writer);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
		EXPECT_TRUE(pipe.Collect() == content);
	}
	DeleteFileA(log.c_str());
}

TEST(WindowsFile, StandardInputAndDevFdAreTheCallersOwnHandles)
{
	// As on POSIX: the caller's standard input and the handles it passes
	// on, read from where the caller stands, the handle's kind deciding
	// how (a pipe to its end, a file what is left), the caller's handle
	// left open. A number that names no handle fails as the destination's.
	ScratchDir dir;
	const std::string content = PatternBytes(70001);
	SECURITY_ATTRIBUTES inherit = Inheritable();
	{
		SCOPED_TRACE("a pipe as standard input");
		HANDLE read = nullptr, write = nullptr;
		ASSERT_NE(CreatePipe(&read, &write, &inherit, 1 << 20), FALSE);
		SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
		DWORD put = 0;
		ASSERT_NE(WriteFile(write, content.data(), static_cast<DWORD>(content.size()), &put,
		                    nullptr),
		          FALSE);
		CloseHandle(write);
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @/dev/stdin", read);
		CloseHandle(read);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
		EXPECT_TRUE(pipe.Collect() == content);
	}
	{
		SCOPED_TRACE("a file passed by number, from where it stands");
		WriteWholeFile(dir.path("input"), content);
		HANDLE file = CreateFileA(dir.path("input").c_str(), GENERIC_READ, FILE_SHARE_READ,
		                          &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		ASSERT_NE(file, INVALID_HANDLE_VALUE);
		LARGE_INTEGER from = {};
		from.QuadPart = 4099;
		ASSERT_NE(SetFilePointerEx(file, from, nullptr, FILE_BEGIN), FALSE);
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @/dev/fd/" +
		                          HandleArgument(file));
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
		EXPECT_TRUE(pipe.Collect() == content.substr(4099));
		// Still the caller's, and it stands where the read left it.
		LARGE_INTEGER at = {};
		EXPECT_NE(SetFilePointerEx(file, LARGE_INTEGER{}, &at, FILE_CURRENT), FALSE);
		EXPECT_EQ(at.QuadPart, static_cast<LONGLONG>(content.size()));
		CloseHandle(file);
	}
	{
		SCOPED_TRACE("a write-only handle at the end of a file that holds bytes");
		WriteWholeFile(dir.path("written"), content);
		HANDLE file =
		        CreateFileA(dir.path("written").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
		                    &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		ASSERT_NE(file, INVALID_HANDLE_VALUE);
		ASSERT_NE(SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END), FALSE);
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @/dev/fd/" +
		                          HandleArgument(file));
		CloseHandle(file);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
		EXPECT_EQ(pipe.Collect(), "");
	}
	{
		SCOPED_TRACE("one handle both the input and the destination");
		WriteWholeFile(dir.path("both"), "abcdef");
		HANDLE file = CreateFileA(dir.path("both").c_str(), GENERIC_READ | GENERIC_WRITE,
		                          FILE_SHARE_READ, &inherit, OPEN_EXISTING,
		                          FILE_ATTRIBUTE_NORMAL, nullptr);
		ASSERT_NE(file, INVALID_HANDLE_VALUE);
		LARGE_INTEGER from = {};
		from.QuadPart = 2;
		ASSERT_NE(SetFilePointerEx(file, from, nullptr, FILE_BEGIN), FALSE);
		Outcome run =
		        RunPlovarik(HandleArgument(file) + L" @/dev/fd/" + HandleArgument(file));
		CloseHandle(file);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
		// Read from where it stood to the end, then written where the read
		// left it.
		EXPECT_EQ(ReadWholeFile(dir.path("both")), "abcdefcdef");
	}
	// 2^32 above a handle the caller handed over, a file that holds bytes,
	// names none: a number wraps onto no handle.
	WriteWholeFile(dir.path("past"), content);
	HANDLE past = CreateFileA(dir.path("past").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
	                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	ASSERT_NE(past, INVALID_HANDLE_VALUE);
	const std::wstring wrapped =
	        std::to_wstring((std::uint64_t{1} << 32) + reinterpret_cast<std::uintptr_t>(past));
	for (const std::wstring& number :
	     {std::wstring(L"2147483644"), std::wstring(L"7"), std::wstring(L"99999999999"),
	      std::wstring(L""), wrapped}) {
		std::string name = "/dev/fd/" + std::string(number.begin(), number.end());
		SCOPED_TRACE(name);
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @/dev/fd/" + number);
		EXPECT_EQ(run.err, Line("Open failed for file '" + name + "', rc 6."));
		EXPECT_EQ(run.status, static_cast<DWORD>(ERROR_INVALID_HANDLE));
		EXPECT_EQ(pipe.Collect(), "");
	}
	CloseHandle(past);
}

TEST(WindowsFile, DevFdOneAndTwoAreTheStandardHandlesWhateverTheirFlags)
{
	// A console's standard handles have no inheritance flag: /dev/fd/1 and
	// /dev/fd/2 are standard output and standard error all the same, read
	// from where they stand. Here each is a file that holds bytes, put in
	// place without the flag.
	ScratchDir dir;
	const std::string content = PatternBytes(70001);
	for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
		const std::string name = which == STD_OUTPUT_HANDLE ? "/dev/fd/1" : "/dev/fd/2";
		SCOPED_TRACE(name);
		WriteWholeFile(dir.path("standard"), content);
		HANDLE file = CreateFileA(dir.path("standard").c_str(),
		                          GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
		                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		ASSERT_NE(file, INVALID_HANDLE_VALUE);
		const StandardHandleInPlace replaced = {which, file};
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @" + Widen(name),
		                          nullptr, &replaced);
		CloseHandle(file);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
		EXPECT_TRUE(pipe.Collect() == content);
	}
}

TEST(WindowsFile, DevFdOneAndTwoThatTheCallerGaveNoHandleNameNone)
{
	// A caller that gives INVALID_HANDLE_VALUE as standard output or
	// standard error: /dev/fd/1 or /dev/fd/2 names no handle, and is refused
	// at the open, not read as the value's other meaning, the process's own
	// pseudo-handle. Wine hands the child a null handle in its place, which
	// names none either.
	for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
		const std::string name = which == STD_OUTPUT_HANDLE ? "/dev/fd/1" : "/dev/fd/2";
		SCOPED_TRACE(name);
		const StandardHandleInPlace replaced = {which, INVALID_HANDLE_VALUE};
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @" + Widen(name),
		                          nullptr, &replaced);
		// The message goes to standard error, where there is one.
		EXPECT_EQ(run.out, "");
		EXPECT_EQ(run.err, which == STD_OUTPUT_HANDLE
		                           ? Line("Open failed for file '" + name + "', rc 6.")
		                           : "");
		EXPECT_EQ(run.status, static_cast<DWORD>(ERROR_INVALID_HANDLE));
		EXPECT_EQ(pipe.Collect(), "");
	}
}

TEST(WindowsFile, DevFdNamesOnlyHandlesTheCallerHandedOver)
{
	// Every number below 1024 that is no handle this process lets the
	// child inherit, nor one of the standard handles it is given, names none
	// the caller handed over, whatever the child holds of its own there (its
	// console, its current directory, the keys its libraries open): the open
	// message with 6, as for no handle.
	DrainedPipe pipe;
	int tried = 0;
	for (std::uintptr_t value = 4; value < 1024; value += 4) {
		DWORD flags = 0;
		auto* handle = reinterpret_cast<HANDLE>(value);
		if (GetHandleInformation(handle, &flags) != 0 && (flags & HANDLE_FLAG_INHERIT) != 0)
			continue;
		std::wstring number = std::to_wstring(value);
		std::string name = "/dev/fd/" + std::to_string(value);
		SCOPED_TRACE(name);
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @/dev/fd/" + number);
		if (std::find(std::begin(run.standardHandles), std::end(run.standardHandles),
		              handle) != std::end(run.standardHandles))
			continue;
		EXPECT_EQ(run.err, Line("Open failed for file '" + name + "', rc 6."));
		EXPECT_EQ(run.status, static_cast<DWORD>(ERROR_INVALID_HANDLE));
		++tried;
	}
	EXPECT_GT(tried, 200);
	EXPECT_EQ(pipe.Collect(), "");
}

// A pair of sockets on the loopback, the one the caller hands over made as
// overlapped or plain as asked (Winsock's socket() makes overlapped ones):
// TCP, connected; or UDP, the one handed over bound and given room for every
// datagram a case queues, the other connected to it to send.
struct SocketPair {
	SOCKET ours = INVALID_SOCKET;
	SOCKET handedOver = INVALID_SOCKET;
};

SocketPair LoopbackSockets(int type, bool overlapped)
{
	SocketPair pair;
	bool stream = type == SOCK_STREAM;
	SOCKET bound =
	        WSASocketW(AF_INET, type, 0, nullptr, 0, overlapped ? WSA_FLAG_OVERLAPPED : 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	int length = sizeof address;
	int room = 1 << 20;
	if (bound == INVALID_SOCKET ||
	    bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
	    getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
	    (stream ? listen(bound, 1)
	            : setsockopt(bound, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&room),
	                         sizeof room)) != 0)
		return pair;
	pair.ours = socket(AF_INET, type, 0);
	if (connect(pair.ours, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
		pair.handedOver = stream ? accept(bound, nullptr, nullptr) : bound;
	if (stream)
		closesocket(bound);
	SetHandleInformation(reinterpret_cast<HANDLE>(pair.handedOver), HANDLE_FLAG_INHERIT,
	                     HANDLE_FLAG_INHERIT);
	return pair;
}

TEST(WindowsFile, SocketAfterAtIsReadToItsEnd)
{
	// A socket's type is a pipe's, but a read that delivers nothing is its
	// end, the peer's shutdown, not an empty message: read to it, as standard
	// input and by number, overlapped or not.
	WSADATA version = {};
	ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &version), 0);
	const std::string content = PatternBytes(70001);
	for (bool overlapped : {false, true}) {
		for (bool standardInput : {true, false}) {
			SCOPED_TRACE(std::string(overlapped ? "overlapped" : "plain") +
			             (standardInput ? ", as standard input" : ", by number"));
			SocketPair sockets = LoopbackSockets(SOCK_STREAM, overlapped);
			ASSERT_NE(sockets.handedOver, INVALID_SOCKET);
			ASSERT_EQ(send(sockets.ours, content.data(),
			               static_cast<int>(content.size()), 0),
			          static_cast<int>(content.size()));
			ASSERT_EQ(shutdown(sockets.ours, SD_SEND), 0);
			auto handle = reinterpret_cast<HANDLE>(sockets.handedOver);
			DrainedPipe pipe;
			Outcome run = standardInput
			                      ? RunPlovarik(HandleArgument(pipe.writeEnd()) +
			                                            L" @/dev/stdin",
			                                    handle)
			                      : RunPlovarik(HandleArgument(pipe.writeEnd()) +
			                                    L" @/dev/fd/" + HandleArgument(handle));
			EXPECT_FALSE(run.timedOut);
			EXPECT_EQ(run.err, "");
			EXPECT_EQ(run.status, 0U);
			EXPECT_TRUE(pipe.Collect() == content);
			closesocket(sockets.handedOver);
			closesocket(sockets.ours);
		}
	}
	WSACleanup();
}

TEST(WindowsFile, DatagramsAfterAtArriveWhole)
{
	// Each datagram is received whole, however little room the block has
	// left when it comes, up to the empty datagram that ends the input;
	// what follows that stays in the socket. The first block holds 64 KiB:
	// two datagrams of 60,000 bytes, one that fills what the largest UDP
	// datagram left of it and one a byte more, and one that comes after a
	// single byte.
	WSADATA version = {};
	ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &version), 0);
	const std::vector<std::vector<int>> cases = {
	        {60000, 60000}, {65507, 29}, {65507, 30}, {1, 65507}};
	for (bool overlapped : {false, true}) {
		for (const std::vector<int>& sizes : cases) {
			SCOPED_TRACE(std::string(overlapped ? "overlapped, " : "plain, ") +
			             std::to_string(sizes[0]) + " then " +
			             std::to_string(sizes[1]));
			SocketPair sockets = LoopbackSockets(SOCK_DGRAM, overlapped);
			ASSERT_NE(sockets.handedOver, INVALID_SOCKET);
			std::string sent;
			for (int size : sizes) {
				const std::string datagram = PatternBytes(size, sent.size());
				ASSERT_EQ(send(sockets.ours, datagram.data(), size, 0), size);
				sent += datagram;
			}
			ASSERT_EQ(send(sockets.ours, "", 0, 0), 0);
			ASSERT_EQ(send(sockets.ours, "after", 5, 0), 5);
			DrainedPipe pipe;
			Outcome run = RunPlovarik(
			        HandleArgument(pipe.writeEnd()) + L" @/dev/fd/" +
			        HandleArgument(reinterpret_cast<HANDLE>(sockets.handedOver)));
			EXPECT_FALSE(run.timedOut);
			EXPECT_EQ(run.err, "");
			EXPECT_EQ(run.status, 0U);
			const std::string arrived = pipe.Collect();
			EXPECT_TRUE(arrived == sent) << "arrived " << arrived.size() << " bytes";
			char after[16];
			EXPECT_EQ(recv(sockets.handedOver, after, sizeof after, 0), 5);
			closesocket(sockets.handedOver);
			closesocket(sockets.ours);
		}
	}
	WSACleanup();
}

// plovarik run on a thread of its own, so that the test can act while it
// reads.
struct BackgroundRun {
	std::wstring arguments;
	Outcome outcome;
};

DWORD WINAPI RunInBackground(void* context)
{
	auto* run = static_cast<BackgroundRun*>(context);
	run->outcome = RunPlovarik(run->arguments);
	return 0;
}

TEST(WindowsFile, NonBlockingSocketsAreWaitedOn)
{
	// A socket the caller made non-blocking, stream or datagram, has nothing
	// for a while: it is waited on, not taken for failed. The rest comes
	// once the first part has been taken, so the read has found nothing
	// meanwhile.
	WSADATA version = {};
	ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &version), 0);
	const std::string first = PatternBytes(3000);
	const std::string rest = PatternBytes(5000, first.size());
	for (bool datagrams : {false, true}) {
		SCOPED_TRACE(datagrams ? "datagrams" : "a stream");
		SocketPair sockets = LoopbackSockets(datagrams ? SOCK_DGRAM : SOCK_STREAM, false);
		ASSERT_NE(sockets.handedOver, INVALID_SOCKET);
		u_long nonBlocking = 1;
		ASSERT_EQ(ioctlsocket(sockets.handedOver, FIONBIO, &nonBlocking), 0);
		ASSERT_EQ(send(sockets.ours, first.data(), static_cast<int>(first.size()), 0),
		          static_cast<int>(first.size()));
		DrainedPipe pipe;
		BackgroundRun run = {
		        HandleArgument(pipe.writeEnd()) + L" @/dev/fd/" +
		                HandleArgument(reinterpret_cast<HANDLE>(sockets.handedOver)),
		        {}};
		HANDLE runner = CreateThread(nullptr, 0, RunInBackground, &run, 0, nullptr);
		// Until the first part has been taken, or the run has ended.
		u_long queued = first.size();
		while (queued > 0 && WaitForSingleObject(runner, 1) == WAIT_TIMEOUT &&
		       ioctlsocket(sockets.handedOver, FIONREAD, &queued) == 0)
			continue;
		EXPECT_EQ(send(sockets.ours, rest.data(), static_cast<int>(rest.size()), 0),
		          static_cast<int>(rest.size()));
		if (datagrams)
			EXPECT_EQ(send(sockets.ours, "", 0, 0), 0);
		else
			EXPECT_EQ(shutdown(sockets.ours, SD_SEND), 0);
		WaitForSingleObject(runner, INFINITE);
		CloseHandle(runner);
		EXPECT_FALSE(run.outcome.timedOut);
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0U);
		EXPECT_TRUE(pipe.Collect() == first + rest);
		closesocket(sockets.handedOver);
		closesocket(sockets.ours);
	}
	WSACleanup();
}

TEST(WindowsFile, NamedPipeAfterAtIsReadToItsEnd)
{
	const std::wstring name =
	        L"\\\\.\\pipe\\plovarik-input-" + std::to_wstring(GetCurrentProcessId());
	HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
	                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 0, 0, nullptr);
	ASSERT_NE(server, INVALID_HANDLE_VALUE);
	const std::string content = PatternBytes(200000);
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

// UTF-16 text as UTF-8 bytes, for what plovarik is expected to send.
std::string Utf8(const std::wstring& wide)
{
	std::string out;
	for (std::size_t i = 0; i < wide.size(); ++i) {
		unsigned long c = static_cast<char16_t>(wide[i]);
		if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
		    wide[i + 1] <= 0xDFFF)
			c = 0x10000 + ((c - 0xD800) << 10) +
			    (static_cast<char16_t>(wide[++i]) - 0xDC00);
		if (c < 0x80) {
			out += static_cast<char>(c);
		} else if (c < 0x800) {
			out += static_cast<char>(0xC0 | (c >> 6));
			out += static_cast<char>(0x80 | (c & 0x3F));
		} else if (c < 0x10000) {
			out += static_cast<char>(0xE0 | (c >> 12));
			out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
			out += static_cast<char>(0x80 | (c & 0x3F));
		} else {
			out += static_cast<char>(0xF0 | (c >> 18));
			out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
			out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
			out += static_cast<char>(0x80 | (c & 0x3F));
		}
	}
	return out;
}

void WriteWideFile(const std::wstring& path, const std::string& content)
{
	HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
	                          FILE_ATTRIBUTE_NORMAL, nullptr);
	ASSERT_NE(file, INVALID_HANDLE_VALUE);
	DWORD put = 0;
	WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
	CloseHandle(file);
}

TEST(WindowsCommandLine, WideWordsAreSentAsWrittenInUtf8)
{
	// No character is replaced by a look-alike of the code page: not the
	// fullwidth @, quote or digit, not a letter the code page lacks.
	struct WordCase {
		std::wstring line;
		std::string out;
		DWORD status;
	};
	const WordCase cases[] = {
	        {L"1 caf\u00e9 \u00fcber",
	         "caf\xc3\xa9 \xc3\xbc"
	         "ber\r\n",
	         0},
	        {L"1 \u0101", "\xc4\x81\r\n", 0},
	        {L"1 \uff20file",
	         "\xef\xbc\xa0"
	         "file\r\n",
	         0},
	        {L"1 \uff02a b",
	         "\xef\xbc\x82"
	         "a b\r\n",
	         0},
	        {L"1 \u4e2d \"\u8868\" next", "\xe4\xb8\xad \xe8\xa1\xa8 next\r\n", 0},
	        {L"1 \U0001F600", "\xf0\x9f\x98\x80\r\n", 0},
	        // A unit that pairs with nothing is kept, as its three bytes.
	        {std::wstring(L"1 ") + wchar_t(0xD800) + L"x", "\xed\xa0\x80x\r\n", 0},
	        {L"\uff11 x", Line("Parameter '\xef\xbc\x91' not a valid OS/2 handle."), 2},
	};
	for (const WordCase& c : cases) {
		SCOPED_TRACE(Utf8(c.line));
		Outcome run = RunPlovarik(c.line);
		EXPECT_EQ(run.out, c.out);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, c.status);
	}
}

TEST(WindowsFile, NamesAreOpenedAsWritten)
{
	ScratchDir dir;
	const std::wstring root = Widen(dir.path(""));
	WriteWideFile(root + L"a.txt", "plain a");
	WriteWideFile(root + L"\u0101.txt", "a with a macron");
	WriteWideFile(root + L"\u4e2d.txt", "a CJK name");
	struct NameCase {
		std::wstring name;
		std::string sent;
		std::string err;
		DWORD status;
	};
	const NameCase cases[] = {
	        {L"\u0101.txt", "a with a macron", "", 0},
	        {L"\u4e2d.txt", "a CJK name", "", 0},
	        {L"\uff41.txt", "",
	         Line("Open failed for file '" + Utf8(root) + "\xef\xbd\x81.txt', rc 2."),
	         ERROR_FILE_NOT_FOUND},
	};
	for (const NameCase& c : cases) {
		SCOPED_TRACE(Utf8(c.name));
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" \"@" + root +
		                          c.name + L"\"");
		EXPECT_EQ(run.err, c.err);
		EXPECT_EQ(run.status, c.status);
		EXPECT_EQ(pipe.Collect(), c.sent);
	}
	DeleteFileW((root + L"\u0101.txt").c_str());
	DeleteFileW((root + L"\u4e2d.txt").c_str());
}

TEST(WindowsFile, PathsPastMaxPathAreOpened)
{
	ScratchDir dir;
	std::wstring path = L"\\\\?\\" + Widen(dir.path(""));
	std::vector<std::wstring> made;
	while (path.size() < MAX_PATH + 40) {
		path += std::wstring(60, L'd') + L"\\";
		ASSERT_NE(CreateDirectoryW(path.c_str(), nullptr), 0);
		made.push_back(path);
	}
	const std::wstring file = path + L"input";
	WriteWideFile(file, "deep inside");
	DrainedPipe pipe;
	Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @" + file);
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0U);
	EXPECT_EQ(pipe.Collect(), "deep inside");
	DeleteFileW(file.c_str());
	for (auto it = made.rbegin(); it != made.rend(); ++it)
		RemoveDirectoryW(it->c_str());
}

// A named pipe server on its own thread: it waits for the client, writes
// each message with one call, then ends as end says.
enum class ServerEnd { kClose, kFlushDisconnectClose };
struct Server {
	HANDLE pipe;
	std::vector<std::string> messages;
	ServerEnd end;
};

DWORD WINAPI Serve(void* context)
{
	auto* server = static_cast<Server*>(context);
	ConnectNamedPipe(server->pipe, nullptr);
	for (const std::string& message : server->messages) {
		DWORD put = 0;
		WriteFile(server->pipe, message.data(), static_cast<DWORD>(message.size()), &put,
		          nullptr);
	}
	FlushFileBuffers(server->pipe);
	if (server->end == ServerEnd::kFlushDisconnectClose)
		DisconnectNamedPipe(server->pipe);
	CloseHandle(server->pipe);
	return 0;
}

TEST(WindowsFile, PipeInputsEndAsTheirServersEndThem)
{
	struct ServerCase {
		const char* what;
		DWORD type;
		std::vector<std::string> messages;
		ServerEnd end;
		// Opened by the caller in message-read mode and handed over by
		// number, not opened by name.
		bool readsMessages = false;
		// The access it is handed over with, where not all it was opened
		// with.
		DWORD access = 0;
	};
	const ServerCase cases[] = {
	        {"an empty message between two",
	         PIPE_TYPE_MESSAGE,
	         {"abc", "", "def"},
	         ServerEnd::kClose},
	        {"an empty message between two, read as messages",
	         PIPE_TYPE_MESSAGE,
	         {"ghi", "", "jklm"},
	         ServerEnd::kClose,
	         true},
	        {"an empty message between two, read as messages, handed over without "
	         "FILE_READ_ATTRIBUTES",
	         PIPE_TYPE_MESSAGE,
	         {"abc", "", "def"},
	         ServerEnd::kClose,
	         true,
	         FILE_READ_DATA | SYNCHRONIZE},
	        {"messages larger than the first block",
	         PIPE_TYPE_MESSAGE,
	         {PatternBytes(100000), PatternBytes(70001)},
	         ServerEnd::kClose},
	        {"messages larger than the room left, read as messages",
	         PIPE_TYPE_MESSAGE,
	         {PatternBytes(100000, 1), PatternBytes(70001, 2)},
	         ServerEnd::kClose,
	         true},
	        {"flushed, disconnected, closed",
	         PIPE_TYPE_BYTE,
	         {PatternBytes(30000)},
	         ServerEnd::kFlushDisconnectClose},
	        {"a message server flushed, disconnected, closed",
	         PIPE_TYPE_MESSAGE,
	         {"one", "two"},
	         ServerEnd::kFlushDisconnectClose},
	};
	for (const ServerCase& c : cases) {
		SCOPED_TRACE(c.what);
		const std::wstring name =
		        L"\\\\.\\pipe\\plovarik-server-" + std::to_wstring(GetCurrentProcessId());
		Server server = {CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
		                                  c.type | PIPE_WAIT, 1, 1 << 16, 0, 0, nullptr),
		                 c.messages, c.end};
		ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE);
		HANDLE thread = CreateThread(nullptr, 0, Serve, &server, 0, nullptr);
		DrainedPipe pipe;
		std::wstring input = name;
		HANDLE client = INVALID_HANDLE_VALUE;
		if (c.readsMessages) {
			SECURITY_ATTRIBUTES inherit = Inheritable();
			client = CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0,
			                     &inherit, OPEN_EXISTING, 0, nullptr);
			ASSERT_NE(client, INVALID_HANDLE_VALUE);
			DWORD mode = PIPE_READMODE_MESSAGE;
			ASSERT_NE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr), FALSE);
			if (c.access != 0) {
				HANDLE opened = client;
				ASSERT_NE(DuplicateHandle(GetCurrentProcess(), opened,
				                          GetCurrentProcess(), &client, c.access,
				                          TRUE, 0),
				          FALSE);
				CloseHandle(opened);
			}
			input = L"/dev/fd/" + HandleArgument(client);
		}
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @" + input);
		// Closed before the server is waited for: its flush waits until
		// all it wrote is read, or no client holds the pipe.
		if (client != INVALID_HANDLE_VALUE)
			CloseHandle(client);
		WaitForSingleObject(thread, INFINITE);
		CloseHandle(thread);
		std::string whole;
		for (const std::string& message : c.messages)
			whole += message;
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
		EXPECT_TRUE(pipe.Collect() == whole);
	}
}

TEST(WindowsFile, NoWaitPipeInputIsNotWaitedOn)
{
	// A pipe the caller put in PIPE_NOWAIT mode: the mode is the caller's,
	// and nothing waits on such a pipe without asking it again and again.
	// Once its writer has closed it, what it held is sent whole; while the
	// writer holds it open, the read that finds it empty fails with 232
	// (ERROR_NO_DATA), and nothing is sent.
	const std::string content = PatternBytes(70001);
	for (bool writerCloses : {true, false}) {
		SCOPED_TRACE(writerCloses ? "its writer closed" : "its writer holding it open");
		SECURITY_ATTRIBUTES inherit = Inheritable();
		HANDLE read = nullptr, write = nullptr;
		ASSERT_NE(CreatePipe(&read, &write, &inherit, 1 << 20), FALSE);
		SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
		DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
		ASSERT_NE(SetNamedPipeHandleState(read, &mode, nullptr, nullptr), FALSE);
		DWORD put = 0;
		ASSERT_NE(WriteFile(write, content.data(), static_cast<DWORD>(content.size()), &put,
		                    nullptr),
		          FALSE);
		if (writerCloses)
			CloseHandle(write);
		const std::string name =
		        "/dev/fd/" + std::to_string(reinterpret_cast<std::uintptr_t>(read));
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @" + Widen(name));
		if (!writerCloses)
			CloseHandle(write);
		CloseHandle(read);
		EXPECT_EQ(run.err, writerCloses ? ""
		                                : Line("Error reading file '" + name +
		                                       "', rc 232. Nothing transmitted."));
		EXPECT_EQ(run.status, writerCloses ? 0U : DWORD{ERROR_NO_DATA});
		EXPECT_TRUE(pipe.Collect() == (writerCloses ? content : ""));
	}
}

// Reads a message-mode pipe to its end, counting its messages and bytes.
struct MessageCount {
	HANDLE pipe;
	unsigned long long bytes = 0;
	unsigned messages = 0;
	bool allZero = true;
};

DWORD WINAPI CountMessages(void* context)
{
	auto* count = static_cast<MessageCount*>(context);
	ConnectNamedPipe(count->pipe, nullptr);
	std::vector<char> chunk(std::size_t{16} << 20);
	for (;;) {
		DWORD got = 0;
		BOOL whole = ReadFile(count->pipe, chunk.data(), static_cast<DWORD>(chunk.size()),
		                      &got, nullptr);
		if (whole == 0 && GetLastError() != ERROR_MORE_DATA)
			break;
		count->bytes += got;
		for (DWORD i = 0; i < got; ++i)
			count->allZero = count->allZero && chunk[i] == 0;
		if (whole != 0)
			++count->messages;
	}
	return 0;
}

// Sends a sparse file of size bytes, all zero, to the client end of a named
// pipe of the given type and read mode, whose server end counts what comes.
MessageCount SendZerosThroughANamedPipe(DWORD type, LONGLONG size, Outcome* run)
{
	ScratchDir dir;
	const std::string large = dir.path("large");
	MakeSparseFile(large, size);
	const std::wstring name =
	        L"\\\\.\\pipe\\plovarik-messages-" + std::to_wstring(GetCurrentProcessId());
	MessageCount count = {CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, type | PIPE_WAIT,
	                                       1, 0, 1 << 16, 0, nullptr)};
	HANDLE reader = CreateThread(nullptr, 0, CountMessages, &count, 0, nullptr);
	SECURITY_ATTRIBUTES inherit = Inheritable();
	HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
	                            FILE_ATTRIBUTE_NORMAL, nullptr);
	*run = RunPlovarik(HandleArgument(client) + L" @" + Widen(large));
	CloseHandle(client);
	WaitForSingleObject(reader, INFINITE);
	CloseHandle(reader);
	CloseHandle(count.pipe);
	DeleteFileA(large.c_str());
	return count;
}

TEST(WindowsDestination, PayloadAboveAGibibyteIsOneWrite)
{
	const LONGLONG size = (LONGLONG{1} << 30) + 1;
	Outcome run;
	MessageCount count =
	        SendZerosThroughANamedPipe(PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, size, &run);
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0U);
	EXPECT_EQ(count.messages, 1U);
	EXPECT_EQ(count.bytes, static_cast<unsigned long long>(size));
	EXPECT_TRUE(count.allZero);
}

TEST(WindowsDestination, PayloadPastWinesLargestPipeWriteReachesAByteModePipeWhole)
{
	// Wine's WriteFile to a pipe moves at most 2 GiB - 4 KiB in one call
	// and ends the writing thread past that: a byte-mode pipe, which keeps
	// no bounds beyond its buffer, is written a gibibyte a call, and gets
	// every byte of a payload a byte past that.
	const LONGLONG size = (LONGLONG{2} << 30) - 4096 + 1;
	Outcome run;
	MessageCount count =
	        SendZerosThroughANamedPipe(PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, size, &run);
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0U);
	EXPECT_EQ(count.bytes, static_cast<unsigned long long>(size));
	EXPECT_TRUE(count.allZero);
}

// The client end of a pipe whose server end the child writes: reads all
// that comes, and after the first part sends "mine" the other way.
struct Answering {
	HANDLE client;
	std::string arrived;
};

DWORD WINAPI ReadAndAnswer(void* context)
{
	auto* other = static_cast<Answering*>(context);
	char chunk[65536];
	for (;;) {
		DWORD got = 0;
		BOOL whole = ReadFile(other->client, chunk, sizeof chunk, &got, nullptr);
		if ((whole == 0 && GetLastError() != ERROR_MORE_DATA) || (whole != 0 && got == 0))
			break;
		if (other->arrived.empty()) {
			DWORD put = 0;
			WriteFile(other->client, "mine", 4, &put, nullptr);
		}
		other->arrived.append(chunk, got);
	}
	return 0;
}

TEST(WindowsDestination, OverlappedHandlesAreWrittenWhateverTheCallerHasPending)
{
	// Handles opened for overlapped I/O, as servers, libuv and Node.js open
	// them: a pipe on which the caller has a read of its own pending, its
	// completion signalled by the handle itself or by an event; a file that
	// may only append, written at its end; a file that may write anywhere,
	// which has no position to write at: the system's own answer.
	ScratchDir dir;
	const std::string content = PatternBytes((1 << 20) + 3);
	WriteWholeFile(dir.path("input"), content);
	const std::wstring payload = L" @" + Widen(dir.path("input"));
	for (DWORD type : {DWORD{PIPE_TYPE_BYTE | PIPE_READMODE_BYTE},
	                   DWORD{PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE}}) {
		for (bool event : {false, true}) {
			SCOPED_TRACE(std::string(type == PIPE_TYPE_BYTE ? "byte" : "message") +
			             " pipe, the caller's read signalled by " +
			             (event ? "an event" : "the handle"));
			const std::wstring name = L"\\\\.\\pipe\\plovarik-overlapped-" +
			                          std::to_wstring(GetCurrentProcessId());
			SECURITY_ATTRIBUTES inherit = Inheritable();
			HANDLE server = CreateNamedPipeW(
			        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
			        type | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, &inherit);
			ASSERT_NE(server, INVALID_HANDLE_VALUE);
			HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
			                            nullptr, OPEN_EXISTING, 0, nullptr);
			ASSERT_NE(client, INVALID_HANDLE_VALUE);
			// The caller's own read, pending on the handle it hands over.
			char mine[16];
			OVERLAPPED pending = {};
			pending.hEvent =
			        event ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
			EXPECT_EQ(ReadFile(server, mine, sizeof mine, nullptr, &pending), FALSE);
			EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
			// The other end reads, and once the write is under way completes
			// the caller's read, which signals the handle.
			Answering other = {client, ""};
			HANDLE reader = CreateThread(nullptr, 0, ReadAndAnswer, &other, 0, nullptr);
			Outcome run = RunPlovarik(HandleArgument(server) + payload);
			DWORD mineGot = 0;
			EXPECT_NE(GetOverlappedResult(server, &pending, &mineGot, TRUE), FALSE);
			EXPECT_EQ(std::string(mine, mineGot), "mine");
			CloseHandle(server);
			WaitForSingleObject(reader, INFINITE);
			CloseHandle(reader);
			CloseHandle(client);
			if (pending.hEvent != nullptr)
				CloseHandle(pending.hEvent);
			EXPECT_EQ(run.err, "");
			EXPECT_EQ(run.status, 0U);
			EXPECT_TRUE(other.arrived == content)
			        << "arrived " << other.arrived.size() << " bytes";
		}
	}
	struct FileCase {
		const char* what;
		DWORD access;
		std::string after;
		DWORD status;
		std::string err;
	};
	const FileCase files[] = {
	        {"append-only file", FILE_APPEND_DATA, "first\nhello world\r\n", 0, ""},
	        {"file", GENERIC_WRITE, "first\n", ERROR_INVALID_PARAMETER,
	         TransmissionError(ERROR_INVALID_PARAMETER, 13, 0)},
	};
	for (const FileCase& c : files) {
		SCOPED_TRACE(c.what);
		WriteWholeFile(dir.path("out"), "first\n");
		SECURITY_ATTRIBUTES inherit = Inheritable();
		HANDLE file = CreateFileA(dir.path("out").c_str(), c.access, FILE_SHARE_READ,
		                          &inherit, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
		ASSERT_NE(file, INVALID_HANDLE_VALUE);
		Outcome run = RunPlovarik(HandleArgument(file) + L" hello world");
		CloseHandle(file);
		EXPECT_EQ(run.err, c.err);
		EXPECT_EQ(run.status, c.status);
		EXPECT_EQ(ReadWholeFile(dir.path("out")), c.after);
	}
}

// The client end of a duplex pipe whose server end the child reads: sends
// its messages and, once the child has taken them all and so waits for more
// (or has ended), takes what the caller's own pending write sends the other
// way, then closes.
struct Talking {
	HANDLE client;
	HANDLE server;
	std::vector<std::string> messages;
	std::size_t callersBytes;
	HANDLE runEnded; // set once the child has ended
	std::string received;
};

DWORD WINAPI TalkThenClose(void* context)
{
	auto* other = static_cast<Talking*>(context);
	for (const std::string& message : other->messages) {
		DWORD put = 0;
		WriteFile(other->client, message.data(), static_cast<DWORD>(message.size()), &put,
		          nullptr);
	}
	DWORD queued = 1;
	while (PeekNamedPipe(other->server, nullptr, 0, nullptr, &queued, nullptr) != 0 &&
	       queued > 0 && WaitForSingleObject(other->runEnded, 1) == WAIT_TIMEOUT)
		continue;
	std::vector<char> chunk(65536);
	while (other->received.size() < other->callersBytes) {
		DWORD got = 0;
		BOOL whole = ReadFile(other->client, chunk.data(), static_cast<DWORD>(chunk.size()),
		                      &got, nullptr);
		if (whole == 0 && GetLastError() != ERROR_MORE_DATA)
			break;
		other->received.append(chunk.data(), got);
	}
	CloseHandle(other->client);
	return 0;
}

TEST(WindowsFile, OverlappedInputsAreReadWhateverTheCallerHasPending)
{
	// A duplex pipe opened for overlapped I/O, the caller's own write
	// pending on it with no event (completion-port style), its completion
	// signalling the handle while the child waits for more, tied to the
	// caller's port or not: read by calls of the child's own, to the
	// writer's close, the caller's write completed as its own and none of
	// the child's on the port.
	const std::string callers = PatternBytes(200000, 7);
	// The first message is larger than the room a read is given.
	const std::vector<std::string> messages = {PatternBytes(100000), PatternBytes(20001, 30000),
	                                           PatternBytes(3, 50001)};
	struct PipeCase {
		const char* what;
		DWORD type;
		bool port;
	};
	const PipeCase pipes[] = {
	        {"message pipe", PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, false},
	        {"message pipe tied to the caller's port",
	         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, true},
	        {"byte pipe", PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, false},
	};
	for (const PipeCase& c : pipes) {
		SCOPED_TRACE(c.what);
		const std::wstring name = L"\\\\.\\pipe\\plovarik-overlapped-input-" +
		                          std::to_wstring(GetCurrentProcessId());
		SECURITY_ATTRIBUTES inherit = Inheritable();
		HANDLE server =
		        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
		                         c.type | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, &inherit);
		ASSERT_NE(server, INVALID_HANDLE_VALUE);
		HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
		                            OPEN_EXISTING, 0, nullptr);
		ASSERT_NE(client, INVALID_HANDLE_VALUE);
		HANDLE port = c.port ? CreateIoCompletionPort(server, nullptr, 0x5eed, 0) : nullptr;
		OVERLAPPED pending = {};
		BOOL done = WriteFile(server, callers.data(), static_cast<DWORD>(callers.size()),
		                      nullptr, &pending);
		ASSERT_TRUE(done == 0 && GetLastError() == ERROR_IO_PENDING) << GetLastError();
		Talking other = {client,
		                 server,
		                 messages,
		                 callers.size(),
		                 CreateEventW(nullptr, TRUE, FALSE, nullptr),
		                 ""};
		HANDLE talker = CreateThread(nullptr, 0, TalkThenClose, &other, 0, nullptr);
		const std::string input =
		        "/dev/fd/" + std::to_string(reinterpret_cast<std::uintptr_t>(server));
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @" + Widen(input));
		// A child that ended early leaves the client's calls waiting: the
		// disconnect ends them. One that read to the end did so once the
		// client had closed.
		SetEvent(other.runEnded);
		DisconnectNamedPipe(server);
		WaitForSingleObject(talker, INFINITE);
		CloseHandle(talker);
		CloseHandle(other.runEnded);
		DWORD callersSent = 0;
		EXPECT_NE(GetOverlappedResult(server, &pending, &callersSent, TRUE), FALSE);
		EXPECT_EQ(callersSent, callers.size());
		EXPECT_TRUE(other.received == callers);
		if (port != nullptr) {
			DWORD bytes = 0;
			ULONG_PTR key = 0;
			OVERLAPPED* request = nullptr;
			EXPECT_NE(GetQueuedCompletionStatus(port, &bytes, &key, &request, 0),
			          FALSE);
			EXPECT_EQ(request, &pending);
			EXPECT_EQ(GetQueuedCompletionStatus(port, &bytes, &key, &request, 0),
			          FALSE);
			CloseHandle(port);
		}
		CloseHandle(server);
		std::string whole;
		for (const std::string& message : messages)
			whole += message;
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
		EXPECT_TRUE(pipe.Collect() == whole);
	}
	// A disk file opened for overlapped I/O: read from the position the
	// handle records, where the caller set one, and left where the read
	// ended.
	ScratchDir dir;
	const std::string content = PatternBytes(70001);
	WriteWholeFile(dir.path("input"), content);
	for (LONGLONG from : {LONGLONG{0}, LONGLONG{4099}}) {
		SCOPED_TRACE("a file opened for overlapped I/O, from " + std::to_string(from));
		SECURITY_ATTRIBUTES inherit = Inheritable();
		HANDLE file = CreateFileA(dir.path("input").c_str(), GENERIC_READ, FILE_SHARE_READ,
		                          &inherit, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
		ASSERT_NE(file, INVALID_HANDLE_VALUE);
		LARGE_INTEGER position = {};
		position.QuadPart = from;
		ASSERT_NE(SetFilePointerEx(file, position, nullptr, FILE_BEGIN), FALSE);
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @/dev/fd/" +
		                          HandleArgument(file));
		EXPECT_NE(SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT), FALSE);
		CloseHandle(file);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
		EXPECT_TRUE(pipe.Collect() == content.substr(static_cast<std::size_t>(from)));
		EXPECT_EQ(position.QuadPart, static_cast<LONGLONG>(content.size()));
	}
}

TEST(WindowsFile, MailslotMessagesArriveWholeToItsReadTimeout)
{
	// Messages of every size the first block meets (one that fills what is
	// left of it but one byte, one above 64 KiB, which wine tells as 64 KiB,
	// an empty one): each sent whole, in order, the mailslot's read timeout
	// its end, nothing left in it.
	const std::vector<std::size_t> sizes = {1, 65534, 70001, 0, 4099, 3};
	for (DWORD timeout : {DWORD{0}, DWORD{50}}) {
		SCOPED_TRACE("read timeout " + std::to_string(timeout) + " ms");
		const std::wstring name = L"\\\\.\\mailslot\\plovarik-" +
		                          std::to_wstring(GetCurrentProcessId()) + L"-" +
		                          std::to_wstring(timeout);
		SECURITY_ATTRIBUTES inherit = Inheritable();
		HANDLE mailslot = CreateMailslotW(name.c_str(), 0, timeout, &inherit);
		ASSERT_NE(mailslot, INVALID_HANDLE_VALUE);
		// Wine's CreateMailslot leaves the inheritance flag off.
		ASSERT_NE(SetHandleInformation(mailslot, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT),
		          FALSE);
		HANDLE writer = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
		                            OPEN_EXISTING, 0, nullptr);
		ASSERT_NE(writer, INVALID_HANDLE_VALUE);
		std::string sent;
		for (std::size_t size : sizes) {
			const std::string message = PatternBytes(size, sent.size());
			DWORD put = 0;
			ASSERT_NE(WriteFile(writer, message.data(), static_cast<DWORD>(size), &put,
			                    nullptr),
			          FALSE);
			sent += message;
		}
		DrainedPipe pipe;
		Outcome run = RunPlovarik(HandleArgument(pipe.writeEnd()) + L" @/dev/fd/" +
		                          HandleArgument(mailslot));
		DWORD next = 0;
		EXPECT_NE(GetMailslotInfo(mailslot, nullptr, &next, nullptr, nullptr), FALSE);
		EXPECT_EQ(next, DWORD{MAILSLOT_NO_MESSAGE});
		CloseHandle(writer);
		CloseHandle(mailslot);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0U);
		const std::string arrived = pipe.Collect();
		EXPECT_TRUE(arrived == sent) << "arrived " << arrived.size() << " bytes";
	}
}

} // namespace
