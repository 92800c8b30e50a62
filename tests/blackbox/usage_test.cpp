// Too few arguments: the banner and usage on standard output, nothing sent.
#include <gtest/gtest.h>

#include "child.h"
#include "descriptors.h"

namespace
{

const char kBannerAndUsage[] =
        "\n"
        "Plovarik version 1.0  ---  by Kelmorandiste\n"
        "\n"
        "Send commandline or file to a destination by handle.\n"
        "\n"
        "First parameter must be handle of destination, remaining words are sent asis.\n"
        "When second parameter has format '@filespec', the indicated file will be sent.\n"
        "\n";

TEST(Usage, FewerThanTwoArgumentsShowBannerAndUsage)
{
	const std::vector<std::vector<std::string>> cases = {{}, {"5"}, {"0"}, {"@file"}};
	for (const auto& args : cases) {
		SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
		PipeEnds destination = MakePipe();
		Outcome run = Spawn({.args = args, .descriptors = {{destination.write.get(), 5}}});
		destination.write.reset();
		EXPECT_EQ(run.out, kBannerAndUsage);
		EXPECT_EQ(run.err, "");
		EXPECT_EQ(run.status, 1);
		EXPECT_EQ(DrainNow(destination.read.get()), "");
	}
}

} // namespace
