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

// The byte at offset at: its word's bytes lowest first, the same on every
// byte order.
char PatternByte(std::uint64_t at)
{
	return static_cast<char>(Mix(at / 8) >> (8 * (at % 8)));
}

} // namespace

void FillPattern(char* out, std::size_t size, std::uint64_t offset)
{
	// A word at a time where whole words fit: the gigabyte streams are made
	// and checked with it, under emulation too.
	std::size_t i = 0;
	for (; i < size && (offset + i) % 8 != 0; ++i)
		out[i] = PatternByte(offset + i);
	for (; size - i >= 8; i += 8) {
		const std::uint64_t word = Mix((offset + i) / 8);
		for (unsigned byte = 0; byte < 8; ++byte)
			out[i + byte] = static_cast<char>(word >> (8 * byte));
	}
	for (; i < size; ++i)
		out[i] = PatternByte(offset + i);
}

std::string PatternBytes(std::size_t size, std::uint64_t offset)
{
	std::string bytes(size, '\0');
	FillPattern(bytes.data(), size, offset);
	return bytes;
}
