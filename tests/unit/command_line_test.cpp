// The cutting of a raw command line, and the UTF-16 it arrives in, as the
// Windows build takes its words.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/split_command_line.h"

namespace {

std::string ToWtf8(const std::u16string& text)
{
	std::string out(3 * text.size() + 1, '\0');
	out.resize(Utf16ToWtf8(text.c_str(), out.data()));
	return out;
}

// The words of line, each as UTF-8. The line is handed over in a block of
// exactly its size, so that AddressSanitizer sees a read past its end.
std::vector<std::string> Split(const std::u16string& line)
{
	std::unique_ptr<char16_t[]> exact(new char16_t[line.size() + 1]);
	std::copy(line.c_str(), line.c_str() + line.size() + 1, exact.get());
	std::u16string text(line.size() + 1, u'\0');
	std::vector<char16_t*> words(line.size() + 2);
	unsigned count = SplitCommandLine(exact.get(), text.data(), words.data());
	EXPECT_EQ(words[count], nullptr);
	std::vector<std::string> cut;
	for (unsigned i = 0; i < count; ++i)
		cut.push_back(ToWtf8(words[i]));
	return cut;
}

TEST(CommandLine, WordsAreCutByTheRules)
{
	struct SplitCase {
		std::u16string line;
		std::vector<std::string> words;
	};
	const SplitCase cases[] = {
	        {u"p 1 a b c", {"p", "1", "a", "b", "c"}},
	        {u"p \t a  \t b \t ", {"p", "a", "b"}},
	        {u"p \"a b\" c", {"p", "a b", "c"}},
	        {u"p \"\" x", {"p", "", "x"}},
	        {u"p x \"\"", {"p", "x", ""}},
	        {u"p a\"\"b", {"p", "ab"}},
	        {u"p \"a\"\"b\"", {"p", "ab"}},
	        {u"p a\"b c\"d", {"p", "ab cd"}},
	        {u"p \"open to the end", {"p", "open to the end"}},
	        {u"p \\\"a", {"p", "\"a"}},
	        {u"p \\\\\"a b\"", {"p", "\\a b"}},
	        {u"p \\\\\\\"a", {"p", "\\\"a"}},
	        {u"p a\\b a\\\\b", {"p", "a\\b", "a\\\\b"}},
	        // Backslashes that end a word or the line stand for themselves.
	        {u"p C:\\temp\\ x", {"p", "C:\\temp\\", "x"}},
	        {u"p a\\", {"p", "a\\"}},
	        {u"p a\\\\", {"p", "a\\\\"}},
	        {u"p \\", {"p", "\\"}},
	        {u"p \"open\\\\", {"p", "open\\\\"}},
	        {u"p *.txt ?", {"p", "*.txt", "?"}},
	        // The program's name keeps its backslashes, loses its quotes.
	        {u"\"C:\\Program Files\\p.exe\" x", {"C:\\Program Files\\p.exe", "x"}},
	        {u"p", {"p"}},
	        {u"", {""}},
	        // What is not ASCII is part of a word, never a blank or a quote.
	        {u"p \u4e2d \"\uff20 x\"", {"p", "\xe4\xb8\xad", "\xef\xbc\xa0 x"}},
	        // A pair whose halves a quote parted is one character again.
	        {u"p \xD800\"\"\xDC00", {"p", "\xf0\x90\x80\x80"}},
	};
	for (const SplitCase& c : cases) {
		SCOPED_TRACE(ToWtf8(c.line));
		EXPECT_EQ(Split(c.line), c.words);
	}
}

TEST(CommandLine, Utf16BecomesUtf8AndComesBackWhole)
{
	struct EncodingCase {
		const char* what;
		std::u16string wide;
		std::string utf8;
	};
	const EncodingCase cases[] = {
	        {"ASCII", u"a@1", "a@1"},
	        {"a with macron, not a", u"\u0101", "\xc4\x81"},
	        {"fullwidth commercial at, not @", u"\uff20", "\xef\xbc\xa0"},
	        {"fullwidth quotation mark, not \"", u"\uff02", "\xef\xbc\x82"},
	        {"fullwidth digit one, not 1", u"\uff11", "\xef\xbc\x91"},
	        {"CJK", u"\u4e2d\u8868", "\xe4\xb8\xad\xe8\xa1\xa8"},
	        {"a surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
	        {"a lone high surrogate, kept", std::u16string(1, u'\xD800') + u"x",
	         "\xed\xa0\x80x"},
	        {"a lone low surrogate, kept", std::u16string(1, u'\xDC00'), "\xed\xb0\x80"},
	        // The ends of each length of sequence, and of the surrogates.
	        {"U+007F", u"\u007f", "\x7f"},
	        {"U+0080", u"\u0080", "\xc2\x80"},
	        {"U+07FF", u"\u07ff", "\xdf\xbf"},
	        {"U+0800", u"\u0800", "\xe0\xa0\x80"},
	        {"U+D7FF", u"\ud7ff", "\xed\x9f\xbf"},
	        {"U+E000", u"\ue000", "\xee\x80\x80"},
	        {"U+FFFF", u"\uffff", "\xef\xbf\xbf"},
	        {"U+10000", u"\U00010000", "\xf0\x90\x80\x80"},
	        {"U+1F3FF", u"\U0001F3FF", "\xf0\x9f\x8f\xbf"},
	        {"U+10FFFF", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
	        {"lone U+D800", std::u16string(1, u'\xD800'), "\xed\xa0\x80"},
	        {"lone U+DBFF", std::u16string(1, u'\xDBFF'), "\xed\xaf\xbf"},
	        {"lone U+DC00", std::u16string(1, u'\xDC00'), "\xed\xb0\x80"},
	        {"lone U+DFFF", std::u16string(1, u'\xDFFF'), "\xed\xbf\xbf"},
	};
	for (const EncodingCase& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(ToWtf8(c.wide), c.utf8);
		// A word of a command line, between others.
		EXPECT_EQ(Split(u"p x" + c.wide + u"y z"),
		          (std::vector<std::string>{"p", "x" + c.utf8 + "y", "z"}));
		// A file name, back to the UTF-16 the system takes.
		std::u16string back(c.utf8.size() + 1, u'\0');
		ASSERT_TRUE(Wtf8ToUtf16(c.utf8.c_str(), back.data()));
		EXPECT_EQ(back.c_str(), c.wide);
	}
}

TEST(CommandLine, TextsNoEncodingGivesAreRefused)
{
	const char* texts[] = {
	        "\x80",                     // a continuation with no lead
	        "\xc4",                     // a sequence cut short
	        "\xc0\x80",                 // an overlong form
	        "\xed\xa0\x80\xed\xb0\x80", // a pair written as two threes
	        "\xf4\x90\x80\x80",         // past U+10FFFF
	        "\xff",
	};
	for (const char* text : texts) {
		SCOPED_TRACE(text);
		std::u16string out(8, u'\0');
		EXPECT_FALSE(Wtf8ToUtf16(text, out.data()));
	}
}

} // namespace
