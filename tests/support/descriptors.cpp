// Descriptors and files that the black-box tests set up around the child.
#include "descriptors.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Set-up that fails leaves nothing worth testing.
void Require(bool ok, const char* what)
{
	// perror reports errno, so the checked call must be the last one that could change it.
	if (!ok) {
		std::perror(what);
		std::abort();
	}
}

} // namespace

std::string ReadToEnd(int fd)
{
	std::string content;
	char chunk[65536];
	ssize_t got;
	// An error ends the loop just as end of file does; DrainNow relies on this, since an emptied
	// non-blocking descriptor fails with EAGAIN.
	while ((got = read(fd, chunk, sizeof chunk)) > 0)
		content.append(chunk, static_cast<std::size_t>(got));
	return content;
}

Fd& Fd::operator=(Fd&& other) noexcept
{
	// Without this check, self-assignment would close the descriptor and keep -1.
	if (this != &other) {
		reset();
		fd_ = other.release();
	}
	return *this;
}

Fd::~Fd()
{
	reset();
}

int Fd::release()
{
	int fd = fd_;
	// With -1 left here, the destructor closes nothing and the caller owns the descriptor.
	fd_ = -1;
	return fd;
}

void Fd::reset()
{
	if (fd_ >= 0)
		close(fd_);
	fd_ = -1;
}

PipeEnds MakePipe()
{
	int ends[2];
	Require(pipe2(ends, O_CLOEXEC) == 0, "pipe2");
	return {Fd(ends[0]), Fd(ends[1])};
}

Message ReceiveMessage(int socket, std::size_t capacity)
{
	// One byte of spare room exposes a message that is too long: with capacity 4, a message of 6
	// bytes comes back as 5 instead of passing for an exact 4.
	Message message = {std::string(capacity + 1, '\0'), -1};
	ssize_t got = recv(socket, message.bytes.data(), message.bytes.size(), MSG_DONTWAIT);
	message.bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
	char next;
	// Gives 1 if a message with content follows, 0 at the peer's end, and -1 if nothing is
	// waiting. The probe consumes what it finds.
	message.following = recv(socket, &next, 1, MSG_DONTWAIT);
	return message;
}

std::string DrainNow(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	fcntl(fd, F_SETFL, flags | O_NONBLOCK);
	std::string content = ReadToEnd(fd);
	// The flags belong to the open file description, which duplicates share, so O_NONBLOCK must
	// not outlast the drain.
	fcntl(fd, F_SETFL, flags);
	return content;
}

bool Await(const std::function<bool()>& state)
{
	// Far beyond any run on a loaded machine; an emulator (the build's
	// slowdown) or a checker the binary runs under takes ten times as long.
	const char* wrapper = std::getenv("PLOVARIK_WRAPPER");
	// With a build slowdown of 1, the deadline is 45 seconds, or 450 under a wrapper.
	int slowdown = PLOVARIK_SLOWDOWN * (wrapper != nullptr && *wrapper != '\0' ? 10 : 1);
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(45) * slowdown;
	while (!state()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

long long Unread(int fd)
{
	int count = 0;
	if (ioctl(fd, FIONREAD, &count) != 0)
		return -1;
	return count;
}

std::string ReadFile(const std::string& path)
{
	Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
	Require(file.get() >= 0, path.c_str());
	return ReadToEnd(file.get());
}

void WriteFile(const std::string& path, const std::string& content)
{
	Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
	Require(file.get() >= 0, path.c_str());
	Require(write(file.get(), content.data(), content.size()) ==
	                static_cast<ssize_t>(content.size()),
	        path.c_str());
}

TempDir::TempDir()
{
	const char* base = std::getenv("TMPDIR");
	// mkdtemp overwrites the six X's in place, so pattern holds the real name only after the call.
	std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
	                      "/plovarik-test-XXXXXX";
	Require(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
	root_ = pattern;
	// Open to every user, so that a test may run the child as nobody.
	Require(chmod(root_.c_str(), 0755) == 0, "chmod");
}

TempDir::~TempDir()
{
	// FTW_DEPTH visits a directory after its contents, as remove needs it empty; FTW_PHYS removes
	// symbolic links themselves without following them out of the tree.
	nftw(
	        root_.c_str(),
	        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); },
	        16, FTW_DEPTH | FTW_PHYS);
}
