// The names of the caller's own handles, read alike on every system.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/inherited_names.h"

namespace {

TEST(InheritedNames, AreReadAsAPosixShellMakesThem)
{
	struct NameCase {
		const char* name;
		bool inherited;
		std::uint64_t number;
	};
	const NameCase cases[] = {
	        {"/dev/stdin", true, 0},
	        {"/dev/fd/0", true, 0},
	        {"/dev/fd/7", true, 7},
	        {"/dev/fd/007", true, 7},
	        {"/dev/fd/4294967295", true, 4294967295ULL},
	        // Too large for any handle, or no number at all.
	        {"/dev/fd/4294967296", true, kNamesNoHandle},
	        {"/dev/fd/18446744073709551623", true, kNamesNoHandle},
	        {"/dev/fd/", true, kNamesNoHandle},
	        // Paths like any other.
	        {"/dev/fd/7x", false, 0},
	        {"/dev/fd/-1", false, 0},
	        {"/dev/fd/ 7", false, 0},
	        {"/dev/fd", false, 0},
	        {"/dev/stdin/", false, 0},
	        {"/dev/stdout", false, 0},
	        {"dev/fd/7", false, 0},
	        {"", false, 0},
	};
	for (const NameCase& c : cases) {
		SCOPED_TRACE(c.name);
		std::uint64_t number = 12345;
		EXPECT_EQ(InheritedHandleNamed(c.name, &number), c.inherited);
		if (c.inherited) {
			EXPECT_EQ(number, c.number);
		}
	}
}

} // namespace
