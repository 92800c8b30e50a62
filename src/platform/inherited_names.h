// The names by which a caller means a handle it already holds, as a POSIX
// shell's redirections make them: every system reads them the same way.
// Pure logic, built and tested on every system.
#pragma once

#include <cstdint>

// A number no handle has: what a name too large for one means.
inline constexpr std::uint64_t kNamesNoHandle = UINT64_MAX;

// "/dev/stdin" is 0, standard input; "/dev/fd/N" is N, decimal digits only.
// Sets *number and returns true for such a name, false for any other. A
// number too large for 32 bits, and "/dev/fd/" with none (a variable left
// unset), are kNamesNoHandle.
bool InheritedHandleNamed(const char* name, std::uint64_t* number);
