// Fuzzes the cutting of a raw command line against a second, independent
// reading of its rules; every text must also come back whole from its
// UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// The rules as a reader states them: the name runs to the first blank or
// tab outside quotes, quotes dropped. Then each word: a run of backslashes
// is counted; before a quote, half of them are kept and an odd one makes the
// quote literal, an even count lets the quote switch; elsewhere they all
// stand. Outside quotes a blank or tab ends the word.
std::vector<std::u16string> Reference(const std::u16string& line)
{
	std::vector<std::u16string> words(1);
	std::size_t at = 0;
	bool quoted = false;
	for (; at < line.size(); ++at) {
		char16_t c = line[at];
		if (!quoted && (c == u' ' || c == u'\t'))
			break;
		if (c == u'"')
			quoted = !quoted;
		else
			words[0] += c;
	}
	bool inWord = false;
	quoted = false;
	std::size_t backslashes = 0;
	for (; at <= line.size(); ++at) {
		char16_t c = at < line.size() ? line[at] : u'\0';
		if (c == u'\\') {
			++backslashes;
			continue;
		}
		if (backslashes > 0 && !inWord) {
			words.emplace_back();
			inWord = true;
		}
		if (c == u'"') {
			if (!inWord) {
				words.emplace_back();
				inWord = true;
			}
			words.back().append(backslashes / 2, u'\\');
			if (backslashes % 2 == 1)
				words.back() += u'"';
			else
				quoted = !quoted;
			backslashes = 0;
			continue;
		}
		if (inWord)
			words.back().append(backslashes, u'\\');
		backslashes = 0;
		if (c == u'\0')
			break;
		if (!quoted && (c == u' ' || c == u'\t')) {
			inWord = false;
			continue;
		}
		if (!inWord) {
			words.emplace_back();
			inWord = true;
		}
		words.back() += c;
	}
	return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	// The input is UTF-16 units, little-endian, up to the first zero unit.
	std::u16string line;
	for (std::size_t i = 0; i + 1 < size; i += 2) {
		char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
		if (unit == u'\0')
			break;
		line += unit;
	}

	const std::string utf8 = ToWtf8(line);
	std::u16string back(utf8.size() + 1, u'\0');
	if (!Wtf8ToUtf16(utf8.c_str(), back.data()) || back.c_str() != line)
		std::abort();

	std::u16string text(line.size() + 1, u'\0');
	std::vector<char16_t*> words(line.size() + 2);
	unsigned count = SplitCommandLine(line.c_str(), text.data(), words.data());
	const std::vector<std::u16string> expected = Reference(line);
	if (count != expected.size() || words[count] != nullptr)
		std::abort();
	for (unsigned i = 0; i < count; ++i)
		if (words[i] != expected[i])
			std::abort();
	return 0;
}
