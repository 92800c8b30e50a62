// Fuzzes ConvertHandle against a plain model of atoi's rule: 64-bit
// accumulation reduced modulo 2^32 after every digit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plovarik.h"

namespace {

bool IsCSpace(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::uint32_t Model(const std::string& text)
{
	std::size_t i = 0;
	while (i < text.size() && IsCSpace(text[i]))
		++i;
	bool negative = false;
	if (i < text.size() && (text[i] == '-' || text[i] == '+'))
		negative = text[i++] == '-';
	std::uint64_t value = 0;
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
		value = (value * 10 + static_cast<std::uint64_t>(text[i] - '0')) % (1ULL << 32);
	if (negative)
		value = ((1ULL << 32) - value) % (1ULL << 32);
	return static_cast<std::uint32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	// The argument as the program gets it: a C string, so up to a NUL.
	std::string text(reinterpret_cast<const char*>(data), size);
	text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));
	if (ConvertHandle(text.c_str()) != Model(text))
		std::abort();
	return 0;
}
