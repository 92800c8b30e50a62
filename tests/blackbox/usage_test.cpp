// Too few arguments: the banner and usage on standard output, nothing sent.
#include <gtest/gtest.h>

#include "child.h"
#include "descriptors.h"

namespace {

// Compared as a whole with standard output, so a changed space or blank line fails the test too.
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
	// A lone "@file" stands where the handle belongs, so it counts as one argument like the others
	// and no file is opened for it.
	const std::vector<std::vector<std::string>> cases = {{}, {"5"}, {"0"}, {"@file"}};
	for (const auto& args : cases) {
		SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
		// For {"5"} the handle given is the pipe itself, so an empty run.sent shows that not even
		// a CR LF went out.
		Delivery run = SpawnToPipe({.args = args});
		EXPECT_EQ(run.outcome.out, kBannerAndUsage);
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 1);
		EXPECT_EQ(run.sent, "");
	}
}

} // namespace
