// The POSIX DosMapFile: a view with the file's bytes, or none at all.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>

#include "descriptors.h"
#include "platform/platform.h"

namespace {

TEST(PosixMap, ViewHoldsTheFileOrFailsWhole)
{
	TempDir dir;
	std::string content(300000, '\0');
	for (std::size_t i = 0; i < content.size(); ++i)
		content[i] = static_cast<char>(i * 7);
	WriteFile(dir.path("input"), content);
	Fd file(open(dir.path("input").c_str(), O_RDONLY | O_CLOEXEC));
	const auto handle = static_cast<FileHandle>(file.get());
	const auto length = static_cast<std::uint32_t>(content.size());

	void* view = nullptr;
	ReturnCode rc = DosMapFile(handle, length, &view);
	if (rc == static_cast<ReturnCode>(ENOSYS))
		GTEST_SKIP() << "this build or system has no way to read a view in beforehand";
	ASSERT_EQ(rc, 0U);
	EXPECT_EQ(std::memcmp(view, content.data(), content.size()), 0);
	EXPECT_EQ(DosUnmapFile(view, length), 0U);

	// More than the file holds: the last page would read as zeros, and
	// pages past it would fault. No view is given.
	for (std::uint32_t more : {length + 1, length + 100000}) {
		SCOPED_TRACE(more);
		view = &more;
		EXPECT_NE(DosMapFile(handle, more, &view), 0U);
		EXPECT_EQ(view, nullptr);
	}
}

} // namespace
