// How the POSIX platform maps a payload block, apart so that its own tests
// can ask for a mapping where the system would not put one by itself.
#pragma once

#include <cstddef>

// A fresh mapping of length bytes, or null. From 1 MiB on it starts on a
// huge page: the system aligns only some mappings by itself, so one huge
// page more is mapped, at near where the system can (null: anywhere), and
// the ends beyond the aligned piece given back; where the address space has
// no room for that, a mapping of the length as it comes.
char* MapBlock(std::size_t length, const void* near = nullptr);
