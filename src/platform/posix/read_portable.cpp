// Reading on every other POSIX system: no message sizes by peek offset or
// MSG_TRUNC, no packet pipes, no direct I/O.
#include <cerrno>
#include <cstddef>
#include <sys/socket.h>

#include "platform/platform.h"
#include "platform/posix/read.h"

bool PeeksMove(int /*fd*/)
{
	return false;
}

ReturnCode QueuedMessage(int /*fd*/, std::size_t* /*size*/)
{
	return EINVAL;
}

// The message is looked at in the room there is: one that did not fit is
// reported as one byte larger than the room.
ssize_t PeekSize(const Input& input)
{
	struct iovec room = {input.next, input.left};
	struct msghdr message = {};
	message.msg_iov = &room;
	message.msg_iovlen = 1;
	ssize_t peeked = recvmsg(input.fd, &message, MSG_PEEK);
	if (peeked >= 0 && (message.msg_flags & MSG_TRUNC) != 0)
		peeked = static_cast<ssize_t>(input.left) + 1;
	return peeked;
}

std::size_t LargestPacket()
{
	return 0;
}

ReturnCode PipeHolds(int /*fd*/, std::size_t* /*held*/)
{
	return EINVAL;
}

bool IsDirect(int /*fd*/)
{
	return false;
}

ReturnCode ReadDirect(Input* /*input*/)
{
	return EINVAL;
}
