// What the POSIX platform files share about descriptors.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <poll.h>
#include <sys/stat.h>

#include "platform/platform.h"

// The build says whether it is a Linux build, where Linux's own calls are
// taken; every other build takes POSIX's alone.
#if !defined(PLOVARIK_LINUX)
#error "PLOVARIK_LINUX: the build says whether it is a Linux build"
#endif

// POSIX leaves a read or write of more than SSIZE_MAX bytes undefined;
// Linux moves at most 0x7ffff000 in one call, whatever the caller asks for.
#if PLOVARIK_LINUX
inline constexpr std::size_t kMaxTransferPerCall = 0x7ffff000;
#else
inline constexpr std::size_t kMaxTransferPerCall = SSIZE_MAX;
#endif

// A handle is any 32-bit number; only those that fit an int can name a
// descriptor, and the rest must not wrap onto one.
inline bool ToDescriptor(FileHandle handle, int* fd)
{
	if (handle > static_cast<FileHandle>(INT_MAX))
		return false;
	*fd = static_cast<int>(handle);
	return true;
}

// fstat, again where a signal interrupted it (a file system that waits on
// the network may be): 0 or the system's code.
inline ReturnCode StatusOf(int fd, struct stat* status)
{
	while (fstat(fd, status) != 0)
		if (errno != EINTR)
			return static_cast<ReturnCode>(errno);
	return 0;
}

// Whether fd shows a hang-up now (POLLHUP), without waiting; false where
// the question fails.
inline bool HungUp(int fd)
{
	struct pollfd watch = {fd, POLLIN, 0};
	int seen = 0;
	do
		seen = poll(&watch, 1, 0);
	while (seen < 0 && errno == EINTR);
	return seen > 0 && (watch.revents & POLLHUP) != 0;
}
