// The operating-system services plovarik uses, named after the OS/2 Control
// Program calls it was written against. Each returns 0 or the system's error
// number; none of them prints anything or ends the process.
#pragma once

#include <cstdint>

using FileHandle = std::uint32_t;
using ReturnCode = std::uint32_t;

// Writes length bytes to handle and sets *written to the count the
// destination took. A count below length with return code 0 is the
// destination's own answer (a full non-blocking pipe, say) and is not retried.
ReturnCode DosWrite(FileHandle handle, const void* buffer, std::uint32_t length,
                    std::uint32_t* written);
