// Test data that never repeats: every stretch of it is found at one offset
// only, so that bytes lost, sent twice or taken from the wrong place show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes size bytes of the pattern, starting at its byte offset.
void FillPattern(char* out, std::size_t size, std::uint64_t offset = 0);

// size bytes of the pattern from its byte offset; a longer one from the same
// offset begins with it.
std::string PatternBytes(std::size_t size, std::uint64_t offset = 0);
