// The POSIX DosWrite hides the kernel's per-call cap from the caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

TEST(PosixWrite, PayloadAboveThePerCallCapArrivesWhole)
{
	// Untouched anonymous pages cost nothing to read; /dev/null takes all.
	const std::uint32_t length = 0xA0000000; // 2.5 GiB
	void* block = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
	                   -1, 0);
	if (block == MAP_FAILED && sizeof(void*) == 4)
		GTEST_SKIP() << "this 32-bit process has no 2.5 GiB of address space left to map";
	ASSERT_NE(block, MAP_FAILED);
	int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(sink, 0);

	std::uint32_t written = 0;
	EXPECT_EQ(DosWrite(static_cast<FileHandle>(sink), block, length, &written), 0U);
	EXPECT_EQ(written, length);
	close(sink);
	munmap(block, length);
}

} // namespace
