// Which system call a process sleeps in, and what that call waits for.
#include "sleeping_call.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/net.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "descriptors.h"

namespace {

// The system's numbers of the calls that wait one way or the other.
struct CallNumbers {
	std::vector<long> reads;  // read, readv, pread64, recvfrom, recvmsg
	std::vector<long> writes; // write, writev, vmsplice
	std::vector<long> polls;  // poll, ppoll: which way is in their pollfds
	long socketcall = -1;     // i386's one call for every socket call
	// Under an emulator the pollfds are the host's (x86-64): little-endian,
	// with its POLLIN and POLLOUT, whatever the target's byte order.
	bool hostPollfds = false;
};

// x86-64's pollfd: the events are the 16 bits after the descriptor, and
// POLLIN and POLLOUT are these.
constexpr std::size_t kHostPollfdSize = 8;
constexpr std::size_t kHostEventsAt = 4;
constexpr short kHostPollIn = 0x001;
constexpr short kHostPollOut = 0x004;

CallNumbers NumbersOfTheSystem()
{
	if (std::string(PLOVARIK_EMULATOR).empty()) {
		CallNumbers numbers = {{SYS_read, SYS_readv, SYS_pread64},
		                       {SYS_write, SYS_writev, SYS_vmsplice},
		                       {SYS_ppoll}};
#ifdef SYS_recvfrom
		numbers.reads.push_back(SYS_recvfrom);
		numbers.reads.push_back(SYS_recvmsg);
#endif
#ifdef SYS_poll
		numbers.polls.push_back(SYS_poll);
#endif
#ifdef SYS_ppoll_time64
		numbers.polls.push_back(SYS_ppoll_time64);
#endif
#ifdef SYS_socketcall
		numbers.socketcall = SYS_socketcall;
#endif
		return numbers;
	}
	// x86-64's, as the emulator's process makes the calls.
	if (std::string(PLOVARIK_HOST_PROCESSOR) == "x86_64")
		return {{0, 19, 17, 45, 47}, {1, 20, 278}, {7, 271}, -1, true};
	return {};
}

// /proc/PID/syscall: the call's number and its six arguments, then the
// stack and instruction pointers; "running" where the process runs, -1
// where it is blocked outside any call (a page fault).
struct SleepingCall {
	std::string text; // as read, to see that the process stayed in it
	long number = -1;
	std::uint64_t args[6] = {};
};

SleepingCall CallOf(int pid)
{
	SleepingCall call;
	std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
	std::getline(file, call.text);
	std::istringstream fields(call.text);
	if (!(fields >> call.number))
		call.number = -1;
	for (std::uint64_t& arg : call.args) {
		std::string hex;
		if (!(fields >> hex))
			break;
		arg = std::stoull(hex, nullptr, 16);
	}
	return call;
}

bool Holds(const std::vector<long>& numbers, long number)
{
	return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// The events a poll waits for, all its descriptors together, read from the
// process's memory where its pollfds are (under an emulator the host's
// copy, by the host's address, in the host's layout); 0 where they cannot
// be read.
short PolledEvents(int pid, const SleepingCall& poll, bool hostPollfds)
{
	constexpr std::uint64_t kMostDescriptors = 16;
	const std::size_t each = hostPollfds ? kHostPollfdSize : sizeof(struct pollfd);
	std::uint64_t count = std::min(poll.args[1], kMostDescriptors);
	unsigned char bytes[kMostDescriptors * kHostPollfdSize + sizeof(struct pollfd)] = {};
	Fd memory(open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
	std::size_t size = static_cast<std::size_t>(count) * each;
	if (size > sizeof bytes || memory.get() < 0 ||
	    pread(memory.get(), bytes, size, static_cast<off_t>(poll.args[0])) !=
	            static_cast<ssize_t>(size))
		return 0;
	short events = 0;
	for (std::uint64_t i = 0; i < count; ++i) {
		const unsigned char* fd = bytes + i * each;
		short one = 0;
		if (hostPollfds) {
			one = static_cast<short>(fd[kHostEventsAt] | (fd[kHostEventsAt + 1] << 8));
		} else {
			struct pollfd native = {};
			std::memcpy(&native, fd, sizeof native);
			one = native.events;
		}
		events = static_cast<short>(events | one);
	}
	return events;
}

// i386's socketcall names the socket call in its first argument.
bool SocketcallReceives(const SleepingCall& call)
{
	return call.args[0] == SYS_RECV || call.args[0] == SYS_RECVFROM ||
	       call.args[0] == SYS_RECVMSG;
}

} // namespace

bool BlockedIn(int pid, Call call)
{
	static const CallNumbers numbers = NumbersOfTheSystem();
	SleepingCall sleeping = CallOf(pid);
	if (sleeping.number < 0)
		return false;
	if (numbers.reads.empty())
		return true;
	const bool reads = call == Call::kRead;
	if (Holds(reads ? numbers.reads : numbers.writes, sleeping.number))
		return true;
	if (reads && sleeping.number == numbers.socketcall)
		return SocketcallReceives(sleeping);
	if (!Holds(numbers.polls, sleeping.number))
		return false;
	short events = PolledEvents(pid, sleeping, numbers.hostPollfds);
	// The pollfds were those of this call only if the process is still in it.
	if (CallOf(pid).text != sleeping.text)
		return false;
	const short in = numbers.hostPollfds ? kHostPollIn : POLLIN;
	const short out = numbers.hostPollfds ? kHostPollOut : POLLOUT;
	return (events & (reads ? in : out)) != 0;
}
