// A caller that ties the handle it hands over to an I/O completion port of
// its own (an IOCP server, libuv and so Node.js) finds on that port only the
// completions of its own requests: plovarik's write posts none there.
// winsock2.h before anything that brings windows.h, which would bring the
// old winsock.h.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

#include "child.h"
#include "pattern.h"

namespace {

constexpr ULONG_PTR kCallersKey = 0x5eed;

// Every packet on the port now, by the OVERLAPPED it names; the port is
// asked once the child has ended, so that all it posted is there.
std::vector<OVERLAPPED*> PacketsOn(HANDLE port)
{
	std::vector<OVERLAPPED*> packets;
	for (;;) {
		DWORD bytes = 0;
		ULONG_PTR key = 0;
		OVERLAPPED* request = nullptr;
		if (GetQueuedCompletionStatus(port, &bytes, &key, &request, 0) == 0 &&
		    request == nullptr)
			return packets;
		packets.push_back(request);
	}
}

// The other end of the destination: reads all that comes, in a thread.
struct Draining {
	HANDLE end;
	std::string arrived;
	bool socket;
};

DWORD WINAPI Drain(void* context)
{
	auto* other = static_cast<Draining*>(context);
	std::vector<char> chunk(65536);
	for (;;) {
		int got = 0;
		if (other->socket) {
			got = recv(reinterpret_cast<SOCKET>(other->end), chunk.data(),
			           static_cast<int>(chunk.size()), 0);
		} else {
			DWORD read = 0;
			BOOL whole = ReadFile(other->end, chunk.data(),
			                      static_cast<DWORD>(chunk.size()), &read, nullptr);
			got = whole != 0 || GetLastError() == ERROR_MORE_DATA
			              ? static_cast<int>(read)
			              : 0;
		}
		if (got <= 0)
			return 0;
		other->arrived.append(chunk.data(), static_cast<std::size_t>(got));
	}
}

struct Payload {
	std::wstring arguments; // after the handle
	std::string sent;
};

// Once the destination's other end has read all (the child's end is
// closed), how the run ended and what arrived.
void ExpectSent(const Outcome& run, HANDLE reader, const Draining& other, const Payload& payload)
{
	WaitForSingleObject(reader, INFINITE);
	CloseHandle(reader);
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0U);
	EXPECT_TRUE(other.arrived == payload.sent)
	        << "arrived " << other.arrived.size() << " bytes";
}

std::vector<Payload> Payloads(const ScratchDir& dir)
{
	const std::string content = PatternBytes((1 << 20) + 1);
	WriteWholeFile(dir.path("input"), content);
	return {{L"hello", "hello\r\n"}, {L"@" + Widen(dir.path("input")), content}};
}

TEST(WindowsCompletionPort, APipeTiedToTheCallersPortGetsNoCompletionOfOurs)
{
	ScratchDir dir;
	for (const Payload& payload : Payloads(dir)) {
		for (bool callersRead : {false, true}) {
			for (bool skipOnSuccess : {false, true}) {
				SCOPED_TRACE(
				        std::to_string(payload.sent.size()) + " bytes" +
				        (callersRead ? ", the caller's read pending" : "") +
				        (skipOnSuccess ? ", skipping completions on success" : ""));
				const std::wstring name = L"\\\\.\\pipe\\plovarik-port-" +
				                          std::to_wstring(GetCurrentProcessId());
				SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
				HANDLE server = CreateNamedPipeW(
				        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
				        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16,
				        1 << 16, 0, &inherit);
				ASSERT_NE(server, INVALID_HANDLE_VALUE);
				HANDLE client =
				        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
				                    nullptr, OPEN_EXISTING, 0, nullptr);
				ASSERT_NE(client, INVALID_HANDLE_VALUE);
				HANDLE port =
				        CreateIoCompletionPort(server, nullptr, kCallersKey, 0);
				ASSERT_NE(port, nullptr);
				if (skipOnSuccess) {
					EXPECT_NE(SetFileCompletionNotificationModes(
					                  server,
					                  FILE_SKIP_COMPLETION_PORT_ON_SUCCESS),
					          FALSE);
				}
				char mine[16];
				OVERLAPPED pending = {};
				if (callersRead) {
					EXPECT_EQ(ReadFile(server, mine, sizeof mine, nullptr,
					                   &pending),
					          FALSE);
					EXPECT_EQ(GetLastError(),
					          static_cast<DWORD>(ERROR_IO_PENDING));
				}
				Draining other = {client, "", false};
				HANDLE reader = CreateThread(nullptr, 0, Drain, &other, 0, nullptr);
				Outcome run = RunPlovarik(HandleArgument(server) + L" " +
				                          payload.arguments);
				if (callersRead) {
					// Its own read ends as the caller's own packet.
					DWORD written = 0;
					EXPECT_NE(WriteFile(client, "mine", 4, &written, nullptr),
					          FALSE);
					DWORD got = 0;
					EXPECT_NE(GetOverlappedResult(server, &pending, &got, TRUE),
					          FALSE);
				}
				std::vector<OVERLAPPED*> packets = PacketsOn(port);
				CloseHandle(server);
				ExpectSent(run, reader, other, payload);
				CloseHandle(client);
				CloseHandle(port);
				std::vector<OVERLAPPED*> callers;
				if (callersRead)
					callers.push_back(&pending);
				EXPECT_EQ(packets, callers) << packets.size() << " packets";
			}
		}
	}
}

TEST(WindowsCompletionPort, AnOverlappedSocketTiedToTheCallersPortGetsNoCompletionOfOurs)
{
	WSADATA version = {};
	ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &version), 0);
	ScratchDir dir;
	for (const Payload& payload : Payloads(dir)) {
		SCOPED_TRACE(std::to_string(payload.sent.size()) + " bytes");
		SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		ASSERT_NE(listener, INVALID_SOCKET);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
		int length = sizeof address;
		ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
		ASSERT_EQ(listen(listener, 1), 0);
		SOCKET caller = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
		                           WSA_FLAG_OVERLAPPED);
		ASSERT_NE(caller, INVALID_SOCKET);
		ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address),
		          0);
		SOCKET peer = accept(listener, nullptr, nullptr);
		ASSERT_NE(peer, INVALID_SOCKET);
		auto handle = reinterpret_cast<HANDLE>(caller);
		ASSERT_NE(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT),
		          FALSE);
		HANDLE port = CreateIoCompletionPort(handle, nullptr, kCallersKey, 0);
		ASSERT_NE(port, nullptr);
		Draining other = {reinterpret_cast<HANDLE>(peer), "", true};
		HANDLE reader = CreateThread(nullptr, 0, Drain, &other, 0, nullptr);
		Outcome run = RunPlovarik(HandleArgument(handle) + L" " + payload.arguments);
		std::vector<OVERLAPPED*> packets = PacketsOn(port);
		shutdown(caller, SD_SEND);
		ExpectSent(run, reader, other, payload);
		closesocket(caller);
		closesocket(peer);
		closesocket(listener);
		CloseHandle(port);
		EXPECT_EQ(packets.size(), 0U);
	}
	WSACleanup();
}

} // namespace
