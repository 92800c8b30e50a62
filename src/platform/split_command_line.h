// The raw command line, cut into words by the rules the program was made
// with, for the systems that hand a program its command line whole
// (Windows). Pure logic, built and tested on every system.
#pragma once

#include <cstddef>

// Writes text (UTF-16, zero-ended) to out as UTF-8, zero-ended, and returns
// its length. A unit that pairs with no other (a lone surrogate) is kept as
// the three bytes its value takes, so that every text comes back whole from
// Wtf8ToUtf16; a valid text gives plain UTF-8. out needs room for three
// bytes a unit and one more.
std::size_t Utf16ToWtf8(const char16_t* text, char* out);

// The reverse of Utf16ToWtf8: writes text to out as UTF-16, zero-ended. out
// needs room for a unit a byte and one more. False where text is no such
// encoding; out is then undefined.
bool Wtf8ToUtf16(const char* text, char16_t* out);

// Cuts line (UTF-16, zero-ended) into words, into text (room for the line)
// and words (room for a word per unit, and one more, the null that ends
// them). Words are separated by blanks and tabs; a double quote switches
// quoting, in which blanks and tabs belong to the word, and is dropped; a
// double quote outside a word starts one, so "" is an empty word; 2k
// backslashes before a double quote give k and the quote switches, 2k+1
// give k and a literal quote; other backslashes stand for themselves. The
// first word, the program's name, ends at the first blank or tab outside
// quotes, with its quotes dropped and its backslashes kept. Cut in UTF-16,
// as the system holds the line, so that a word is the units the caller
// wrote between its quotes. Returns the number of words.
unsigned SplitCommandLine(const char16_t* line, char16_t* text, char16_t** words);
