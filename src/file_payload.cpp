// The payload of file mode: the whole content of the named file, unchanged.
#include <cstdio>

#include "plovarik.h"

namespace {

// A stream's first block; it doubles as the stream fills it.
constexpr std::size_t kFirstStreamBlock = std::size_t{64} * 1024;
// The most a TransmitBuffer can hold.
constexpr std::size_t kMaxPayload = UINT32_MAX;

int ReportReturnCode(const char* format, const char* fileName, ReturnCode rc)
{
	std::fprintf(stderr, format, fileName, static_cast<unsigned long>(rc));
	return StatusFromReturnCode(rc);
}

// A read that could not have the memory it needs fails as a block that
// cannot be had does.
int ReportReadFailure(const char* fileName, ReturnCode rc)
{
	if (rc == kReturnCodeNoMemory)
		return ReportNoMemory();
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
	*payload = {static_cast<char*>(block), count};
	return kStatusSuccess;
}

// Grows a stream's block, keeping what it holds: doubles it, or, where the
// address space has no room for that, grows it by half that step, a
// quarter, and so on down to a byte, which is all a stream needs to go on.
// Never past kMaxPayload. On failure the block is as it was.
bool GrowStreamBlock(char** block, std::size_t* capacity)
{
	std::size_t room = kMaxPayload - *capacity;
	if (room == 0)
		return false;
	for (std::size_t step = *capacity < room ? *capacity : room; step > 0; step /= 2) {
		void* grown = *block;
		if (DosReallocMem(&grown, static_cast<std::uint32_t>(*capacity + step)) == 0) {
			*block = static_cast<char*>(grown);
			*capacity += step;
			return true;
		}
	}
	return false;
}

// The verdict on a stream that holds more than its block can: more than any
// payload, or more than memory there is.
int ReportStreamTooLarge(const char* fileName, std::size_t capacity)
{
	if (capacity == kMaxPayload)
		return ReportReturnCode(kSizeFailedFormat, fileName, kReturnCodeTooLarge);
	return ReportNoMemory();
}

// Reads a pipe, device, socket or other input that tells its size only by
// ending. Closes the file on every path.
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
		// A message larger than the room left waits, whole, for more room.
		bool moreData = rc == kReturnCodeMoreData;
		if (rc != 0 && !moreData) {
			DosClose(file);
			DosFreeMem(block);
			return ReportReadFailure(fileName, rc);
		}
		if (!moreData && held < capacity)
			break;
		if (GrowStreamBlock(&block, &capacity))
			continue;
		// Full, and it can hold no more: only a stream that ends right
		// here can be sent whole.
		char beyond = 0;
		rc = moreData ? kReturnCodeMoreData : DosRead(file, &beyond, 1, &got);
		if (rc == 0 && got == 0)
			break;
		DosClose(file);
		DosFreeMem(block);
		if (rc != 0 && rc != kReturnCodeMoreData)
			return ReportReadFailure(fileName, rc);
		return ReportStreamTooLarge(fileName, capacity);
	}
	DosClose(file);
	return Deliver(block, static_cast<std::uint32_t>(held), payload);
}

} // namespace

int LoadFilePayload(const char* fileName, TransmitBuffer* payload)
{
	FileHandle file = 0;
	std::uint32_t action = 0;
	ReturnCode rc = DosOpen(fileName, &file, &action, 0, FILE_NORMAL, kInputOpenFlags,
	                        kInputOpenMode, nullptr);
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

	// The file is read whole into a block of its own before anything is
	// sent: a read error sends nothing, and whatever happens to the file
	// while the destination takes its time is not sent.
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
