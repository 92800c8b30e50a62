// The payload of file mode: the whole content of the named file, unchanged.
#include <cstdio>

#include "plovarik.h"

namespace {

// A stream's first block; it doubles as the stream fills it.
constexpr std::size_t kFirstStreamBlock = std::size_t{64} * 1024;
// From this size on, a regular file is sent from a view of the system's file
// cache rather than read into a block of its own: below it, mapping and
// unmapping cost more than the copy they save (docs/performance.md).
constexpr std::uint32_t kSmallestMappedFile = std::uint32_t{256} * 1024;
// The most a TransmitBuffer can hold.
constexpr std::size_t kMaxPayload = UINT32_MAX;

int ReportReturnCode(const char* format, const char* fileName, ReturnCode rc)
{
	std::fprintf(stderr, format, fileName, static_cast<unsigned long>(rc));
	return StatusFromReturnCode(rc);
}

int ReportReadFailure(const char* fileName, ReturnCode rc)
{
	std::fprintf(stderr, kReadFailedFormat, fileName, static_cast<int>(rc));
	return StatusFromReturnCode(rc);
}

// Hands over the count bytes read into block; nothing read ends as an empty
// file does.
int Deliver(void* block, std::uint32_t count, TransmitBuffer* payload)
{
	if (count == 0) {
		DosFreeMem(block);
		block = nullptr;
	}
	*payload = {static_cast<char*>(block), count, false};
	return kStatusSuccess;
}

// Doubles a stream's block, keeping what it holds; on failure the block is
// as it was.
bool GrowStreamBlock(char** block, std::size_t* capacity)
{
	std::size_t larger = *capacity > kMaxPayload / 2 ? kMaxPayload : *capacity * 2;
	void* grown = *block;
	if (DosReallocMem(&grown, static_cast<std::uint32_t>(larger)) != 0)
		return false;
	*block = static_cast<char*>(grown);
	*capacity = larger;
	return true;
}

// Reads a pipe, device or other input that tells its size only by ending.
// Closes the file on every path.
int LoadStream(const char* fileName, FileHandle file, TransmitBuffer* payload)
{
	void* first = nullptr;
	if (DosAllocMem(&first, kFirstStreamBlock) != 0) {
		DosClose(file);
		return ReportNoMemory();
	}
	char* block = static_cast<char*>(first);
	std::size_t held = 0;
	std::size_t capacity = kFirstStreamBlock;
	for (;;) {
		std::uint32_t got = 0;
		ReturnCode rc = DosRead(file, block + held,
		                        static_cast<std::uint32_t>(capacity - held), &got);
		held += got;
		if (rc != 0) {
			DosClose(file);
			DosFreeMem(block);
			return ReportReadFailure(fileName, rc);
		}
		if (held < capacity)
			break;
		if (capacity == kMaxPayload) {
			// Full to the last byte a buffer can hold: one byte more
			// would make it unsendable whole.
			char beyond = 0;
			rc = DosRead(file, &beyond, 1, &got);
			if (rc == 0 && got == 0)
				break;
			DosClose(file);
			DosFreeMem(block);
			if (rc != 0)
				return ReportReadFailure(fileName, rc);
			return ReportReturnCode(kSizeFailedFormat, fileName, kReturnCodeTooLarge);
		}
		if (!GrowStreamBlock(&block, &capacity)) {
			DosClose(file);
			DosFreeMem(block);
			return ReportNoMemory();
		}
	}
	DosClose(file);
	return Deliver(block, static_cast<std::uint32_t>(held), payload);
}

} // namespace

int LoadFilePayload(const char* fileName, TransmitBuffer* payload)
{
	FileHandle file = 0;
	std::uint32_t action = 0;
	ReturnCode rc =
	        DosOpen(fileName, &file, &action, 0, FILE_NORMAL,
	                OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
	                OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr);
	if (rc != 0)
		return ReportReturnCode(kOpenFailedFormat, fileName, rc);

	FILESTATUS3 info = {};
	rc = DosQueryFileInfo(file, FIL_STANDARD, &info, sizeof info);
	if (rc != 0) {
		DosClose(file);
		return ReportReturnCode(kSizeFailedFormat, fileName, rc);
	}
	if (info.isStream)
		return LoadStream(fileName, file, payload);
	if (info.cbFile == 0) {
		DosClose(file);
		return Deliver(nullptr, 0, payload);
	}

	if (info.cbFile >= kSmallestMappedFile) {
		void* view = nullptr;
		if (DosMapFile(file, info.cbFile, &view) == 0) {
			DosClose(file);
			*payload = {static_cast<char*>(view), info.cbFile, true};
			return kStatusSuccess;
		}
		// Not mapped, for whatever reason: the file is read like a small
		// one, and that read reports any error, before anything is sent.
	}

	void* block = nullptr;
	if (DosAllocMem(&block, info.cbFile) != 0) {
		DosClose(file);
		return ReportNoMemory();
	}
	std::uint32_t got = 0;
	rc = DosRead(file, block, info.cbFile, &got);
	DosClose(file);
	if (rc != 0) {
		DosFreeMem(block);
		return ReportReadFailure(fileName, rc);
	}
	// A file that shrank since its size was taken: send what was read, never
	// bytes that were not.
	return Deliver(block, got, payload);
}
