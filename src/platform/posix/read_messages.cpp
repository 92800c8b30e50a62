// Reading a socket that speaks in messages on POSIX (datagram, seqpacket):
// each message whole, or none of it.
#include <cerrno>
#include <cstddef>
#include <sys/socket.h>

#include "platform/platform.h"
#include "platform/posix/read.h"

namespace {

// The size of the next message, without taking it; 0 for an empty one and
// for the peer's end, one byte larger than the room for one that does not
// fit it.
ReturnCode PeekMessage(const Input& input, bool peeksMove, std::size_t* size)
{
	if (peeksMove)
		return QueuedMessage(input.fd, size);
	for (;;) {
		ssize_t peeked = PeekSize(input);
		if (peeked >= 0) {
			*size = static_cast<std::size_t>(peeked);
			return 0;
		}
		if (errno == EINTR || (WouldBlock(errno) && AwaitInput(input.fd)))
			continue;
		return static_cast<ReturnCode>(errno);
	}
}

} // namespace

// A datagram or seqpacket socket hands over one message a call, and a
// message read into less room than it needs is cut and its rest lost. So
// each message's size is asked first, and one that does not fit the room
// left stays where it is for a larger buffer: kReturnCodeMoreData. An empty
// message, or the peer's end, ends the input. Another reader of the socket
// may take the message asked about before it is received, so every message,
// the empty one too, is received into all the room left and the kernel's
// word is taken on whether it fit: one that did not is lost in part, and the
// input fails with EMSGSIZE; one that is not the empty one asked about is a
// message of the input like any other.
ReturnCode ReadMessages(Input* input)
{
	bool peeksMove = PeeksMove(input->fd);
	while (input->left > 0) {
		std::size_t size = 0;
		ReturnCode rc = PeekMessage(*input, peeksMove, &size);
		if (rc != 0)
			return rc;
		if (size > input->left)
			return kReturnCodeMoreData;
		struct iovec room = {input->next, input->left};
		struct msghdr message = {};
		message.msg_iov = &room;
		message.msg_iovlen = 1;
		ssize_t got = recvmsg(input->fd, &message, 0);
		if (got < 0) {
			if (errno == EINTR || (WouldBlock(errno) && AwaitInput(input->fd)))
				continue;
			return static_cast<ReturnCode>(errno);
		}
		if ((message.msg_flags & MSG_TRUNC) != 0)
			return EMSGSIZE;
		if (got == 0)
			break;
		Took(input, static_cast<std::size_t>(got));
	}
	return 0;
}
