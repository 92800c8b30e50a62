// Inputs of every kind a caller hands over after "@": sockets and pipes that
// speak in messages, descriptors the caller made non-blocking, files the
// caller positioned or opened for direct I/O. Each arrives whole, as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/loop.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "descriptors.h"

namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;

enum class Channel { kSeqpacket, kDatagram, kPacketPipe };

struct Ends {
	Fd reader;
	Fd writer;
};

Ends Open(Channel channel)
{
	int ends[2] = {-1, -1};
	if (channel == Channel::kPacketPipe) {
		// Packet mode: every write is a packet, and a read with less room
		// than the packet loses its rest.
		EXPECT_EQ(pipe2(ends, O_DIRECT | O_CLOEXEC), 0);
		return {Fd(ends[0]), Fd(ends[1])};
	}
	int type = channel == Channel::kSeqpacket ? SOCK_SEQPACKET : SOCK_DGRAM;
	EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends), 0);
	// A message must fit the writer's buffer whole; the system's default
	// may be smaller than the largest case, and the kernel caps the ask.
	int buffer = 1 << 20;
	setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
	return {Fd(ends[1]), Fd(ends[0])};
}

// Writes each message with one call, then ends the input: a datagram socket
// by an empty datagram, which is all it has for an end; the others by
// closing the writing end.
void SendMessages(Channel channel, Fd& writer, const std::vector<std::string>& messages)
{
	for (const std::string& message : messages) {
		EXPECT_EQ(write(writer.get(), message.data(), message.size()),
		          static_cast<ssize_t>(message.size()));
	}
	if (channel == Channel::kDatagram) {
		EXPECT_EQ(send(writer.get(), "", 0, 0), 0);
	}
	writer.reset();
}

const char* NameOf(Channel channel)
{
	switch (channel) {
	case Channel::kSeqpacket:
		return "seqpacket socket";
	case Channel::kDatagram:
		return "datagram socket";
	case Channel::kPacketPipe:
		return "packet-mode pipe";
	}
	return "";
}

TEST(MessageInput, EveryMessageArrivesWholeAndInOrder)
{
	// Sizes below, around and above the first block a stream is read into
	// (64 KiB), where a message met less room than it needs.
	struct SizeCase {
		std::size_t size;
		int count;
	};
	const SizeCase sizes[] = {{1000, 100}, {40000, 3}, {200000, 2}};
	struct NameCase {
		const char* name;
		int as;
	};
	const NameCase names[] = {{"/dev/stdin", 0}, {"/dev/fd/7", 7}};
	// Packet-mode pipes are Linux's own; the portable paths are for systems
	// that have none.
	std::vector<Channel> channels = {Channel::kSeqpacket, Channel::kDatagram};
	if (PLOVARIK_LINUX)
		channels.push_back(Channel::kPacketPipe);
	for (Channel channel : channels) {
		for (const SizeCase& size : sizes) {
			for (const NameCase& name : names) {
				SCOPED_TRACE(std::string(NameOf(channel)) + ", " + name.name +
				             ", " + std::to_string(size.count) + " messages of " +
				             std::to_string(size.size) + " bytes");
				std::vector<std::string> messages;
				std::string whole;
				for (int i = 0; i < size.count; ++i) {
					// Each message its own bytes, so that one lost,
					// cut or repeated shows.
					messages.push_back(PatternBytes(size.size + i).substr(i));
					whole += messages.back();
				}
				Ends ends = Open(channel);
				Delivery run = SendWhileFeeding(
				        name.name, {{ends.reader.get(), name.as}},
				        [&](const Running&) {
					        SendMessages(channel, ends.writer, messages);
				        });
				EXPECT_EQ(run.outcome.err, "");
				EXPECT_EQ(run.outcome.status, 0);
				EXPECT_EQ(run.sent.size(), whole.size());
				EXPECT_TRUE(run.sent == whole);
			}
		}
	}
}

TEST(MessageInput, PacketsThatMeetLessRoomThanAPageArriveWhole)
{
	if (!PLOVARIK_LINUX)
		GTEST_SKIP() << "packet-mode pipes are Linux's own";
	// A first packet of 1 to a page less one byte, then full pages: the
	// first block's last room before a full packet is every size from one
	// byte to a page less one, and that packet must wait for more room.
	const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	for (std::size_t first : {std::size_t{1}, std::size_t{1000}, page - 1}) {
		SCOPED_TRACE("a first packet of " + std::to_string(first));
		std::vector<std::string> packets = {PatternBytes(first)};
		std::string whole = packets.front();
		for (int i = 1; i <= 40; ++i) {
			packets.push_back(
			        PatternBytes(first + i * page).substr(first + (i - 1) * page));
			whole += packets.back();
		}
		Ends ends = Open(Channel::kPacketPipe);
		Delivery run = SendWhileFeeding(
		        "/dev/stdin", {{ends.reader.get(), 0}}, [&](const Running&) {
			        SendMessages(Channel::kPacketPipe, ends.writer, packets);
		        });
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
		EXPECT_EQ(run.sent.size(), whole.size());
		EXPECT_TRUE(run.sent == whole);
	}
}

// A run that ended well and sent exactly whole; bytes too many to print.
void ExpectSentWhole(const Outcome& outcome, const std::string& sent, const std::string& whole)
{
	EXPECT_EQ(outcome.err, "");
	EXPECT_EQ(outcome.status, 0);
	EXPECT_EQ(sent.size(), whole.size());
	EXPECT_TRUE(sent == whole);
}

TEST(MessageInput, APacketAnotherReaderLeftLargerThanTheOneThereArrivesWhole)
{
	if (!PLOVARIK_LINUX)
		GTEST_SKIP() << "packet-mode pipes are Linux's own";
	// The first block is 50 bytes short of full and a 50-byte packet waits.
	// Held at its first question about the pipe, if it asks one, the program
	// meets another reader that takes a packet and a writer that then sends
	// a full page: whatever it sends is whole packets in order.
	const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	std::vector<std::string> packets;
	std::size_t before = 0;
	for (std::uint64_t at = 0; before + page <= 65536 - 50; before += page, at += page)
		packets.push_back(PatternBytes(page, at));
	packets.push_back(PatternBytes(65536 - 50 - before, 1 << 20));
	packets.push_back(PatternBytes(50, 2 << 20));
	const std::string last = PatternBytes(page, 3 << 20);
	Ends ends = Open(Channel::kPacketPipe);
	// A packet takes a page of the pipe's, whatever its size.
	ASSERT_GE(fcntl(ends.writer.get(), F_SETPIPE_SZ, 32 * static_cast<int>(page)), 0);
	for (const std::string& packet : packets) {
		ASSERT_EQ(write(ends.writer.get(), packet.data(), packet.size()),
		          static_cast<ssize_t>(packet.size()));
	}
	packets.push_back(last);
	Fd other(fcntl(ends.reader.get(), F_DUPFD_CLOEXEC, 0));
	char link[64] = {};
	std::string fd = "/proc/self/fd/" + std::to_string(ends.reader.get());
	ASSERT_GT(readlink(fd.c_str(), link, sizeof link - 1), 0);
	TempDir dir;
	Fd destination(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
	Running child = Start({.args = {"5", "@/dev/stdin"},
	                       .descriptors = {{ends.reader.get(), 0}, {destination.get(), 5}},
	                       .wrapper = Strace({"-P", link, "-e", "trace=ioctl", "-e",
	                                          "inject=ioctl:delay_exit=500000:when=1"},
	                                         dir.path("trace"))});
	ASSERT_TRUE(Await([&] {
		return access(dir.path("trace").c_str(), F_OK) == 0 &&
		       ReadFile(dir.path("trace")).find("(DELAYED)") != std::string::npos;
	}));
	std::string room(page, '\0');
	ssize_t got = read(other.get(), room.data(), room.size());
	ASSERT_GT(got, 0);
	room.resize(static_cast<std::size_t>(got));
	ASSERT_EQ(write(ends.writer.get(), last.data(), last.size()),
	          static_cast<ssize_t>(last.size()));
	ends.writer.reset();
	Outcome outcome = Finish(child);
	std::string whole;
	for (const std::string& packet : packets)
		if (packet != room)
			whole += packet;
	ExpectSentWhole(outcome, ReadFile(dir.path("sent")), whole);
}

TEST(MessageInput, EverySocketButAStreamIsReadAsMessages)
{
	// A raw socket's packets, each with its IP header, are messages like a
	// datagram socket's; one read as a byte stream would be cut to the room
	// left. Its end here is the reading side's shutdown.
	constexpr int kProtocol = 253; // set aside for experiments
	Fd raw(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, kProtocol));
	if (raw.get() < 0)
		GTEST_SKIP() << "a raw socket needs root";
	Fd sender(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, kProtocol));
	ASSERT_GE(sender.get(), 0);
	struct sockaddr_in loopback = {};
	loopback.sin_family = AF_INET;
	loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(raw.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
	// Connected, so that it can be shut down.
	ASSERT_EQ(connect(raw.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
	int buffer = 1 << 20;
	setsockopt(raw.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
	const std::string first = PatternBytes(40000);
	const std::string second = PatternBytes(40000, 40000);
	for (const std::string& packet : {first, second}) {
		ASSERT_EQ(sendto(sender.get(), packet.data(), packet.size(), 0,
		                 reinterpret_cast<sockaddr*>(&loopback), sizeof loopback),
		          static_cast<ssize_t>(packet.size()));
	}
	ASSERT_TRUE(Await([&] { return Unread(raw.get()) > 0; }));
	ASSERT_EQ(shutdown(raw.get(), SHUT_RD), 0);
	Delivery run = SendWhileFeeding("/dev/stdin", {{raw.get(), 0}}, [](const Running&) {});
	EXPECT_EQ(run.outcome.err, "");
	EXPECT_EQ(run.outcome.status, 0);
	constexpr std::size_t kHeader = 20;
	ASSERT_EQ(run.sent.size(), 2 * (kHeader + 40000));
	EXPECT_TRUE(run.sent.substr(kHeader, 40000) == first);
	EXPECT_TRUE(run.sent.substr(2 * kHeader + 40000) == second);
}

TEST(MessageInput, ASocketWhosePeeksMoveOnIsReadToItsEnd)
{
	// A caller that set a peek offset (SO_PEEK_OFF) makes every peek start
	// where the last ended: the messages, larger than the first block's
	// room, and the end must still be read as they are.
	struct Kind {
		const char* what;
		int family;
	};
	int tried = 0;
	for (Kind kind : {Kind{"a Unix datagram socket", AF_UNIX}, Kind{"UDP", AF_INET}}) {
		SCOPED_TRACE(kind.what);
		Ends ends;
		if (kind.family == AF_UNIX) {
			ends = Open(Channel::kDatagram);
		} else {
			ends = {Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
			        Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))};
			struct sockaddr_in address = {};
			address.sin_family = AF_INET;
			address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			socklen_t size = sizeof address;
			auto* named = reinterpret_cast<sockaddr*>(&address);
			ASSERT_EQ(bind(ends.reader.get(), named, size), 0);
			ASSERT_EQ(getsockname(ends.reader.get(), named, &size), 0);
			ASSERT_EQ(connect(ends.writer.get(), named, size), 0);
			int buffer = 1 << 20;
			setsockopt(ends.reader.get(), SOL_SOCKET, SO_RCVBUF, &buffer,
			           sizeof buffer);
		}
		// qemu-user takes the option and passes it on to no socket.
		int offset = 0;
		socklen_t size = sizeof offset;
		if (setsockopt(ends.reader.get(), SOL_SOCKET, SO_PEEK_OFF, &offset, size) != 0 ||
		    getsockopt(ends.reader.get(), SOL_SOCKET, SO_PEEK_OFF, &offset, &size) != 0 ||
		    offset != 0) {
			std::printf("skipped: %s has no peek offset here\n", kind.what);
			continue;
		}
		++tried;
		std::string whole;
		for (std::uint64_t at : {0, 40000, 80000}) {
			std::string message = PatternBytes(40000, at);
			ASSERT_EQ(send(ends.writer.get(), message.data(), message.size(), 0),
			          40000);
			whole += message;
		}
		ASSERT_EQ(send(ends.writer.get(), "", 0, 0), 0);
		TempDir dir;
		Fd destination(
		        open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
		Running child =
		        Start({.args = {"5", "@/dev/stdin"},
		               .descriptors = {{ends.reader.get(), 0}, {destination.get(), 5}}});
		// One that waits on nothing would wait for ever.
		if (!AwaitEnded(child))
			kill(child.pid, SIGKILL);
		ExpectSentWhole(Finish(child), ReadFile(dir.path("sent")), whole);
	}
	if (tried == 0)
		GTEST_SKIP() << "no socket here takes a peek offset";
}

TEST(MessageInput, AnEmptyDatagramEndsTheInputAndIsTaken)
{
	Ends ends = Open(Channel::kDatagram);
	Delivery run =
	        SendWhileFeeding("/dev/stdin", {{ends.reader.get(), 0}}, [&](const Running&) {
		        EXPECT_EQ(send(ends.writer.get(), "one", 3, 0), 3);
		        EXPECT_EQ(send(ends.writer.get(), "", 0, 0), 0);
		        EXPECT_EQ(send(ends.writer.get(), "after", 5, 0), 5);
	        });
	EXPECT_EQ(run.outcome.status, 0);
	EXPECT_EQ(run.sent, "one");
	// What follows the end is the caller's, still to read.
	char next[16];
	EXPECT_EQ(recv(ends.reader.get(), next, sizeof next, MSG_DONTWAIT), 5);
}

TEST(MessageInput, AMessageSharedWithAnotherReaderIsNeverSentCut)
{
	// Another reader takes messages from the same socket while plovarik
	// reads it: a message it asked the size of may be gone when it takes
	// one, and the next may be larger. Whatever it sends is whole messages
	// in order; a message it could only have cut fails the read.
	constexpr int kMessages = 4000;
	// Each message its number and bytes of its own.
	auto message = [](int i) {
		std::string body(i % 2 == 0 ? 30 : 3000, '\0');
		FillPattern(body.data(), body.size(), static_cast<std::uint64_t>(i) * 4096);
		return std::to_string(i) + ":" + body;
	};
	Ends ends = Open(Channel::kDatagram);
	Fd thief(fcntl(ends.reader.get(), F_DUPFD_CLOEXEC, 0));
	std::atomic<bool> sending{true};
	Delivery run =
	        SendWhileFeeding("/dev/stdin", {{ends.reader.get(), 0}}, [&](const Running&) {
		        // Woken by each message, as plovarik is.
		        std::thread other([&] {
			        std::string room(8192, '\0');
			        struct pollfd watch = {thief.get(), POLLIN, 0};
			        while (sending)
				        if (poll(&watch, 1, 100) > 0)
					        recv(thief.get(), room.data(), room.size(),
					             MSG_DONTWAIT);
		        });
		        for (int i = 0; i < kMessages; ++i) {
			        std::string bytes = message(i);
			        EXPECT_EQ(send(ends.writer.get(), bytes.data(), bytes.size(), 0),
			                  static_cast<ssize_t>(bytes.size()));
		        }
		        sending = false;
		        other.join();
		        EXPECT_EQ(send(ends.writer.get(), "", 0, 0), 0);
	        });
	if (run.outcome.status != 0) {
		EXPECT_EQ(run.outcome.err, ReadError("/dev/stdin", EMSGSIZE));
		EXPECT_EQ(run.outcome.status, EMSGSIZE);
		EXPECT_EQ(run.sent, "");
		return;
	}
	EXPECT_EQ(run.outcome.err, "");
	// Cut into whole messages again, each by its number: in order, none cut.
	int last = -1;
	for (std::size_t at = 0; at < run.sent.size();) {
		std::size_t colon = run.sent.find(':', at);
		ASSERT_NE(colon, std::string::npos) << "at byte " << at;
		int i = std::stoi(run.sent.substr(at, colon - at));
		ASSERT_GT(i, last);
		std::string whole = message(i);
		ASSERT_EQ(run.sent.compare(at, whole.size(), whole), 0)
		        << "message " << i << " is cut";
		at += whole.size();
		last = i;
	}
}

TEST(MessageInput, AMessageOtherThanTheOneAskedAboutIsTakenWholeOrNotAtAll)
{
	// As when another reader took the message whose size was asked: the
	// kernel is made to answer the question with 30 bytes, and the message
	// taken is another. One that fits the room left arrives whole; one that
	// does not cannot be had whole, and the read fails.
	struct AskedCase {
		std::size_t size;
		int asked; // the size the question is answered with
		std::string err;
		int status;
	};
	const AskedCase cases[] = {
	        {3000, 30, "", 0},
	        {200000, 30, ReadError("/dev/stdin", EMSGSIZE), EMSGSIZE},
	        // An empty one, the input's end, that another reader took.
	        {3000, 0, "", 0},
	};
	// Linux asks by recv (recvfrom, or a call of its own on i386), the
	// portable paths by recvmsg.
	const std::string asks = !PLOVARIK_LINUX ? "recvmsg" : "?recvfrom,?recv";
	for (const AskedCase& c : cases) {
		SCOPED_TRACE(std::to_string(c.size) + " bytes asked about as " +
		             std::to_string(c.asked));
		Ends ends = Open(Channel::kDatagram);
		const std::string message = PatternBytes(c.size);
		ASSERT_EQ(send(ends.writer.get(), message.data(), message.size(), 0),
		          static_cast<ssize_t>(message.size()));
		ASSERT_EQ(send(ends.writer.get(), "", 0, 0), 0);
		Delivery run = SpawnToFile(
		        {.args = {"5", "@/dev/stdin"},
		         .descriptors = {{ends.reader.get(), 0}},
		         .wrapper = Strace({"-e", "trace=" + asks, "-e",
		                            "inject=" + asks + ":retval=" +
		                                    std::to_string(c.asked) + ":when=1"})});
		EXPECT_EQ(run.outcome.err, c.err);
		EXPECT_EQ(run.outcome.status, c.status);
		EXPECT_TRUE(run.sent == (c.status == 0 ? message : ""))
		        << run.sent.size() << " bytes";
	}
}

TEST(MessageInput, AMessageAnotherReaderTakesBeforeItIsReceivedIsWaitedPast)
{
	// A non-blocking socket whose message another reader takes between the
	// program's look at its size and its receive: the receive finds
	// nothing, which is no error but a wait for the next message. strace
	// holds the program after its look.
	Ends ends = Open(Channel::kDatagram);
	ASSERT_EQ(fcntl(ends.reader.get(), F_SETFL, O_NONBLOCK), 0);
	Fd other(fcntl(ends.reader.get(), F_DUPFD_CLOEXEC, 0));
	const std::string taken = PatternBytes(3000);
	const std::string next = PatternBytes(4000, 3000);
	ASSERT_EQ(send(ends.writer.get(), taken.data(), taken.size(), 0), 3000);
	char link[64] = {};
	std::string fd = "/proc/self/fd/" + std::to_string(ends.reader.get());
	ASSERT_GT(readlink(fd.c_str(), link, sizeof link - 1), 0);
	// Linux looks by recv (recvfrom, or a call of its own on i386), the
	// portable paths by recvmsg.
	const std::string looks = !PLOVARIK_LINUX ? "recvmsg" : "?recvfrom,?recv";
	TempDir dir;
	Fd destination(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
	Running child = Start({.args = {"5", "@/dev/stdin"},
	                       .descriptors = {{ends.reader.get(), 0}, {destination.get(), 5}},
	                       .wrapper = Strace({"-P", link, "-e", "trace=" + looks, "-e",
	                                          "inject=" + looks + ":signal=SIGSTOP:when=1"},
	                                         dir.path("trace"))});
	ASSERT_TRUE(Await([&] {
		return access(dir.path("trace").c_str(), F_OK) == 0 &&
		       ReadFile(dir.path("trace")).find("stopped by SIGSTOP") != std::string::npos;
	}));
	Message took = ReceiveMessage(other.get(), 65536);
	ASSERT_TRUE(took.bytes == taken);
	ASSERT_EQ(kill(ProgramOf(child), SIGCONT), 0);
	ASSERT_TRUE(AwaitBlockedIn(child, Call::kRead));
	ASSERT_EQ(send(ends.writer.get(), next.data(), next.size(), 0), 4000);
	ASSERT_EQ(send(ends.writer.get(), "", 0, 0), 0);
	Outcome outcome = Finish(child);
	ExpectSentWhole(outcome, ReadFile(dir.path("sent")), next);
}

TEST(MessageInput, AnotherReaderNeverMakesTheEndTakeAMessage)
{
	// Messages, the end, one message after it and a second end. Another
	// reader of the socket takes one datagram while plovarik is held right
	// after it asked about the size of the next, at each of its questions
	// in turn. Whatever that reader took, plovarik reads the rest in order
	// up to the first end still there, and what follows that end stays on
	// the socket: no datagram is lost, none is cut.
	const std::vector<std::string> datagrams = {PatternBytes(101),
	                                            PatternBytes(1202).substr(1000),
	                                            PatternBytes(2303).substr(2000),
	                                            PatternBytes(3404).substr(3000),
	                                            "",
	                                            PatternBytes(4505).substr(4000),
	                                            ""};
	constexpr int kEnd = 4; // the first end; every question up to it is swept
	// Linux asks by recv (recvfrom, or a call of its own on i386), the
	// portable paths by recvmsg, the call that also takes each message.
	const std::string asks = !PLOVARIK_LINUX ? "recvmsg" : "?recvfrom,?recv";
	for (int question = 1; question <= kEnd + 1; ++question) {
		SCOPED_TRACE("held after question " + std::to_string(question));
		Ends ends = Open(Channel::kDatagram);
		for (const std::string& datagram : datagrams) {
			ASSERT_EQ(send(ends.writer.get(), datagram.data(), datagram.size(), 0),
			          static_cast<ssize_t>(datagram.size()));
		}
		Fd other(fcntl(ends.reader.get(), F_DUPFD_CLOEXEC, 0));
		TempDir dir;
		int call = !PLOVARIK_LINUX ? 2 * question - 1 : question;
		std::string held =
		        "inject=" + asks + ":delay_exit=500000:when=" + std::to_string(call);
		Fd destination(
		        open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
		Running child =
		        Start({.args = {"5", "@/dev/stdin"},
		               .descriptors = {{ends.reader.get(), 0}, {destination.get(), 5}},
		               .wrapper = Strace({"-e", "trace=" + asks, "-e", held},
		                                 dir.path("trace"))});
		ASSERT_TRUE(Await([&] {
			return access(dir.path("trace").c_str(), F_OK) == 0 &&
			       ReadFile(dir.path("trace")).find("(DELAYED)") != std::string::npos;
		}));
		std::string room(8192, '\0');
		ssize_t got = recv(other.get(), room.data(), room.size(), MSG_DONTWAIT);
		ASSERT_GE(got, 0);
		room.resize(static_cast<std::size_t>(got));
		Outcome outcome = Finish(child);

		// What is left once the other reader's datagram is gone.
		std::vector<std::string> rest = datagrams;
		auto taken = std::find(rest.begin(), rest.end(), room);
		ASSERT_NE(taken, rest.end());
		rest.erase(taken);
		auto end = std::find(rest.begin(), rest.end(), "");
		std::string expected;
		for (auto at = rest.begin(); at != end; ++at)
			expected += *at;
		EXPECT_EQ(outcome.err, "");
		EXPECT_EQ(outcome.status, 0);
		EXPECT_TRUE(ReadFile(dir.path("sent")) == expected)
		        << ReadFile(dir.path("sent")).size() << " bytes sent, " << expected.size()
		        << " expected; the other reader took " << room.size();
		for (auto at = end + 1; at < rest.end(); ++at) {
			std::string next(8192, '\0');
			ssize_t left =
			        recv(ends.reader.get(), next.data(), next.size(), MSG_DONTWAIT);
			EXPECT_EQ(left, static_cast<ssize_t>(at->size()));
		}
		char none = 0;
		EXPECT_LT(recv(ends.reader.get(), &none, 1, MSG_DONTWAIT), 0)
		        << "a datagram too many";
	}
}

TEST(NonBlockingInput, IsWaitedOnAndReadToItsEndWithItsFlagsKept)
{
	struct KindCase {
		const char* what;
		int domainType; // 0 for a pipe
	};
	const KindCase kinds[] = {
	        {"a pipe", 0},
	        {"a stream socket", SOCK_STREAM},
	        {"a seqpacket socket", SOCK_SEQPACKET},
	};
	for (const KindCase& kind : kinds) {
		SCOPED_TRACE(kind.what);
		int ends[2] = {-1, -1};
		if (kind.domainType == 0) {
			ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
		} else {
			ASSERT_EQ(socketpair(AF_UNIX, kind.domainType | SOCK_CLOEXEC, 0, ends), 0);
			std::swap(ends[0], ends[1]);
		}
		Fd reader(ends[0]), writer(ends[1]);
		// Set on the open file the child shares, as a caller leaves it.
		ASSERT_EQ(fcntl(reader.get(), F_SETFL, O_NONBLOCK), 0);
		Delivery run = SendWhileFeeding(
		        "/dev/stdin", {{reader.get(), 0}}, [&](const Running& child) {
			        EXPECT_EQ(write(writer.get(), "first\n", 6), 6);
			        // Once the child took it and waits on the empty input.
			        EXPECT_TRUE(Await([&] { return Unread(reader.get()) == 0; }));
			        EXPECT_TRUE(AwaitBlockedIn(child, Call::kRead));
			        EXPECT_EQ(write(writer.get(), "second\n", 7), 7);
			        writer.reset();
		        });
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
		EXPECT_EQ(run.sent, "first\nsecond\n");
		EXPECT_NE(fcntl(reader.get(), F_GETFL) & O_NONBLOCK, 0);
	}
}

void MakeFileWithTail(const std::string& path, std::uint64_t size, const std::string& tail)
{
	Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
	ASSERT_EQ(ftruncate(file.get(), static_cast<off_t>(size)), 0);
	off_t at = static_cast<off_t>(size - tail.size());
	ASSERT_EQ(pwrite(file.get(), tail.data(), tail.size(), at),
	          static_cast<ssize_t>(tail.size()));
}

TEST(PositionedInput, IsSizedByWhatIsLeftFromWhereTheCallerStands)
{
	struct PositionCase {
		const char* what;
		std::uint64_t size;
		std::uint64_t position;
		std::string sent;
	};
	// Sparse files cost no space; the first would be refused whole.
	const PositionCase cases[] = {
	        {"5 GiB, 5 bytes before its end", 5 * kGiB, 5 * kGiB - 5, "tail!"},
	        {"at its end", 10, 10, ""},
	        {"past its end", 10, 20, ""},
	};
	for (const PositionCase& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		MakeFileWithTail(dir.path("input"), c.size, "tail!");
		Fd input(open(dir.path("input").c_str(), O_RDONLY | O_CLOEXEC));
		ASSERT_EQ(lseek(input.get(), static_cast<off_t>(c.position), SEEK_SET),
		          static_cast<off_t>(c.position));
		Delivery run =
		        SendWhileFeeding("/dev/stdin", {{input.get(), 0}}, [](const Running&) {});
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
		EXPECT_EQ(run.sent, c.sent);
	}
}

TEST(PositionedInput, WhatAFileGainsAfterItsSizeWasTakenIsLeftToTheCaller)
{
	// The caller's descriptor of a regular file is read, from where the
	// caller stands, for the size the file had when it was asked: what
	// another program appends meanwhile is neither sent nor taken, and the
	// caller's next read of the descriptor finds it. strace holds the
	// program at its size query (it asks where the descriptor stands).
	const std::string before = PatternBytes(100000);
	const std::string appended = PatternBytes(5000, 100000);
	// 32-bit systems seek by a call of their own.
	const std::string seeks = "?lseek,?_llseek";
	for (int flags : {0, O_DIRECT}) {
		SCOPED_TRACE(flags == 0 ? "read plainly" : "opened for direct I/O");
		if (flags != 0 && !PLOVARIK_LINUX)
			continue; // direct I/O is Linux's own
		TempDir dir;
		WriteFile(dir.path("input"), "head" + before);
		Fd input(open(dir.path("input").c_str(), O_RDONLY | O_CLOEXEC | flags));
		if (input.get() < 0 && flags != 0)
			continue; // no direct I/O on this file system
		ASSERT_EQ(lseek(input.get(), 4, SEEK_SET), 4);
		Fd sent(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
		Running child = Start(
		        {.args = {"5", "@/dev/stdin"},
		         .descriptors = {{input.get(), 0}, {sent.get(), 5}},
		         .wrapper = Strace({"-P", dir.path("input"), "-e", "trace=" + seeks, "-e",
		                            "inject=" + seeks + ":signal=SIGSTOP:when=1"},
		                           dir.path("trace"))});
		ASSERT_TRUE(Await([&] {
			return access(dir.path("trace").c_str(), F_OK) == 0 &&
			       ReadFile(dir.path("trace")).find("stopped by SIGSTOP") !=
			               std::string::npos;
		}));
		Fd appender(open(dir.path("input").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
		ASSERT_EQ(write(appender.get(), appended.data(), appended.size()),
		          static_cast<ssize_t>(appended.size()));
		ASSERT_EQ(kill(ProgramOf(child), SIGCONT), 0);
		Outcome outcome = Finish(child);
		EXPECT_EQ(outcome.err, "");
		EXPECT_EQ(outcome.status, 0);
		EXPECT_TRUE(ReadFile(dir.path("sent")) == before);
		// A plain read, for the test's own unaligned buffer.
		ASSERT_EQ(fcntl(input.get(), F_SETFL, 0), 0);
		EXPECT_TRUE(ReadToEnd(input.get()) == appended);
	}
}

// Sends input, opened for direct I/O and holding content, from position:
// what arrives is what a plain read from there would give, the position is
// left at the end, and the caller's flags are as they were.
void ExpectSentAsAPlainRead(int input, const std::string& content, off_t position)
{
	SCOPED_TRACE("from " + std::to_string(position));
	ASSERT_EQ(lseek(input, position, SEEK_SET), position);
	Delivery run = SendWhileFeeding("/dev/stdin", {{input, 0}}, [](const Running&) {});
	EXPECT_EQ(run.outcome.err, "");
	EXPECT_EQ(run.outcome.status, 0);
	EXPECT_TRUE(run.sent == content.substr(static_cast<std::size_t>(position)))
	        << "sent " << run.sent.size() << " bytes";
	EXPECT_EQ(lseek(input, 0, SEEK_CUR), static_cast<off_t>(content.size()));
	EXPECT_NE(fcntl(input, F_GETFL) & O_DIRECT, 0);
}

// A loop device attached to an image file for as long as it lives; its
// path is empty, and why says why, where none could be attached.
struct LoopDevice {
	explicit LoopDevice(const std::string& image)
	{
		Fd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
		int number = control.get() < 0 ? -1 : ioctl(control.get(), LOOP_CTL_GET_FREE);
		if (number < 0) {
			why = std::string("/dev/loop-control: ") + std::strerror(errno);
			return;
		}
		std::string candidate = "/dev/loop" + std::to_string(number);
		Fd backing(open(image.c_str(), O_RDONLY | O_CLOEXEC));
		device = Fd(open(candidate.c_str(), O_RDONLY | O_CLOEXEC));
		if (device.get() < 0 || ioctl(device.get(), LOOP_SET_FD, backing.get()) != 0) {
			why = candidate + ": " + std::strerror(errno);
			device.reset();
			return;
		}
		path = candidate;
	}
	LoopDevice(const LoopDevice&) = delete;
	LoopDevice& operator=(const LoopDevice&) = delete;
	~LoopDevice()
	{
		if (!path.empty())
			ioctl(device.get(), LOOP_CLR_FD);
	}

	Fd device;
	std::string path;
	std::string why;
};

TEST(DirectInput, IsSentAsAPlainReadWouldSendIt)
{
	if (!PLOVARIK_LINUX)
		GTEST_SKIP()
		        << "direct I/O is Linux's own; the portable paths are for systems without";
	// Positions on and off the blocks direct I/O moves, over lengths
	// within its first chunk (1 MiB), ending on a block, and crossing
	// chunks from wherever the position left the first.
	const std::size_t sizes[] = {10000, 8192 + 4096, (1 << 20) + 4097, (3 << 20) + 17};
	for (off_t position : {0, 5, 4096, 4097}) {
		for (std::size_t size : sizes) {
			SCOPED_TRACE(std::to_string(size) + " bytes from " +
			             std::to_string(position));
			TempDir dir;
			const std::string content = PatternBytes(size);
			WriteFile(dir.path("input"), content);
			Fd input(open(dir.path("input").c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
			if (input.get() < 0 && errno == EINVAL)
				GTEST_SKIP() << "the file system of the test's directory has no "
				                "direct I/O";
			ASSERT_GE(input.get(), 0);
			ExpectSentAsAPlainRead(input.get(), content, position);
		}
	}
}

TEST(DirectInput, BlockDeviceIsSentAsAPlainReadWouldSendIt)
{
	if (!PLOVARIK_LINUX)
		GTEST_SKIP()
		        << "direct I/O is Linux's own; the portable paths are for systems without";
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to attach a loop device";
	// A device of 3 MiB + 4 KiB (a device holds whole sectors), read from a
	// position off its blocks and across the chunks a direct read moves.
	TempDir dir;
	const std::string content = PatternBytes((3 << 20) + 4096);
	WriteFile(dir.path("image"), content);
	LoopDevice loop(dir.path("image"));
	if (loop.path.empty())
		GTEST_SKIP() << "no loop device could be attached: " << loop.why;
	Fd input(open(loop.path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
	ASSERT_GE(input.get(), 0) << loop.path;
	for (off_t position : {off_t{4097}, off_t{(1 << 20) + 5}})
		ExpectSentAsAPlainRead(input.get(), content, position);
}

TEST(InjectedGrowth, FailedGrowthTriesSmallerSteps)
{
	if (sizeof(void*) < 8 || !PLOVARIK_LINUX)
		GTEST_SKIP() << "only 64-bit Linux builds grow a stream's block by mremap";
	// The first growth by remapping fails once, as in a full address space;
	// a smaller step then has room.
	const std::string input = PatternBytes((5 << 20) / 2);
	TempDir dir;
	Fd destination(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
	Outcome run = Spawn({.args = {"5", "@/dev/stdin"},
	                     .descriptors = {{destination.get(), 5}},
	                     .input = input,
	                     .wrapper = Strace({"-e", "trace=mremap", "-e",
	                                        "inject=mremap:error=ENOMEM:when=1"})});
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	EXPECT_TRUE(ReadFile(dir.path("sent")) == input);
}

TEST(InjectedGrowth, APipeThatFillsTheBlockIsSentAndWhatIsBeyondItStaysThere)
{
	if (sizeof(void*) < 8 || !PLOVARIK_LINUX || PLOVARIK_GUARDED_BUILD)
		GTEST_SKIP() << "only 64-bit Linux builds without guard pages grow a stream's "
		                "block by mremap";
	// Every growth fails, as in a full address space: the block stays at
	// its first 64 KiB. A pipe that holds exactly that is sent, also where
	// its last bytes, less than a page, come once the program waits for
	// them and so exactly fill the room left; one that holds 5,000 bytes
	// more cannot be, and those bytes stay in the pipe for whoever reads it
	// next, not taken by the run that fails.
	constexpr std::size_t kFirstBlock = 65536;
	struct FillCase {
		std::size_t beyond; // bytes past the block
		std::size_t late;   // bytes written once the program waits
	};
	for (FillCase c : {FillCase{0, 0}, FillCase{0, 536}, FillCase{5000, 0}}) {
		SCOPED_TRACE(std::to_string(c.beyond) + " bytes beyond the block, the last " +
		             std::to_string(c.late) + " late");
		const std::string content = PatternBytes(kFirstBlock + c.beyond);
		const std::size_t early = content.size() - c.late;
		PipeEnds pipe = MakePipe();
		ASSERT_GE(fcntl(pipe.write.get(), F_SETPIPE_SZ, 2 * static_cast<int>(kFirstBlock)),
		          static_cast<int>(content.size()));
		ASSERT_EQ(write(pipe.write.get(), content.data(), early),
		          static_cast<ssize_t>(early));
		Fd other(fcntl(pipe.read.get(), F_DUPFD_CLOEXEC, 0));
		TempDir dir;
		Fd destination(
		        open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
		Running child =
		        Start({.args = {"5", "@/dev/stdin"},
		               .descriptors = {{pipe.read.get(), 0}, {destination.get(), 5}},
		               .wrapper = Strace({"-e", "trace=mremap", "-e",
		                                  "inject=mremap:error=ENOMEM:when=1+"})});
		if (c.late > 0) {
			ASSERT_TRUE(Await([&] { return Unread(other.get()) == 0; }));
			ASSERT_TRUE(AwaitBlockedIn(child, Call::kRead));
			ASSERT_EQ(write(pipe.write.get(), content.data() + early, c.late),
			          static_cast<ssize_t>(c.late));
		}
		pipe.write.reset();
		Outcome outcome = Finish(child);
		std::string sent = ReadFile(dir.path("sent"));
		if (c.beyond == 0) {
			ExpectSentWhole(outcome, sent, content);
		} else {
			EXPECT_EQ(outcome.err, "Not enough memory for transmit buffer.\n");
			EXPECT_EQ(outcome.status, 3);
			EXPECT_EQ(sent, "");
			EXPECT_TRUE(DrainNow(other.get()) == content.substr(kFirstBlock));
		}
	}
}

} // namespace
