// The handle argument: atoi's reading of it, and the complaint about 0.
#include <gtest/gtest.h>

#include "child.h"
#include "descriptors.h"

namespace
{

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
		PipeEnds destination = MakePipe();
		Outcome run = Spawn({.args = {handle, "hello"},
		                     .descriptors = {{destination.write.get(), 12}}});
		destination.write.reset();
		EXPECT_EQ(DrainNow(destination.read.get()), "hello\r\n");
		EXPECT_EQ(run.out, "");
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 0);
	}
}

TEST(Handle, NegativeValueIsAcceptedAndFailsAsBadDescriptor)
{
	// -3 is stored as 4294967293, which names no descriptor; descriptor 3,
	// open here, must not be reached by a wrap.
	PipeEnds trap = MakePipe();
	Outcome run = Spawn({.args = {"-3", "hi"}, .descriptors = {{trap.write.get(), 3}}});
	trap.write.reset();
	EXPECT_EQ(run.err, "Transmission error: rc 9, data length: 4, bytes written: 0.\n");
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(run.status, 9);
	EXPECT_EQ(DrainNow(trap.read.get()), "");
}

} // namespace
