// What the parts of plovarik share: the payload record, the exit statuses,
// the program's identity and every message it prints.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

using DestinationHandle = FileHandle;

// The bytes to send and their number, in a block of the program's own from
// DosAllocMem. Built by a payload builder; TransmitPayload releases them.
struct TransmitBuffer {
	char* bytes;
	std::uint32_t length;
};

// How file mode opens its input: an existing file only, read only, shared
// with every other reader and writer, kept from children.
inline constexpr std::uint32_t kInputOpenFlags =
        OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
inline constexpr std::uint32_t kInputOpenMode =
        OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY;

inline constexpr int kStatusSuccess = 0;
inline constexpr int kStatusUsage = 1;
inline constexpr int kStatusInvalidHandle = 2;
inline constexpr int kStatusNoMemory = 3;
inline constexpr int kStatusShortWrite = 4;

// A failing call's return code becomes the exit status. Where the caller
// sees only part of it (POSIX keeps 8 bits), a code that does not fit ends
// as the highest status there is, still a failure; where it sees all 32 bits
// (Windows), the code passes unchanged, as the bit pattern of the int.
inline int StatusFromReturnCode(ReturnCode rc)
{
	return static_cast<int>(rc > kHighestExitStatus ? kHighestExitStatus : rc);
}

inline constexpr char kProgramName[] = "Plovarik";
inline constexpr char kVersionMajor = '1';
inline constexpr char kVersionMinor = '0';
inline constexpr char kVersionRevision = ' ';
inline constexpr char kAuthor[] = "Kelmorandiste";

inline constexpr char kBannerFormat[] = "\n%s version %c.%c%c ---  by %s\n\n";
inline constexpr char kUsageText[] =
        "Send commandline or file to a destination by handle.\n\n"
        "First parameter must be handle of destination, remaining words are sent asis.\n"
        "When second parameter has format '@filespec', the indicated file will be sent.\n\n";
inline constexpr char kInvalidHandleFormat[] = "Parameter '%s' not a valid OS/2 handle.\n";
inline constexpr char kNoMemoryMessage[] = "Not enough memory for transmit buffer.\n";
inline constexpr char kOpenFailedFormat[] = "Open failed for file '%s', rc %lu.\n";
inline constexpr char kSizeFailedFormat[] = "Failed to obtain file size of '%s', rc %lu.\n";
inline constexpr char kReadFailedFormat[] =
        "Error reading file '%s', rc %d. Nothing transmitted.\n";
inline constexpr char kTransmissionErrorFormat[] =
        "Transmission error: rc %lu, data length: %lu, bytes written: %lu.\n";

// Says that the payload's block could not be had; returns the status for it.
inline int ReportNoMemory()
{
	std::fputs(kNoMemoryMessage, stderr);
	return kStatusNoMemory;
}

// The program's whole flow: takes the argument vector, returns the exit status.
int RunPlovarik(unsigned count, char* const* args);

// Converts the handle argument by atoi's rule (leading white space, one
// sign, decimal digits up to the first other character), except that the
// value wraps in 32 bits instead of overflowing.
DestinationHandle ConvertHandle(const char* text);

// Joins args[2] to args[count - 1] with single blanks and ends the line with
// CR LF. count must be at least 3. Returns kStatusSuccess with *payload set,
// or kStatusNoMemory after saying so.
int BuildCommandLinePayload(unsigned count, char* const* args, TransmitBuffer* payload);

// Reads the whole content of the named file into a block of its own and
// closes the file, so that what is sent is what the file held then. Returns
// kStatusSuccess with *payload set, where a length of 0 means there is
// nothing to send, or the status to end with after saying why.
int LoadFilePayload(const char* fileName, TransmitBuffer* payload);

// Writes the payload by one DosWrite, which takes it whole where the
// destination waits for room, releases it, and returns the exit status.
int TransmitPayload(DestinationHandle destination, TransmitBuffer payload);
