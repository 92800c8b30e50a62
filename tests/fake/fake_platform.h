// A stand-in for the platform layer, so that the logic can be driven down
// paths that a real system rarely takes.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// The status a test expects on the system it runs on: POSIX keeps 8 bits
// of an exit status, Windows all 32 of the code.
constexpr int StatusOnEachSystem(int posix, int windows)
{
#ifdef _WIN32
	(void)posix;
	return windows;
#else
	(void)windows;
	return posix;
#endif
}

struct FakePlatform {
	// What DosWrite answers; a count of -1 means all that was asked.
	ReturnCode writeRc = 0;
	long long writeCount = -1;

	// The one file there is: how each call on it answers.
	ReturnCode openRc = 0;
	ReturnCode queryRc = 0;
	ReturnCode readRc = 0;
	ReturnCode closeRc = 0;
	bool isStream = false;
	std::uint32_t reportedSize = 0; // cbFile, whatever the content holds
	std::string content;            // what reads deliver, from the start
	// An input of messages, each delivered whole or not at all, in place of
	// content (a stream).
	std::vector<std::string> messages;

	// How many allocations succeed before the rest fail; -1 for all.
	int allocationsLeft = -1;
	// Blocks larger than this cannot be had, as in a full address space.
	std::uint32_t largestBlock = UINT32_MAX;

	// What it saw.
	int opens = 0;
	int closes = 0;
	int reads = 0;
	int blocksHeld = 0; // allocated and not yet released
	std::string openedName;
	int writeCalls = 0;
	FileHandle writeHandle = 0;
	std::string written;
};

// The fake's settings and record, fresh for every test.
FakePlatform& Fake();
void ResetFake();
