// The POSIX DosOpen gives the effect of the flags file mode passes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "descriptors.h"
#include "plovarik.h"

namespace {

TEST(PosixOpen, FileModeOpensReadOnlyAndKeepsTheDescriptorFromChildren)
{
	TempDir dir;
	WriteFile(dir.path("input"), "content");
	FileHandle handle = 0;
	std::uint32_t action = 0;
	ASSERT_EQ(DosOpen(dir.path("input").c_str(), &handle, &action, 0, FILE_NORMAL,
	                  kInputOpenFlags, kInputOpenMode, nullptr),
	          0U);
	// Wrapped only after the assertion above has passed, so a failed open never hands descriptor 0
	// to the wrapper.
	Fd file(static_cast<int>(handle));
	EXPECT_EQ(action, FILE_EXISTED);
	// The access mode is a field, not a bit: O_RDONLY is 0 on Linux, so mask and compare.
	EXPECT_EQ(fcntl(file.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
	EXPECT_NE(fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);
	EXPECT_EQ(DosClose(handle), 0U);
	// DosClose has already closed the number; the wrapper must let go of it, not close it again.
	file.release();
	EXPECT_EQ(ReadFile(dir.path("input")), "content");
}

TEST(PosixOpen, AMissingFileIsNotCreated)
{
	TempDir dir;
	FileHandle handle = 0;
	std::uint32_t action = 0;
	EXPECT_EQ(DosOpen(dir.path("input").c_str(), &handle, &action, 0, FILE_NORMAL,
	                  kInputOpenFlags, kInputOpenMode, nullptr),
	          static_cast<ReturnCode>(ENOENT));
	// The error code alone would not show a file left behind.
	EXPECT_NE(access(dir.path("input").c_str(), F_OK), 0);
}

} // namespace
