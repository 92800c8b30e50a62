// File mode: "@name" sends the file's whole content, byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child.h"
#include "descriptors.h"

namespace {

std::string RandomBytes(std::size_t count)
{
	std::mt19937 generator(20261218);
	std::string bytes(count, '\0');
	for (char& byte : bytes)
		byte = static_cast<char>(generator());
	return bytes;
}

// Runs plovarik with args and a fresh regular file as descriptor 5.

Delivery SendToFile(const TempDir& dir, std::vector<std::string> args,
                    const std::string& input = "")
{
	Fd destination(open(dir.path("destination").c_str(),
	                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
	args.insert(args.begin(), "5");
	Outcome outcome =
	        Spawn({.args = args, .descriptors = {{destination.get(), 5}}, .input = input});
	return {outcome, ReadFile(dir.path("destination"))};
}

struct ContentCase {
	const char* what;
	std::string content;
	std::vector<std::string> after; // arguments after "@name", all ignored
};

TEST(FilePayload, ContentArrivesExactlyWithNothingAppended)
{
	const std::vector<ContentCase> cases = {
	        {"CR LF pairs", "AT\r\nATZ\r\n", {}},
	        {"lone LFs and CRs", "one\ntwo\n\rthree\r", {}},
	        {"NUL bytes", std::string("a\0b\0\0", 5), {}},
	        {"bytes above 0x7F", "\xc3\xa9\xff\xfe\x80", {}},
	        {"one byte, no line end", "x", {}},
	        {"trailing arguments", "payload", {"more", "@other", ""}},
	        {"a megabyte of every byte value", RandomBytes(1 << 20), {}},
	};
	for (const ContentCase& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		WriteFile(dir.path("input"), c.content);
		std::vector<std::string> args = {FileArgument(dir.path("input"))};
		args.insert(args.end(), c.after.begin(), c.after.end());
		Delivery run = SendToFile(dir, args);
		EXPECT_TRUE(run.sent == c.content) << "sent " << run.sent.size() << " bytes";
		EXPECT_EQ(run.outcome.out, "");
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
	}
}

TEST(FilePayload, EmptyFileEndsQuietlyWithNothingSent)
{
	TempDir dir;
	WriteFile(dir.path("empty"), "");
	Delivery run = SendToFile(dir, {FileArgument(dir.path("empty"))});
	EXPECT_EQ(run.sent, "");
	EXPECT_EQ(run.outcome.out, "");
	EXPECT_EQ(run.outcome.err, "");
	EXPECT_EQ(run.outcome.status, 0);
	// Not even an empty write: to a datagram socket, that would be a
	// message, and to a seqpacket one, the end of what its reader gets.
	for (int type : {SOCK_DGRAM, SOCK_SEQPACKET}) {
		SCOPED_TRACE(type == SOCK_DGRAM ? "to a datagram socket" : "to a seqpacket socket");
		int ends[2] = {-1, -1};
		ASSERT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends), 0);
		Fd reader(ends[0]), writer(ends[1]);
		Outcome outcome = Spawn({.args = {"5", FileArgument(dir.path("empty"))},
		                         .descriptors = {{writer.get(), 5}}});
		EXPECT_EQ(outcome.status, 0);
		char next = 0;
		EXPECT_EQ(recv(reader.get(), &next, 1, MSG_DONTWAIT), -1) << "a message was sent";
		EXPECT_EQ(errno, EAGAIN);
	}
}

TEST(FilePayload, OnlyALeadingAtSelectsFileMode)
{
	TempDir dir;
	Delivery run = SendToFile(dir, {"x@y", "@z"});
	EXPECT_EQ(run.sent, "x@y @z\r\n");
	EXPECT_EQ(run.outcome.status, 0);
}

struct FailureCase {
	const char* what;
	std::string name; // after "@", relative to the test's directory
	std::string message;
	int status;
};

TEST(FilePayload, FailuresAreReportedWithTheFileNameAndReturnCode)
{
	TempDir dir;
	WriteFile(dir.path("%s%n"), "");
	const std::string missing = dir.path("missing");
	const std::vector<FailureCase> cases = {
	        {"a missing file", missing, "Open failed for file '" + missing + "', rc 2.\n",
	         ENOENT},
	        {"'@' alone", "", "Open failed for file '', rc 2.\n", ENOENT},
	        {"a directory", dir.path(""),
	         "Error reading file '" + dir.path("") + "', rc 21. Nothing transmitted.\n",
	         EISDIR},
	        {"a name with format text", dir.path("%s%n/x"),
	         "Open failed for file '" + dir.path("%s%n/x") + "', rc 20.\n", ENOTDIR},
	};
	for (const FailureCase& c : cases) {
		SCOPED_TRACE(c.what);
		Delivery run = SendToFile(dir, {FileArgument(c.name), "words"});
		EXPECT_EQ(run.outcome.err, c.message);
		EXPECT_EQ(run.outcome.out, "");
		EXPECT_EQ(run.outcome.status, c.status);
		EXPECT_EQ(run.sent, "");
	}
	// The open never creates what it does not find.
	EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

TEST(FilePayload, FileTooLargeForOneBufferIsRefusedUnsent)
{
	// Sparse files cost no space. 5 GiB would read as 1 GiB if the size
	// were cut to 32 bits.
	for (const off_t size : {off_t{4} << 30, off_t{5} << 30}) {
		SCOPED_TRACE(std::to_string(size) + " bytes");
		TempDir dir;
		const std::string huge = dir.path("huge");
		Fd file(open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
		ASSERT_EQ(ftruncate(file.get(), size), 0);
		Delivery run = SendToFile(dir, {FileArgument(huge)});
		EXPECT_EQ(run.outcome.err, SizeError(huge, EOVERFLOW));
		EXPECT_EQ(run.outcome.status, EOVERFLOW);
		EXPECT_EQ(run.sent, "");
	}
}

TEST(FilePayload, UnreadableFile)
{
	TempDir dir;
	const std::string secret = dir.path("secret");
	WriteFile(secret, "hidden");
	ASSERT_EQ(chmod(secret.c_str(), 0), 0);
	// root reads everything, so as root the child drops to nobody.
	Delivery run =
	        SpawnToPipe({.args = {"5", FileArgument(secret)}, .unprivileged = geteuid() == 0});
	if (run.outcome.execError == EACCES)
		GTEST_SKIP() << "the user nobody may not run the binary where it was built";
	EXPECT_EQ(run.outcome.err, "Open failed for file '" + secret + "', rc 13.\n");
	EXPECT_EQ(run.outcome.status, EACCES);
	EXPECT_EQ(run.sent, "");
}

TEST(FilePayload, FileGoesToASeqpacketSocketAsOneMessage)
{
	TempDir dir;
	const std::string content = RandomBytes(50000);
	WriteFile(dir.path("input"), content);
	int ends[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
	Fd ours(ends[0]), theirs(ends[1]);

	Outcome run = Spawn({.args = {"6", FileArgument(dir.path("input"))},
	                     .descriptors = {{theirs.get(), 6}}});
	theirs.reset();
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(run.status, 0);
	Message message = ReceiveMessage(ours.get(), content.size());
	EXPECT_TRUE(message.bytes == content) << "received " << message.bytes.size() << " bytes";
	EXPECT_EQ(message.following, 0);
}

TEST(FilePayload, StandardInputPipeIsReadToItsEnd)
{
	// More than a pipe holds, so the input arrives in many pieces.
	const std::vector<std::string> inputs = {RandomBytes((1 << 20) + 17), "short\n", ""};
	for (const std::string& input : inputs) {
		SCOPED_TRACE(std::to_string(input.size()) + " bytes");
		TempDir dir;
		Delivery run = SendToFile(dir, {"@/dev/stdin"}, input);
		EXPECT_TRUE(run.sent == input) << "sent " << run.sent.size() << " bytes";
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
	}
}

TEST(FilePayload, StandardInputAndDevFdAreTheCallersOwnDescriptors)
{
	// "/dev/stdin" and "/dev/fd/N" name what the caller handed over, as the
	// shell's redirections take them: read from where the caller stands,
	// with the caller's access, whatever kind of file it is.
	TempDir dir;
	const std::string content = "header line\n" + RandomBytes(30000);
	WriteFile(dir.path("input"), content);
	Fd positioned(open(dir.path("input").c_str(), O_RDONLY | O_CLOEXEC));
	ASSERT_EQ(lseek(positioned.get(), 12, SEEK_SET), 12);
	int ends[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
	Fd ours(ends[0]), theirs(ends[1]);
	const std::string message = "through a socket\r\n";
	ASSERT_EQ(write(ours.get(), message.data(), message.size()),
	          static_cast<ssize_t>(message.size()));
	ASSERT_EQ(shutdown(ours.get(), SHUT_WR), 0);

	struct DescriptorCase {
		const char* what;
		std::string name;
		std::vector<Inherit> descriptors;
		std::string sent;
	};
	const DescriptorCase cases[] = {
	        {"a regular file read up to its second line",
	         "/dev/stdin",
	         {{positioned.get(), 0}},
	         content.substr(12)},
	        {"a socket", "/dev/stdin", {{theirs.get(), 0}}, message},
	};
	for (const DescriptorCase& c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_EQ(lseek(positioned.get(), 12, SEEK_SET), 12);
		Delivery run = SpawnToPipe(
		        {.args = {"5", FileArgument(c.name)}, .descriptors = c.descriptors});
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
		EXPECT_TRUE(run.sent == c.sent) << "sent " << run.sent.size() << " bytes";
	}
}

TEST(FilePayload, DevFdNamesOnlyDescriptorsThatAreOpen)
{
	PipeEnds input = MakePipe();
	ASSERT_EQ(write(input.write.get(), "seven\n", 6), 6);
	input.write.reset();
	struct NameCase {
		std::string name;
		std::string sent;
		std::string err;
		int status;
	};
	const NameCase cases[] = {
	        {"/dev/fd/7", "seven\n", "", 0},
	        {"/dev/fd/8", "", "Open failed for file '/dev/fd/8', rc 9.\n", EBADF},
	        {"/dev/fd/99999999999", "", "Open failed for file '/dev/fd/99999999999', rc 9.\n",
	         EBADF},
	        // Numbers that wrap onto 7 in 32 or 64 bits, and no number at all
	        // (an unset variable), name no descriptor.
	        {"/dev/fd/4294967303", "", "Open failed for file '/dev/fd/4294967303', rc 9.\n",
	         EBADF},
	        {"/dev/fd/18446744073709551623", "",
	         "Open failed for file '/dev/fd/18446744073709551623', rc 9.\n", EBADF},
	        {"/dev/fd/", "", "Open failed for file '/dev/fd/', rc 9.\n", EBADF},
	        // Not a descriptor's name, one character off: opened as any other
	        // path.
	        {"/dev/fd/7x", "", "Open failed for file '/dev/fd/7x', rc 2.\n", ENOENT},
	        {"/dev/fdX7", "", "Open failed for file '/dev/fdX7', rc 2.\n", ENOENT},
	        {"/dev/fd7", "", "Open failed for file '/dev/fd7', rc 2.\n", ENOENT},
	        {"/dev/stdinX", "", "Open failed for file '/dev/stdinX', rc 2.\n", ENOENT},
	};
	for (const NameCase& c : cases) {
		SCOPED_TRACE(c.name);
		Delivery run = SpawnToPipe({.args = {"5", FileArgument(c.name)},
		                            .descriptors = {{input.read.get(), 7}}});
		EXPECT_EQ(run.outcome.err, c.err);
		EXPECT_EQ(run.outcome.status, c.status);
		EXPECT_EQ(run.sent, c.sent);
	}
}

TEST(FilePayload, StandardInputOfAnotherUserIsReadWithTheCallersAccess)
{
	// The pipe belongs to the test's user; the child runs as nobody. Opening
	// its /proc path anew would check nobody's access to the pipe.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run the child as another user";
	Delivery run =
	        SpawnToPipe({.args = {"5", "@/dev/stdin"}, .input = "hi\n", .unprivileged = true});
	if (run.outcome.execError == EACCES)
		GTEST_SKIP() << "the user nobody may not run the binary where it was built";
	EXPECT_EQ(run.outcome.err, "");
	EXPECT_EQ(run.outcome.status, 0);
	EXPECT_EQ(run.sent, "hi\n");
}

// The kernel itself interferes with reads of the input file, and of it only.
Delivery RunWithInjectedRead(const std::string& input, const std::string& injection)
{
	return SpawnToPipe({.args = {"5", FileArgument(input)},
	                    .wrapper = Strace({"-P", input, "-e", "trace=read", "-e",
	                                       "inject=read:" + injection + ":when=1"})});
}

TEST(InjectedRead, InterruptedReadIsRetried)
{
	TempDir dir;
	WriteFile(dir.path("input"), "line one\r\nline two\r\n");
	Delivery run = RunWithInjectedRead(dir.path("input"), "error=EINTR");
	EXPECT_EQ(run.outcome.err, "");
	EXPECT_EQ(run.outcome.status, 0);
	EXPECT_EQ(run.sent, "line one\r\nline two\r\n");
}

TEST(InjectedRead, ReadErrorTransmitsNothing)
{
	TempDir dir;
	WriteFile(dir.path("input"), "line one\r\n");
	Delivery run = RunWithInjectedRead(dir.path("input"), "error=EIO");
	EXPECT_EQ(run.outcome.err,
	          "Error reading file '" + dir.path("input") + "', rc 5. Nothing transmitted.\n");
	EXPECT_EQ(run.outcome.status, EIO);
	EXPECT_EQ(run.sent, "");
}

TEST(FilePayload, FilesThatReportNoSizeAreReadToTheirEnd)
{
	// Regular files whose size is not what they hold: those of /proc say 0,
	// a /sys attribute a page, whatever its text.
	struct ProcCase {
		const char* name;
		std::string prefix; // what the content starts with; all of it when empty
	};
	const ProcCase cases[] = {
	        {"/proc/version", ""},
	        {"/proc/sys/kernel/ostype", ""},
	        {"/sys/kernel/mm/transparent_hugepage/enabled", ""},
	        // The reader's own: its content is the child's, not this process's.
	        {"/proc/self/status", "Name:\t"},
	};
	for (const ProcCase& c : cases) {
		SCOPED_TRACE(c.name);
		struct stat status = {};
		if (stat(c.name, &status) != 0)
			continue; // not every kernel has every file
		ASSERT_TRUE(S_ISREG(status.st_mode));
		Delivery run = SpawnToPipe({.args = {"5", FileArgument(c.name)}});
		EXPECT_EQ(run.outcome.err, "");
		EXPECT_EQ(run.outcome.status, 0);
		if (c.prefix.empty()) {
			EXPECT_EQ(run.sent, ReadFile(c.name));
		} else {
			EXPECT_EQ(run.sent.substr(0, c.prefix.size()), c.prefix);
			ASSERT_GT(run.sent.size(), 100U);
			EXPECT_EQ(run.sent.back(), '\n');
		}
	}
}

TEST(FilePayload, SizesAroundEveryBlockBoundaryArriveExactly)
{
	// A page (4 KiB, 64 KiB on some systems), a stream's first block
	// (64 KiB), the size from which a block takes huge pages (1 MiB), a
	// huge page (2 MiB): one byte short of each, on it, one past it. A
	// guarded test build faults on any byte past a block.
	constexpr std::size_t kKiB = 1024;
	constexpr std::size_t kMiB = kKiB * kKiB;
	for (std::size_t boundary : {4 * kKiB, 64 * kKiB, kMiB, 2 * kMiB}) {
		for (std::size_t size : {boundary - 1, boundary, boundary + 1}) {
			const std::string content = PatternBytes(size);
			for (bool stream : {false, true}) {
				SCOPED_TRACE(
				        std::to_string(size) +
				        (stream ? " bytes through a pipe" : " bytes of a file"));
				TempDir dir;
				WriteFile(dir.path("input"), content);
				Delivery run = SendToFile(
				        dir,
				        {stream ? "@/dev/stdin" : FileArgument(dir.path("input"))},
				        stream ? content : "");
				EXPECT_EQ(run.outcome.err, "");
				EXPECT_EQ(run.outcome.status, 0);
				EXPECT_EQ(run.sent.size(), size);
				EXPECT_TRUE(run.sent == content);
			}
		}
	}
}

} // namespace
