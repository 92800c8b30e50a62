// What the Windows platform files share about handles.
#pragma once

#include <cstdint>
#include <windows.h>

#include "platform/platform.h"

// ReadFile and WriteFile take a 32-bit count and recv an int; a gibibyte a
// call keeps them well inside.
inline constexpr DWORD kMaxTransferPerCall = DWORD{1} << 30;

// The handle a number names: 1 and 2 are standard output and standard
// error, as on the system the program was designed for; any other number is
// the value of a handle the caller let the process inherit. No real handle
// is below 4, so the two readings never meet. A handle's value is a multiple
// of 4, and the system ignores its two low bits: a number that has them set
// names no handle, however close it comes to one. Pseudo-handles (the
// process, the thread, the STD_* numbers) and every other value from
// 0x80000000 on are no inherited handle's.
inline bool ToHandle(FileHandle number, HANDLE* handle)
{
	constexpr FileHandle kFirstPseudoHandle = 0x80000000U;
	constexpr FileHandle kTagBits = 3;
	if (number >= kFirstPseudoHandle)
		return false;
	if ((number & kTagBits) != 0 && number != 1 && number != 2)
		return false;
	if (number == 1 || number == 2) {
		*handle = GetStdHandle(number == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
		return *handle != nullptr && *handle != INVALID_HANDLE_VALUE;
	}
	*handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
	return true;
}

// Whether a handle is a mailslot's, the end its creator reads: it alone
// answers GetMailslotInfo.
inline bool IsMailslot(HANDLE handle)
{
	return GetMailslotInfo(handle, nullptr, nullptr, nullptr, nullptr) != 0;
}

// Whether a handle was opened for overlapped I/O (a server's pipe, libuv's,
// Node.js's 'overlapped' stdio): such a handle has no position of its own
// and may have the caller's own I/O pending on it, so each call on it names
// an OVERLAPPED and waits on an event of the program's own.
bool IsOverlapped(HANDLE handle);

// The offset that makes an overlapped write to a disk file go to its end.
inline constexpr std::uint64_t kOffsetAtEnd = UINT64_MAX;

// One ReadFile (write false) or WriteFile (write true) of count bytes with
// an OVERLAPPED at offset (which only a disk file heeds) and an event of the
// program's own, waited on; sets *moved to what the handle reports it moved.
// Returns the call's code.
DWORD TransferOverlapped(HANDLE handle, bool write, void* bytes, DWORD count, std::uint64_t offset,
                         DWORD* moved);
