// Cutting the raw command line into words, and the text encodings around it.
#include "platform/split_command_line.h"

namespace {

// UTF-16: a unit of this range followed by one of the next stands for a
// character from kFirstSupplementary on, kSurrogateBits bits from each.
constexpr char32_t kFirstHighSurrogate = 0xD800;
constexpr char32_t kLastHighSurrogate = 0xDBFF;
constexpr char32_t kFirstLowSurrogate = 0xDC00;
constexpr char32_t kLastLowSurrogate = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char32_t kLastCharacter = 0x10FFFF;
constexpr int kSurrogateBits = 10;
constexpr char32_t kSurrogateMask = (char32_t{1} << kSurrogateBits) - 1;

// UTF-8: a lead byte says how many bytes follow it; each of those carries
// kContinuationBits bits behind its tag.
constexpr int kContinuationBits = 6;
constexpr char32_t kContinuationTag = 0x80;
constexpr char32_t kContinuationMask = (char32_t{1} << kContinuationBits) - 1;
constexpr int kLongestSequence = 4;
// For a sequence of n bytes: its lead's tag, the mask that finds the tag,
// and the least value it may stand for (the shortest form only).
constexpr char32_t kLeadTag[] = {0, 0, 0xC0, 0xE0, 0xF0};
constexpr char32_t kLeadMask[] = {0, 0x80, 0xE0, 0xF0, 0xF8};
constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, kFirstSupplementary};

bool IsBlank(char16_t c)
{
	return c == u' ' || c == u'\t';
}

bool IsHighSurrogate(char32_t unit)
{
	return unit >= kFirstHighSurrogate && unit <= kLastHighSurrogate;
}

bool IsLowSurrogate(char32_t unit)
{
	return unit >= kFirstLowSurrogate && unit <= kLastLowSurrogate;
}

// The number of bytes of the UTF-8 for value.
int SequenceLength(char32_t value)
{
	int length = 1;
	while (length < kLongestSequence && value >= kLeast[length + 1])
		++length;
	return length;
}

// Writes value as UTF-8 (a surrogate as the three bytes of its value).
char* PutCharacter(char* out, char32_t value)
{
	int length = SequenceLength(value);
	*out++ =
	        static_cast<char>(kLeadTag[length] | (value >> (kContinuationBits * (length - 1))));
	for (int following = length - 2; following >= 0; --following)
		*out++ = static_cast<char>(
		        kContinuationTag |
		        ((value >> (kContinuationBits * following)) & kContinuationMask));
	return out;
}

// How many bytes the sequence that lead starts has; 0 for a byte no
// sequence starts with.
int LengthFromLead(unsigned char lead)
{
	for (int length = 1; length <= kLongestSequence; ++length)
		if ((lead & kLeadMask[length]) == kLeadTag[length])
			return length;
	return 0;
}

} // namespace

std::size_t Utf16ToWtf8(const char16_t* text, char* out)
{
	char* next = out;
	for (; *text != u'\0'; ++text) {
		char32_t value = *text;
		if (IsHighSurrogate(value) && IsLowSurrogate(text[1])) {
			value = kFirstSupplementary +
			        ((value - kFirstHighSurrogate) << kSurrogateBits) +
			        (text[1] - kFirstLowSurrogate);
			++text;
		}
		next = PutCharacter(next, value);
	}
	*next = '\0';
	return static_cast<std::size_t>(next - out);
}

bool Wtf8ToUtf16(const char* text, char16_t* out)
{
	const char16_t* start = out;
	while (*text != '\0') {
		auto lead = static_cast<unsigned char>(*text++);
		int length = LengthFromLead(lead);
		if (length == 0)
			return false;
		char32_t value = lead & ~kLeadMask[length];
		for (int i = 1; i < length; ++i) {
			auto byte = static_cast<unsigned char>(*text++);
			if ((byte & ~kContinuationMask) != kContinuationTag)
				return false;
			value = (value << kContinuationBits) | (byte & kContinuationMask);
		}
		// Only the shortest form stands for a value, and a pair of
		// surrogates only as the four bytes of what it stands for, never as
		// two threes: each text has one encoding.
		if (value < kLeast[length] || value > kLastCharacter)
			return false;
		if (IsLowSurrogate(value) && out != start && IsHighSurrogate(out[-1]))
			return false;
		if (value >= kFirstSupplementary) {
			value -= kFirstSupplementary;
			*out++ = static_cast<char16_t>(kFirstHighSurrogate +
			                               (value >> kSurrogateBits));
			*out++ = static_cast<char16_t>(kFirstLowSurrogate +
			                               (value & kSurrogateMask));
		} else {
			*out++ = static_cast<char16_t>(value);
		}
	}
	*out = u'\0';
	return true;
}

namespace {

// Copies the program's name from line into *text, quotes dropped and
// backslashes kept; returns where it ended.
const char16_t* CutName(const char16_t* line, char16_t** text)
{
	const char16_t* next = line;
	for (bool quoted = false; *next != u'\0' && (quoted || !IsBlank(*next)); ++next) {
		if (*next == u'"')
			quoted = !quoted;
		else
			*(*text)++ = *next;
	}
	*(*text)++ = u'\0';
	return next;
}

// Copies the word that starts at next into *text by the rules of quotes and
// backslashes; returns where it ended.
const char16_t* CutWord(const char16_t* next, char16_t** text)
{
	char16_t* out = *text;
	for (bool quoted = false; *next != u'\0' && (quoted || !IsBlank(*next));) {
		std::size_t backslashes = 0;
		while (next[backslashes] == u'\\')
			++backslashes;
		bool beforeQuote = next[backslashes] == u'"';
		for (std::size_t i = 0; i < (beforeQuote ? backslashes / 2 : backslashes); ++i)
			*out++ = u'\\';
		next += backslashes;
		if (beforeQuote) {
			if (backslashes % 2 == 1)
				*out++ = u'"';
			else
				quoted = !quoted;
			++next;
		} else if (backslashes == 0) {
			*out++ = *next++;
		}
	}
	*out++ = u'\0';
	*text = out;
	return next;
}

} // namespace

unsigned SplitCommandLine(const char16_t* line, char16_t* text, char16_t** words)
{
	unsigned count = 0;
	words[count++] = text;
	const char16_t* next = CutName(line, &text);
	for (;;) {
		while (IsBlank(*next))
			++next;
		if (*next == u'\0')
			break;
		words[count++] = text;
		next = CutWord(next, &text);
	}
	words[count] = nullptr;
	return count;
}
