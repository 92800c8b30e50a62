// Descriptors and files that the black-box tests set up around the child.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "pattern.h"

// Owns one descriptor; closes it when it goes.
class Fd {
      public:
	Fd() = default;
	explicit Fd(int fd) : fd_(fd)
	{}
	Fd(Fd&& other) noexcept : fd_(other.release())
	{}
	Fd& operator=(Fd&& other) noexcept;
	Fd(const Fd&) = delete;
	Fd& operator=(const Fd&) = delete;
	~Fd();

	int get() const
	{
		return fd_;
	}
	int release();
	void reset();

      private:
	int fd_ = -1;
};

struct PipeEnds {
	Fd read;
	Fd write;
};

// Both ends close on exec, so the child gets only what a test hands it.
PipeEnds MakePipe();

// The next message on a datagram or seqpacket socket, and -1 for its length
// if another follows it before the peer's end.
struct Message {
	std::string bytes;
	long long following;
};
Message ReceiveMessage(int socket, std::size_t capacity);

// Everything the descriptor delivers until end of file, or until a
// non-blocking one has nothing more.
std::string ReadToEnd(int fd);

// Everything readable now, without waiting for more.
std::string DrainNow(int fd);

// Waits until state() holds, looking again every millisecond; false once a
// deadline has passed that only a test that already failed reaches. A test
// waits for the state it needs this way, never for a time.
bool Await(const std::function<bool()>& state);

// What FIONREAD says is waiting to be read on fd (a pipe, a terminal, a
// socket); -1 where it cannot say.
long long Unread(int fd);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// A directory of its own for one test, removed with everything in it.
class TempDir {
      public:
	TempDir();
	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;
	~TempDir();

	std::string path(const std::string& name) const
	{
		return root_ + "/" + name;
	}

      private:
	std::string root_;
};
