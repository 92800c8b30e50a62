// The block a command line is built in: the line's bytes and one more.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "plovarik.h"

namespace {

TEST(CommandLinePayloadLogic, TheBlockIsTheLineAndOneByteMore)
{
	// "hello world" and CR LF are 13 bytes, in a block of 14; an empty
	// word still takes its blank.
	struct LineCase {
		std::vector<const char*> words;
		std::string line;
	};
	const LineCase cases[] = {
	        {{"hello", "world"}, "hello world\r\n"},
	        {{"a"}, "a\r\n"},
	        {{"", "b", ""}, " b \r\n"},
	};
	for (const LineCase& c : cases) {
		SCOPED_TRACE(c.line);
		std::vector<char*> args = {const_cast<char*>("Plovarik"), const_cast<char*>("5")};
		for (const char* word : c.words)
			args.push_back(const_cast<char*>(word));
		const auto count = static_cast<unsigned>(args.size());
		const auto block = static_cast<std::uint32_t>(c.line.size() + 1);

		ResetFake();
		Fake().largestBlock = block - 1;
		TransmitBuffer payload = {};
		testing::internal::CaptureStderr();
		EXPECT_EQ(BuildCommandLinePayload(count, args.data(), &payload), kStatusNoMemory);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), kNoMemoryMessage);
		EXPECT_EQ(Fake().blocksHeld, 0);

		ResetFake();
		Fake().largestBlock = block;
		ASSERT_EQ(BuildCommandLinePayload(count, args.data(), &payload), kStatusSuccess);
		EXPECT_EQ(std::string(payload.bytes, payload.length), c.line);
		DosFreeMem(payload.bytes);
	}
}

} // namespace
