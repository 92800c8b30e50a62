// The POSIX DosOpen gives the effect of the flags file mode passes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "descriptors.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t kFileModeFlags = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr std::uint32_t kFileModeMode =
        OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY;

TEST(PosixOpen, FileModeOpensReadOnlyAndKeepsTheDescriptorFromChildren)
{
	TempDir dir;
	WriteFile(dir.path("input"), "content");
	FileHandle handle = 0;
	std::uint32_t action = 0;
	ASSERT_EQ(DosOpen(dir.path("input").c_str(), &handle, &action, 0, FILE_NORMAL,
	                  kFileModeFlags, kFileModeMode, nullptr),
	          0U);
	Fd file(static_cast<int>(handle));
	EXPECT_EQ(action, FILE_EXISTED);
	EXPECT_EQ(fcntl(file.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
	EXPECT_NE(fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);
	EXPECT_EQ(DosClose(handle), 0U);
	file.release();
	EXPECT_EQ(ReadFile(dir.path("input")), "content");
}

TEST(PosixOpen, CreatingOrWritingIsNotOffered)
{
	TempDir dir;
	FileHandle handle = 0;
	std::uint32_t action = 0;
	const std::uint32_t writeAccess = 0x0001;
	EXPECT_EQ(DosOpen(dir.path("input").c_str(), &handle, &action, 0, FILE_NORMAL,
	                  kFileModeFlags, kFileModeMode | writeAccess, nullptr),
	          static_cast<ReturnCode>(EINVAL));
	EXPECT_EQ(DosOpen(dir.path("input").c_str(), &handle, &action, 0, FILE_NORMAL,
	                  kFileModeFlags, kFileModeMode, nullptr),
	          static_cast<ReturnCode>(ENOENT));
	EXPECT_NE(access(dir.path("input").c_str(), F_OK), 0);
}

} // namespace
