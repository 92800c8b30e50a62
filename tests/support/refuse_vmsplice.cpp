// Runs a program in a sandbox that answers every vmsplice with one error, as
// a seccomp filter of a container or a browser's sandbox may.
//
//     refuse_vmsplice ERROR PROGRAM [ARGUMENT...]
//
// ERROR is the error's name (EAGAIN, EINTR). The filter holds for the
// system calls of the architecture this wrapper is built for, which is the
// program's; a call of another kills the process, so that a mismatch shows.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__) && !defined(__ILP32__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr unsigned kArchitecture = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArchitecture = 0; // none known: the filter is refused
#endif

struct NamedError {
	const char* name;
	int error;
};

constexpr NamedError kErrors[] = {{"EAGAIN", EAGAIN}, {"EINTR", EINTR}};

int ErrorNamed(const char* name)
{
	for (const NamedError& known : kErrors)
		if (std::strcmp(known.name, name) == 0)
			return known.error;
	return 0;
}

bool RefuseVmsplice(int error)
{
	if (kArchitecture == 0) {
		errno = ENOSYS;
		return false;
	}
	const unsigned answer =
	        SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
	struct sock_filter program[] = {
	        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
	        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
	        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL),
	        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
	        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_vmsplice, 0, 1),
	        BPF_STMT(BPF_RET | BPF_K, answer),
	        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	struct sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]),
	                            program};
	return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
	       prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc < 3 || ErrorNamed(argv[1]) == 0) {
		std::fprintf(stderr, "usage: refuse_vmsplice EAGAIN|EINTR PROGRAM [ARGUMENT...]\n");
		return 125;
	}
	if (!RefuseVmsplice(ErrorNamed(argv[1]))) {
		std::fprintf(stderr, "refuse_vmsplice: no seccomp filter: %s\n",
		             std::strerror(errno));
		return 125;
	}
	execv(argv[2], argv + 2);
	std::fprintf(stderr, "refuse_vmsplice: %s: %s\n", argv[2], std::strerror(errno));
	return 127;
}
