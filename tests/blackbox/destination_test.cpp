// Destinations other than a plain pipe: each gets the payload whole, in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "child.h"
#include "descriptors.h"

namespace {

TEST(Destination, SeqpacketSocketReceivesOneMessage)
{
	int ends[2];
	// A seqpacket socket keeps the bounds of each write, so a payload sent in two pieces would
	// arrive as two messages and fail the comparison below.
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
	Fd ours(ends[0]), theirs(ends[1]);
	std::vector<std::string> args = {"7"};
	std::string expected;
	for (int i = 0; i < 2000; ++i) {
		args.push_back("word" + std::to_string(i));
		// The last word, i = 1999, takes CR LF in place of a blank: 14890 bytes of words and 2001
		// of separators make 16891.
		expected += args.back() + (i < 1999 ? " " : "\r\n");
	}

	Outcome run = Spawn({.args = args, .descriptors = {{theirs.get(), 7}}});
	// Our copy of the peer's end must be closed too, or the socket would not reach its end.
	theirs.reset();
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	// The peer has gone: after the one message comes end of file.
	Message message = ReceiveMessage(ours.get(), expected.size());
	EXPECT_EQ(message.bytes, expected);
	EXPECT_EQ(message.following, 0);
}

TEST(Destination, RegularFileIsWrittenAtTheCallersPosition)
{
	TempDir dir;
	WriteFile(dir.path("log"), "0123456789");
	Fd file(open(dir.path("log").c_str(), O_WRONLY | O_CLOEXEC));
	ASSERT_GE(file.get(), 0);
	ASSERT_EQ(lseek(file.get(), 4, SEEK_SET), 4);

	Outcome run = Spawn({.args = {"5", "hi"}, .descriptors = {{file.get(), 5}}});
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	// "hi" and CR LF are 4 bytes: they replace "4567" at offsets 4 to 7 and leave "89" standing.
	EXPECT_EQ(ReadFile(dir.path("log")), "0123hi\r\n89");
	// The descriptor is shared: the caller's position moved past the payload.
	EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), 8);
}

TEST(Destination, AppendingFileGetsPayloadAtTheEnd)
{
	TempDir dir;
	WriteFile(dir.path("log"), "first\r\n");
	// A fresh open stands at offset 0; O_APPEND is what keeps "first" from being overwritten.
	Fd file(open(dir.path("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
	ASSERT_GE(file.get(), 0);
	Outcome run = Spawn({.args = {"5", "second"}, .descriptors = {{file.get(), 5}}});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(ReadFile(dir.path("log")), "first\r\nsecond\r\n");
}

TEST(Destination, OwnStandardStreams)
{
	Outcome out = Spawn({.args = {"1", "hello", "world"}});
	EXPECT_EQ(out.out, "hello world\r\n");
	EXPECT_EQ(out.err, "");
	EXPECT_EQ(out.status, 0);

	// The exact match also shows that no message of the program's own is mixed into the payload.
	Outcome err = Spawn({.args = {"2", "hello", "world"}});
	EXPECT_EQ(err.out, "");
	EXPECT_EQ(err.err, "hello world\r\n");
	EXPECT_EQ(err.status, 0);
}

} // namespace
