// Which system call a process sleeps in, as the system tells it
// (/proc/PID/syscall), told apart by what it waits for.
#pragma once

// What a call waits for: input to read (read, recv..., a poll for input)
// or room to write (write, vmsplice, a poll for room).
enum class Call { kRead, kWrite };

// Whether the process is blocked in a call that waits as `call` says; its
// state (asleep, stopped) is the caller's to ask. A program run under an
// emulator (qemu-user) makes its calls as a process of the host, by the
// host's numbers; on a host other than x86-64 such a program is only asked
// to be in some call.
bool BlockedIn(int pid, Call call);
