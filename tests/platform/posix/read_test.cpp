// The POSIX DosRead into exactly the room it is given, whatever the input
// holds beyond it.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "descriptors.h"
#include "platform/platform.h"

namespace {

// length bytes of room that end where a page no one may touch begins, so
// that a byte put past the room ends the test by SIGSEGV.
class RoomBeforeAGuard {
      public:
	explicit RoomBeforeAGuard(std::size_t length)
	{
		const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
		std::size_t pages = (length + page - 1) / page * page;
		mapped_ = pages + page;
		void* start = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
		                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		EXPECT_NE(start, MAP_FAILED);
		start_ = static_cast<char*>(start);
		EXPECT_EQ(mprotect(start_ + pages, page, PROT_NONE), 0);
		room = start_ + pages - length;
	}
	RoomBeforeAGuard(const RoomBeforeAGuard&) = delete;
	RoomBeforeAGuard& operator=(const RoomBeforeAGuard&) = delete;
	~RoomBeforeAGuard()
	{
		munmap(start_, mapped_);
	}

	char* room = nullptr;

      private:
	char* start_ = nullptr;
	std::size_t mapped_ = 0;
};

TEST(PosixRead, DirectFileLargerThanTheRoomFillsTheRoomOnly)
{
#if !PLOVARIK_LINUX
	GTEST_SKIP() << "direct I/O is Linux's own";
#endif
	// A file that grew after its size was taken: the read is given the
	// room for the size, and the file holds more. Read from a position off
	// the blocks of direct I/O, across its chunks, and within the first.
	TempDir dir;
	const std::string content = PatternBytes((3 << 20) + 17);
	WriteFile(dir.path("input"), content);
	for (std::size_t length : {std::size_t{100}, std::size_t{(1 << 20) + 5}}) {
		SCOPED_TRACE(length);
		Fd input(open(dir.path("input").c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
		if (input.get() < 0 && errno == EINVAL)
			GTEST_SKIP() << "the file system of the test's directory has no direct I/O";
		ASSERT_GE(input.get(), 0);
		ASSERT_EQ(lseek(input.get(), 4097, SEEK_SET), 4097);
		RoomBeforeAGuard buffer(length);
		std::uint32_t read = 0;
		EXPECT_EQ(DosRead(static_cast<FileHandle>(input.get()), buffer.room,
		                  static_cast<std::uint32_t>(length), &read),
		          0U);
		EXPECT_EQ(read, length);
		EXPECT_TRUE(std::string(buffer.room, length) == content.substr(4097, length));
		EXPECT_EQ(lseek(input.get(), 0, SEEK_CUR), static_cast<off_t>(4097 + length));
	}
}

} // namespace
