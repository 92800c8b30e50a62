// The handle argument: atoi's reading of it, and the complaint about 0.
#include <gtest/gtest.h>

#include "child.h"
#include "descriptors.h"

namespace {

TEST(Handle, ValueZeroIsRefusedOnStandardOutput)
{
	// 4294967296 wraps to 0 in 32 bits.
	for (const std::string handle : {"0", "abc", "", "   ", "-0", "+", "- 5", "4294967296"}) {
		SCOPED_TRACE("handle '" + handle + "'");
		Outcome run = Spawn({.args = {handle, "hello"}});
		EXPECT_EQ(run.out, "Parameter '" + handle + "' not a valid OS/2 handle.\n");
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 2);
	}
}

TEST(Handle, AtoiFormsNameDescriptorTwelve)
{
	// 4294967308 is 2^32 + 12: the value wraps instead of overflowing.
	for (const std::string handle :
	     {"12", "  12", "\t\n\v\f\r 12", "+12", "12abc", "012", "12 5", "4294967308"}) {
		SCOPED_TRACE("handle '" + handle + "'");
		Delivery run = SpawnToPipe({.args = {handle, "hello"}}, 12);
		EXPECT_EQ(run.sent, "hello\r\n");
		EXPECT_EQ(run.outcome.out, "");
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
	}
}

TEST(Handle, NegativeValueIsAcceptedAndFailsAsBadDescriptor)
{
	// -3 is stored as 4294967293, which names no descriptor; descriptor 3,
	// open here, must not be reached by a wrap.
	Delivery run = SpawnToPipe({.args = {"-3", "hi"}}, 3);
	EXPECT_EQ(run.outcome.err, "Transmission error: rc 9, data length: 4, bytes written: 0.\n");
	EXPECT_EQ(run.outcome.out, "");
	EXPECT_EQ(run.outcome.status, 9);
	EXPECT_EQ(run.sent, "");
}

} // namespace
