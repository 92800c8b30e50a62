// The verdict of TransmitPayload for answers the real system seldom gives.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_platform.h"
#include "plovarik.h"

namespace {

TransmitBuffer Buffer(const char* text)
{
	std::size_t length = std::strlen(text);
	void* bytes = nullptr;
	DosAllocMem(&bytes, static_cast<std::uint32_t>(length));
	std::memcpy(bytes, text, length);
	return {static_cast<char*>(bytes), static_cast<std::uint32_t>(length)};
}

struct VerdictCase {
	ReturnCode rc;
	long long count;
	int status;
};

TEST(TransmitVerdict, StatusFollowsReturnCodeAndCount)
{
	const VerdictCase cases[] = {
	        {0, -1, 0},    // all written
	        {0, 3, 4},     // short without an error code
	        {0, 0, 4},     // nothing taken, no error code
	        {28, 0, 28},   // an error number passes through
	        {255, 0, 255}, // the highest that fits
	        // would read as 0 in the low 8 bits of POSIX
	        {256, 0, StatusOnEachSystem(255, 256)},
	        {512, 0, StatusOnEachSystem(255, 512)}, // likewise
	        {0xFFFFFFFF, 0, StatusOnEachSystem(255, -1)},
	};
	for (const VerdictCase& c : cases) {
		SCOPED_TRACE("rc " + std::to_string(c.rc) + ", count " + std::to_string(c.count));
		ResetFake();
		Fake().writeRc = c.rc;
		Fake().writeCount = c.count;
		EXPECT_EQ(TransmitPayload(7, Buffer("hello\r\n")), c.status);
		EXPECT_EQ(Fake().writeCalls, 1);
		EXPECT_EQ(Fake().writeHandle, 7U);
		EXPECT_EQ(Fake().blocksHeld, 0) << "the buffer is released on every path";
	}
}

} // namespace
