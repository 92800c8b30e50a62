// Runs the built plovarik as a child process with inherited descriptors.
#include "child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <linux/close_range.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "descriptors.h"

namespace {

// Above every descriptor a test hands to the child, so that moving one into
// place never overwrites another.
constexpr int kParkingDescriptor = 1000;
constexpr uid_t kNobody = 65534;

[[noreturn]] void ChildFails(int report)
{
	int error = errno;
	ssize_t ignored = write(report, &error, sizeof error);
	(void)ignored;
	_exit(127);
}

// Sets both the soft and the hard limit; 0 leaves the resource as it is.
bool SetLimit(decltype(RLIMIT_AS) resource, std::uint64_t bytes)
{
	if (bytes == 0)
		return true;
	// rlim_t is 64 bits wherever off_t is, 32-bit systems included.
	struct rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
	return setrlimit(resource, &limit) == 0;
}

// In the child: leads a session of its own with the job's terminal as its
// controlling one, and starts the job, whose program returns to be run. The
// leader then holds the terminal alone, as a shell does, tells the test the
// program's number, and takes the terminal's foreground back whenever the
// test asks, until the test closes its pipe.
void LeadJob(const Invocation& call, int fromTest, int toTest, int report)
{
	if (setsid() < 0 || ioctl(call.jobTerminal, TIOCSCTTY, 0) != 0)
		ChildFails(report);
	// A shell waits for its jobs' processes; the program, where it is not
	// the leader's own child, is the test's to wait for once its parent
	// has gone.
	if (call.groupLeaderGone)
		std::signal(SIGCHLD, SIG_IGN);
	pid_t job = fork();
	if (job < 0)
		ChildFails(report);
	if (job == 0) {
		close(fromTest);
		if (setpgid(0, 0) != 0)
			ChildFails(report);
		// A group not in the foreground takes the terminal only with
		// SIGTTOU blocked, as a shell's job does.
		sigset_t ttou, before;
		sigemptyset(&ttou);
		sigaddset(&ttou, SIGTTOU);
		if (sigprocmask(SIG_BLOCK, &ttou, &before) != 0 ||
		    tcsetpgrp(call.jobTerminal, getpid()) != 0 ||
		    sigprocmask(SIG_SETMASK, &before, nullptr) != 0)
			ChildFails(report);
		if (!call.groupLeaderGone) {
			close(toTest);
			return;
		}
		pid_t later = fork();
		if (later < 0)
			ChildFails(report);
		if (later == 0) {
			std::signal(SIGCHLD, SIG_DFL);
			close(toTest);
			return;
		}
		ssize_t told = write(toTest, &later, sizeof later);
		_exit(told == sizeof later ? 0 : 127);
	}
	setpgid(job, job);
	// All but the terminal, the pipes to the test and the standard three.
	int kept[] = {call.jobTerminal, fromTest, toTest};
	std::sort(std::begin(kept), std::end(kept));
	unsigned from = 3;
	for (int fd : kept) {
		if (fd >= static_cast<int>(from)) {
			if (fd > static_cast<int>(from))
				syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0U);
			from = static_cast<unsigned>(fd) + 1;
		}
	}
	syscall(SYS_close_range, from, ~0U, 0U);
	int quiet = open("/dev/null", O_RDWR);
	for (int standard = 0; standard <= 2; ++standard)
		if (standard != call.jobTerminal)
			dup2(quiet, standard);
	if (!call.groupLeaderGone && write(toTest, &job, sizeof job) != sizeof job)
		_exit(127);
	// As a shell does once its job has stopped: the terminal's foreground
	// is the leader's again.
	char command = 0;
	while (read(fromTest, &command, 1) > 0) {
		sigset_t ttou, before;
		sigemptyset(&ttou);
		sigaddset(&ttou, SIGTTOU);
		sigprocmask(SIG_BLOCK, &ttou, &before);
		bool taken = tcsetpgrp(call.jobTerminal, getpgrp()) == 0;
		sigprocmask(SIG_SETMASK, &before, nullptr);
		if (!taken || write(toTest, &command, 1) != 1)
			_exit(127);
	}
	_exit(0);
}

[[noreturn]] void StartChild(const Invocation& call, char* const* argv, int input, int output,
                             int errors, int report, int fromTest, int toTest)
{
	report = fcntl(report, F_DUPFD_CLOEXEC, kParkingDescriptor);
	if (call.jobTerminal >= 0) {
		fromTest = fcntl(fromTest, F_DUPFD_CLOEXEC, kParkingDescriptor);
		toTest = fcntl(toTest, F_DUPFD_CLOEXEC, kParkingDescriptor);
	}
	std::vector<int> parked;
	for (const Inherit& d : call.descriptors)
		parked.push_back(fcntl(d.from, F_DUPFD_CLOEXEC, kParkingDescriptor + 1));
	if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(errors, 2) < 0)
		ChildFails(report);
	// Nothing but the standard streams and the handed descriptors survives exec.
	if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
		ChildFails(report);
	for (std::size_t i = 0; i < parked.size(); ++i)
		if (parked[i] < 0 || dup2(parked[i], call.descriptors[i].as) < 0)
			ChildFails(report);

	// A caller's shell starts the tool with the default disposition; the test
	// process itself ignores SIGPIPE.
	std::signal(SIGPIPE, SIG_DFL);
	if (!SetLimit(RLIMIT_AS, call.addressSpaceLimit) ||
	    !SetLimit(RLIMIT_FSIZE, call.fileSizeLimit))
		ChildFails(report);
	if (call.newSession && setsid() < 0)
		ChildFails(report);
	if (call.controllingTerminal >= 0 && ioctl(call.controllingTerminal, TIOCSCTTY, 0) != 0)
		ChildFails(report);
	if (call.jobTerminal >= 0)
		LeadJob(call, fromTest, toTest, report);
	if (call.ignoreHangUp && std::signal(SIGHUP, SIG_IGN) == SIG_ERR)
		ChildFails(report);
	if (call.unprivileged &&
	    (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
		ChildFails(report);
	execvp(argv[0], argv);
	ChildFails(report);
}

// Feeds the input and collects both output streams until the child closes them.
void Exchange(const std::string& input, Fd& toChild, Fd& fromOut, Fd& fromErr, Outcome* outcome)
{
	std::size_t fed = 0;
	if (input.empty())
		toChild.reset();
	else
		fcntl(toChild.get(), F_SETFL, O_NONBLOCK);
	while (fromOut.get() >= 0 || fromErr.get() >= 0) {
		struct pollfd watch[3] = {{fromOut.get(), POLLIN, 0},
		                          {fromErr.get(), POLLIN, 0},
		                          {toChild.get(), POLLOUT, 0}};
		if (poll(watch, 3, -1) < 0 && errno != EINTR)
			break;
		Fd* sources[2] = {&fromOut, &fromErr};
		std::string* sinks[2] = {&outcome->out, &outcome->err};
		for (int i = 0; i < 2; ++i) {
			if (watch[i].revents == 0)
				continue;
			char chunk[65536];
			ssize_t got = read(sources[i]->get(), chunk, sizeof chunk);
			if (got > 0)
				sinks[i]->append(chunk, static_cast<std::size_t>(got));
			else
				sources[i]->reset();
		}
		if (watch[2].revents != 0) {
			ssize_t put = write(toChild.get(), input.data() + fed, input.size() - fed);
			if (put > 0)
				fed += static_cast<std::size_t>(put);
			if (put < 0 || fed == input.size())
				toChild.reset();
		}
	}
}

// A command line of words separated by blanks; none for a null text.
std::vector<std::string> SplitAtBlanks(const char* text)
{
	std::istringstream split(text == nullptr ? "" : text);
	std::vector<std::string> words;
	for (std::string word; split >> word;)
		words.push_back(word);
	return words;
}

// PLOVARIK_WRAPPER: a checker such as valgrind that the whole suite can run
// the binary under. A case with a wrapper of its own keeps that one.
std::vector<std::string> WrapperFromEnvironment()
{
	return SplitAtBlanks(std::getenv("PLOVARIK_WRAPPER"));
}

// The process that runs the program: the child itself, or under a wrapper
// that starts it (strace) the last of its descendants.
int ProgramProcess(int pid)
{
	for (;;) {
		std::ifstream children("/proc/" + std::to_string(pid) + "/task/" +
		                       std::to_string(pid) + "/children");
		int next = -1;
		if (!(children >> next))
			return pid;
		pid = next;
	}
}

// The state letter of /proc/PID/stat: R running, S asleep in a call, T
// stopped, t stopped by a tracer, ...
char ProcessState(int pid)
{
	std::vector<std::string> fields = ProcessStatus(pid);
	return fields.empty() ? '?' : fields[0][0];
}

} // namespace

std::vector<std::string> ProcessStatus(int pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	std::getline(stat, line);
	std::vector<std::string> fields;
	// The command's name, in parentheses, may hold blanks and parentheses.
	std::size_t end = line.rfind(')');
	if (end == std::string::npos)
		return fields;
	std::istringstream split(line.substr(end + 1));
	for (std::string field; split >> field;)
		fields.push_back(field);
	return fields;
}

bool AwaitBlockedIn(const Running& child, Call call)
{
	return Await([&] {
		int program = ProgramProcess(child.pid);
		return ProcessState(program) == 'S' && BlockedIn(program, call);
	});
}

int ProgramOf(const Running& child)
{
	return ProgramProcess(child.pid);
}

bool AwaitStopped(const Running& child)
{
	return Await([&] { return ProcessState(child.pid) == 'T'; });
}

bool AwaitEnded(const Running& child)
{
	return Await([&] { return ProcessState(child.pid) == 'Z'; });
}

bool SignalPending(int pid, int signal)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
	for (std::string line; std::getline(status, line);) {
		if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
			if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0)
				return true;
		}
	}
	return false;
}

std::string PlovarikBinary()
{
	return PLOVARIK_BINARY;
}

bool UnderEmulation()
{
	return !SplitAtBlanks(PLOVARIK_EMULATOR).empty();
}

bool RunsWrapped()
{
	return UnderEmulation() || !WrapperFromEnvironment().empty();
}

std::string FileArgument(const std::string& name)
{
	// Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) about
	// "@" + name.
	std::string argument = "@";
	argument += name;
	return argument;
}

Running Start(const Invocation& call)
{
	std::signal(SIGPIPE, SIG_IGN);
	std::vector<std::string> words =
	        call.wrapper.empty() ? WrapperFromEnvironment() : call.wrapper;
	for (const std::string& word : SplitAtBlanks(PLOVARIK_EMULATOR))
		words.push_back(word);
	words.push_back(PlovarikBinary());
	words.insert(words.end(), call.args.begin(), call.args.end());
	std::vector<char*> argv;
	for (std::string& word : words)
		argv.push_back(word.data());
	argv.push_back(nullptr);

	PipeEnds input = MakePipe(), output = MakePipe(), errors = MakePipe(), report = MakePipe();
	PipeEnds toLeader, fromLeader;
	if (call.jobTerminal >= 0) {
		toLeader = MakePipe();
		fromLeader = MakePipe();
		// The job outlives its leader: it is then this process's to wait for
		// (qemu-user refuses, and init waits for it).
		prctl(PR_SET_CHILD_SUBREAPER, 1);
	}
	Running running;
	running.pid = fork();
	if (running.pid == 0)
		StartChild(call, argv.data(), input.read.get(), output.write.get(),
		           errors.write.get(), report.write.get(), toLeader.read.get(),
		           fromLeader.write.get());
	if (running.pid < 0) {
		running.execError = errno;
		return running;
	}
	if (call.jobTerminal >= 0) {
		fromLeader.write.reset();
		pid_t job = -1;
		if (read(fromLeader.read.get(), &job, sizeof job) == sizeof job) {
			running.leader = running.pid;
			running.pid = job;
			running.toLeader = std::move(toLeader.write);
			running.fromLeader = std::move(fromLeader.read);
		}
	}
	running.input = call.input;
	running.toChild = std::move(input.write);
	running.fromOut = std::move(output.read);
	running.fromErr = std::move(errors.read);
	running.report = std::move(report.read);
	return running;
}

Outcome Finish(Running& child)
{
	Outcome outcome;
	outcome.execError = child.execError;
	if (child.pid < 0)
		return outcome;
	Exchange(child.input, child.toChild, child.fromOut, child.fromErr, &outcome);
	if (child.leader >= 0)
		EndSession(child);
	int error = 0;
	if (read(child.report.get(), &error, sizeof error) == sizeof error)
		outcome.execError = error;
	int status = 0;
	struct rusage usage = {};
	while (wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
	}
	outcome.peakResidentKiB = usage.ru_maxrss;
	outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return outcome;
}

bool TakeForeground(const Running& child)
{
	char command = 'f';
	return write(child.toLeader.get(), &command, 1) == 1 &&
	       read(child.fromLeader.get(), &command, 1) == 1;
}

void EndSession(Running& child)
{
	child.toLeader.reset();
	int status = 0;
	while (waitpid(child.leader, &status, 0) < 0 && errno == EINTR) {
	}
	child.leader = -1;
}

Outcome Spawn(const Invocation& call)
{
	Running child = Start(call);
	return Finish(child);
}

Delivery SpawnToPipe(Invocation call, int as)
{
	PipeEnds destination = MakePipe();
	call.descriptors.push_back({destination.write.get(), as});
	Outcome outcome = Spawn(call);
	destination.write.reset();
	return {outcome, DrainNow(destination.read.get())};
}

Delivery SpawnToFile(Invocation call, int as)
{
	TempDir dir;
	Fd destination(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
	call.descriptors.push_back({destination.get(), as});
	Outcome outcome = Spawn(call);
	return {outcome, ReadFile(dir.path("sent"))};
}

Delivery SendWhileFeeding(const std::string& name, std::vector<Inherit> inputs,
                          const std::function<void(const Running&)>& feed, bool newSession,
                          int controllingTerminal)
{
	TempDir dir;
	Fd destination(open(dir.path("sent").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
	inputs.push_back({destination.get(), 5});
	Invocation call;
	call.args = {"5", FileArgument(name)};
	call.descriptors = inputs;
	call.newSession = newSession;
	call.controllingTerminal = controllingTerminal;
	Running child = Start(call);
	feed(child);
	Outcome outcome = Finish(child);
	return {outcome, ReadFile(dir.path("sent"))};
}

Outcome SpawnWithoutReaders(Invocation call)
{
	PipeEnds out = MakePipe(), err = MakePipe();
	out.read.reset();
	err.read.reset();
	call.descriptors.push_back({out.write.get(), 1});
	call.descriptors.push_back({err.write.get(), 2});
	return Spawn(call);
}

std::vector<std::string> Strace(const std::vector<std::string>& options, const std::string& output)
{
	// LeakSanitizer cannot work under ptrace; the cases run without strace
	// check for leaks.
	std::vector<std::string> words = {STRACE, "-qq", "-o",
	                                  output, "-E",  "LSAN_OPTIONS=detect_leaks=0"};
	words.insert(words.end(), options.begin(), options.end());
	return words;
}

int CallsToFive(const std::string& log, const std::string& call)
{
	const std::string name = call + "(5,";
	int count = 0;
	for (std::size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1))
		++count;
	return count;
}

std::string TransmissionError(int rc, std::size_t length, std::size_t written)
{
	return "Transmission error: rc " + std::to_string(rc) +
	       ", data length: " + std::to_string(length) +
	       ", bytes written: " + std::to_string(written) + ".\n";
}

std::string SizeError(const std::string& name, int rc)
{
	return "Failed to obtain file size of '" + name + "', rc " + std::to_string(rc) + ".\n";
}

std::string ReadError(const std::string& name, int rc)
{
	return "Error reading file '" + name + "', rc " + std::to_string(rc) +
	       ". Nothing transmitted.\n";
}
