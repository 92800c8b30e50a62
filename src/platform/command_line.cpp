// Cutting the raw command line into words, and the text encodings around it.
#include "platform/command_line.h"

#include <cstdint>

namespace {

bool IsBlank(char16_t c)
{
	return c == u' ' || c == u'\t';
}

bool IsHighSurrogate(char32_t unit)
{
	// The two surrogate ranges are disjoint, so a unit is a high half, a low half or neither.
	return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char32_t unit)
{
	return unit >= 0xDC00 && unit <= 0xDFFF;
}

char* PutByte(char* out, char32_t value)
{
	*out = static_cast<char>(static_cast<unsigned char>(value));
	return out + 1;
}

// The byte after a sequence's first: six bits of the value.
char* PutContinuation(char* out, char32_t value, int shift)
{
	return PutByte(out, 0x80 | ((value >> shift) & 0x3F));
}

// A continuation byte's six bits, or -1 where the byte is none.
int ContinuationBits(char byte)
{
	unsigned char value = static_cast<unsigned char>(byte);
	// Both the zero that ends the text and a lead byte give -1.
	return (value & 0xC0) == 0x80 ? value & 0x3F : -1;
}

} // namespace

// Writes at most three bytes for each unit, since a pair makes four from two, so out needs 3 *
// units + 1 bytes. The length returned leaves out the closing zero.
std::size_t Utf16ToWtf8(const char16_t* text, char* out)
{
	char* next = out;
	for (; *text != u'\0'; ++text) {
		char32_t unit = *text;
		// Looking one unit ahead stays within the text: at its end that unit is the zero, which is
		// no low surrogate. A surrogate without its partner takes the three-byte branch and so
		// survives the way back.
		if (IsHighSurrogate(unit) && IsLowSurrogate(text[1])) {
			// D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
			char32_t value = 0x10000 + ((unit - 0xD800) << 10) + (text[1] - 0xDC00);
			++text;
			next = PutByte(next, 0xF0 | (value >> 18));
			next = PutContinuation(next, value, 12);
			next = PutContinuation(next, value, 6);
			next = PutContinuation(next, value, 0);
		} else if (unit < 0x80) {
			next = PutByte(next, unit);
		} else if (unit < 0x800) {
			next = PutByte(next, 0xC0 | (unit >> 6));
			next = PutContinuation(next, unit, 0);
		} else {
			next = PutByte(next, 0xE0 | (unit >> 12));
			next = PutContinuation(next, unit, 6);
			next = PutContinuation(next, unit, 0);
		}
	}
	*next = '\0';
	return static_cast<std::size_t>(next - out);
}

// Needs room for one unit per byte and the zero. On false, out holds an unterminated beginning.
bool Wtf8ToUtf16(const char* text, char16_t* out)
{
	constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
	const char16_t* start = out;
	while (*text != '\0') {
		unsigned char lead = static_cast<unsigned char>(*text++);
		// A continuation byte in the lead's place matches no pattern and gets length 0.
		int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
		                                                      : (lead & 0xF8) == 0xF0 ? 4
		                                                                               : 0;
		if (length == 0)
			return false;
		char32_t value = length == 1 ? lead : lead & (0x7F >> length);
		for (int i = 1; i < length; ++i) {
			// A sequence cut off by the end of the text fails on the zero, before anything past it
			// is read.
			int bits = ContinuationBits(*text++);
			if (bits < 0)
				return false;
			value = (value << 6) | static_cast<char32_t>(bits);
		}
		// Only the shortest form stands for a value, and a pair of
		// surrogates only as the four bytes of what it stands for, never as
		// two threes: each text has one encoding.
		if (value < kLeast[length] || value > 0x10FFFF)
			return false;
		if (IsLowSurrogate(value) && out != start && IsHighSurrogate(out[-1]))
			return false;
		if (value >= 0x10000) {
			value -= 0x10000;
			*out++ = static_cast<char16_t>(0xD800 + (value >> 10));
			*out++ = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
		} else {
			*out++ = static_cast<char16_t>(value);
		}
	}
	*out = u'\0';
	return true;
}

// The first word is there even for an empty line, so count is at least 1.
unsigned SplitCommandLine(const char16_t* line, char16_t* text, char16_t** words)
{
	unsigned count = 0;
	const char16_t* next = line;
	words[count++] = text;
	// Backslashes are ordinary here: in the name, a quote after one still switches.
	for (bool quoted = false; *next != u'\0' && (quoted || !IsBlank(*next)); ++next) {
		if (*next == u'"')
			quoted = !quoted;
		else
			*text++ = *next;
	}
	*text++ = u'\0';
	for (;;) {
		while (IsBlank(*next))
			++next;
		if (*next == u'\0')
			break;
		words[count++] = text;
		// An unclosed quote runs to the end of the line; "" alone makes an empty word.
		for (bool quoted = false; *next != u'\0' && (quoted || !IsBlank(*next));) {
			std::size_t backslashes = 0;
			while (next[backslashes] == u'\\')
				++backslashes;
			// Three backslashes and a quote give one backslash and a literal quote; two give one
			// backslash, and the quote switches.
			if (next[backslashes] == u'"') {
				for (std::size_t i = 0; i < backslashes / 2; ++i)
					*text++ = u'\\';
				if (backslashes % 2 == 1)
					*text++ = u'"';
				else
					quoted = !quoted;
				next += backslashes + 1;
			} else if (backslashes > 0) {
				for (std::size_t i = 0; i < backslashes; ++i)
					*text++ = u'\\';
				next += backslashes;
			} else {
				*text++ = *next++;
			}
		}
		*text++ = u'\0';
	}
	words[count] = nullptr;
	return count;
}
