// A stand-in for the platform layer, so that the logic can be driven down
// paths that a real system rarely takes.
#pragma once

#include <string>

#include "platform/platform.h"

struct FakePlatform {
	// What DosWrite answers; a count of -1 means all that was asked.
	ReturnCode writeRc = 0;
	long long writeCount = -1;

	// What it saw.
	int writeCalls = 0;
	FileHandle writeHandle = 0;
	std::string written;
};

// The fake's settings and record, fresh for every test.
FakePlatform& Fake();
void ResetFake();
