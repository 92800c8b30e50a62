// Command-line mode: the words after the handle as one CR LF line.
#include <gtest/gtest.h>

#include "child.h"
#include "descriptors.h"

namespace {

struct PayloadCase {
	const char* what;
	std::vector<std::string> words;
	std::string sent;
};

TEST(CommandLinePayload, WordsArriveJoinedByBlanksAndEndedByCrLf)
{
	// Made before the table: built inside it, g++ 12 with precompiled
	// headers takes its copy for one past the table's end (-Warray-bounds).
	const std::string longWord(60000, 'x');
	const std::vector<PayloadCase> cases = {
	        {"several words", {"a", "b", "c"}, "a b c\r\n"},
	        {"one word", {"hello"}, "hello\r\n"},
	        {"an empty word", {""}, "\r\n"},
	        {"empty words between", {"a", "", "", "b"}, "a   b\r\n"},
	        {"a word holding blanks", {"a  b", "\tc"}, "a  b \tc\r\n"},
	        {"bytes above 0x7F", {"caf\xc3\xa9", "\xff\x80"}, "caf\xc3\xa9 \xff\x80\r\n"},
	        {"control characters", {"\r\n", "\x1b[0m"}, "\r\n \x1b[0m\r\n"},
	        {"'@' after the first word", {"ATZ", "@file"}, "ATZ @file\r\n"},
	        {"format text", {"%s%n%d", "%%"}, "%s%n%d %%\r\n"},
	        {"a long word", {longWord}, longWord + "\r\n"},
	};
	for (const PayloadCase& c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<std::string> args = {"5"};
		args.insert(args.end(), c.words.begin(), c.words.end());
		Delivery run = SpawnToPipe({.args = args});
		EXPECT_EQ(run.sent, c.sent);
		EXPECT_EQ(run.outcome.out, "");
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
	}
}

TEST(CommandLinePayload, LinesAroundAPageArriveExactly)
{
	// The line with its CR LF one byte short of a page, filling it, one
	// byte past it, over one word and over many: the block holds the line
	// and its terminator, and a guarded test build faults on any byte
	// past it.
	for (std::size_t page : {std::size_t{4096}, std::size_t{65536}}) {
		for (std::size_t length : {page - 1, page, page + 1}) {
			const std::string text = PatternBytes(length - 2);
			for (std::size_t wordLength : {length - 2, std::size_t{99}}) {
				SCOPED_TRACE(std::to_string(length) + " bytes in words of " +
				             std::to_string(wordLength));
				std::vector<std::string> args = {"5"};
				std::string sent;
				for (std::size_t at = 0; at < text.size(); at += wordLength + 1) {
					// Blanks and NULs may not be part of an argument.
					std::string word = text.substr(at, wordLength);
					for (char& c : word)
						if (c == ' ' || c == '\0')
							c = 'x';
					args.push_back(word);
					sent += word + " ";
				}
				sent.back() = '\r';
				sent += "\n";
				ASSERT_EQ(sent.size(), length);
				Delivery run = SpawnToFile({.args = args});
				EXPECT_EQ(run.outcome.err, "");
				EXPECT_EQ(run.outcome.status, 0);
				EXPECT_EQ(run.sent.size(), length);
				EXPECT_TRUE(run.sent == sent);
			}
		}
	}
}

} // namespace
