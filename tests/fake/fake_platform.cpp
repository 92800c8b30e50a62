// A stand-in for the platform layer: answers as the test says, records calls.
#include "fake_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
FakePlatform state;
std::size_t readOffset = 0;
std::size_t messagesRead = 0;
constexpr FileHandle kFakeFile = 42;
} // namespace

// Each system's own, as its platform layer has them: the logic is built
// and run on both.
#ifdef _WIN32
const ReturnCode kReturnCodeTooLarge = 534; // ERROR_ARITHMETIC_OVERFLOW
const ReturnCode kHighestExitStatus = 0xFFFFFFFFU;
#else
const ReturnCode kReturnCodeTooLarge = EOVERFLOW;
const ReturnCode kHighestExitStatus = 255;
#endif

FakePlatform& Fake()
{
	return state;
}

void ResetFake()
{
	state = FakePlatform();
	readOffset = 0;
	messagesRead = 0;
}

void PrepareProcess()
{}

ReturnCode DosAllocMem(void** block, std::uint32_t size)
{
	*block = nullptr;
	// Growing a block draws on the same allowance: with 2, one allocation and one growth succeed
	// and the next request fails. A negative count is never lowered, so it never runs out.
	if (state.allocationsLeft == 0 || size > state.largestBlock)
		return 12; // ENOMEM on Linux, as the real layer answers
	if (state.allocationsLeft > 0)
		--state.allocationsLeft;
	*block = std::malloc(size == 0 ? 1 : size);
	++state.blocksHeld;
	return 0;
}

ReturnCode DosFreeMem(void* block)
{
	if (block != nullptr)
		--state.blocksHeld;
	std::free(block);
	return 0;
}

ReturnCode DosReallocMem(void** block, std::uint32_t size)
{
	// A refusal leaves the block and its bytes with the caller, who must still free it.
	if (state.allocationsLeft == 0 || size > state.largestBlock)
		return 12;
	if (state.allocationsLeft > 0)
		--state.allocationsLeft;
	*block = std::realloc(*block, size == 0 ? 1 : size);
	return 0;
}

ReturnCode DosOpen(const char* name, FileHandle* handle, std::uint32_t* action, std::uint32_t,
                   std::uint32_t, std::uint32_t, std::uint32_t, const void*)
{
	// Noted before the outcome is decided, so a failed open leaves its name but does not count in
	// opens.
	state.openedName = name;
	if (state.openRc != 0)
		return state.openRc;
	++state.opens;
	*handle = kFakeFile;
	*action = FILE_EXISTED;
	return 0;
}

ReturnCode DosQueryFileInfo(FileHandle, std::uint32_t, FILESTATUS3* info, std::uint32_t)
{
	info->cbFile = state.isStream ? 0 : state.reportedSize;
	info->isStream = state.isStream;
	return state.queryRc;
}

ReturnCode DosRead(FileHandle, void* buffer, std::uint32_t length, std::uint32_t* read)
{
	++state.reads;
	*read = 0;
	if (state.readRc != 0)
		return state.readRc;
	if (!state.messages.empty()) {
		// Whole messages, as many as the room takes, from the first not
		// yet read; one that does not fit stays for the next read.
		std::uint32_t count = 0;
		for (; messagesRead < state.messages.size(); ++messagesRead) {
			const std::string& message = state.messages[messagesRead];
			// count never exceeds length, so the difference cannot wrap. With messages of 3 and 5
			// bytes and room for 6, the first is delivered, and the second waits for the next
			// read.
			if (message.size() > length - count) {
				*read = count;
				return kReturnCodeMoreData;
			}
			std::memcpy(static_cast<char*>(buffer) + count, message.data(),
			            message.size());
			count += static_cast<std::uint32_t>(message.size());
		}
		*read = count;
		return 0;
	}
	// Content of 10 bytes read 4 at a time gives 4, 4, 2 and then 0 with success, which is the end
	// of the file.
	std::size_t left = state.content.size() - readOffset;
	std::size_t count = left < length ? left : length;
	std::memcpy(buffer, state.content.data() + readOffset, count);
	readOffset += count;
	*read = static_cast<std::uint32_t>(count);
	return 0;
}

ReturnCode DosClose(FileHandle)
{
	++state.closes;
	return state.closeRc;
}

ReturnCode DosWrite(FileHandle handle, const void* buffer, std::uint32_t length,
                    std::uint32_t* written)
{
	++state.writeCalls;
	state.writeHandle = handle;
	// That many bytes are copied from the buffer, so a test keeps writeCount within length. The
	// return code is set apart from it, which allows a short write that reports success.
	std::uint32_t taken =
	        state.writeCount < 0 ? length : static_cast<std::uint32_t>(state.writeCount);
	state.written.append(static_cast<const char*>(buffer), taken);
	*written = taken;
	return state.writeRc;
}
