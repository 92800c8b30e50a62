// Writing on every other POSIX system: every payload is copied in by write.
#include <cstddef>
#include <unistd.h>

#include "platform/posix/write.h"

Transfer TransferFor(int /*fd*/, std::size_t /*length*/)
{
	return write;
}
