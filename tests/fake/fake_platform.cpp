// A stand-in for the platform layer: answers as the test says, records calls.
#include "fake_platform.h"

namespace
{
FakePlatform state;
} // namespace

FakePlatform& Fake()
{
	return state;
}

void ResetFake()
{
	state = FakePlatform();
}

ReturnCode DosWrite(FileHandle handle, const void* buffer, std::uint32_t length,
                    std::uint32_t* written)
{
	++state.writeCalls;
	state.writeHandle = handle;
	std::uint32_t taken =
	        state.writeCount < 0 ? length : static_cast<std::uint32_t>(state.writeCount);
	state.written.append(static_cast<const char*>(buffer), taken);
	*written = taken;
	return state.writeRc;
}
