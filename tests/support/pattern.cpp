// Test data that never repeats: each 8 bytes are a hash of their index.
#include "pattern.h"

namespace {

// SplitMix64's finaliser: distinct indexes give distinct, unrelated words.
std::uint64_t Mix(std::uint64_t index)
{
	std::uint64_t z = index + 0x9e3779b97f4a7c15ULL;
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return z ^ (z >> 31);
}

} // namespace

void FillPattern(char* out, std::size_t size, std::uint64_t offset)
{
	std::uint64_t word = Mix(offset / 8);
	for (std::size_t i = 0; i < size; ++i) {
		std::uint64_t at = offset + i;
		if (at % 8 == 0)
			word = Mix(at / 8);
		// Byte by byte, lowest first, the same on every byte order.
		out[i] = static_cast<char>(word >> (8 * (at % 8)));
	}
}

std::string PatternBytes(std::size_t size)
{
	std::string bytes(size, '\0');
	FillPattern(bytes.data(), size);
	return bytes;
}
