// The operating-system services plovarik uses, named after the OS/2 Control
// Program calls it was written against. Each returns 0 or the system's error
// number; none of them prints anything or ends the process.
#pragma once

#include <cstdint>

using FileHandle = std::uint32_t;
using ReturnCode = std::uint32_t;

// The code for a size that does not fit the 32 bits of a size record.
extern const ReturnCode kReturnCodeTooLarge;

// The code for an input whose next message is larger than the room a read
// was given: nothing of it was taken, and a read with more room gets it
// whole. What the read delivered before it stands. It is the program's own
// and no system call's: bit 29 marks the codes of applications on Windows,
// and no POSIX error number comes near it, so a read that really fails for
// want of a buffer (ENOBUFS, a netlink socket's overrun) is a read error.
inline constexpr ReturnCode kReturnCodeMoreData = 0x20000000U;

// The code for memory of the program's own that cannot be had: a block, or
// a buffer of the platform's that a read takes. It is no system call's, as
// kReturnCodeMoreData is not, so that a call that fails for want of the
// system's memory (ENOMEM from a read) is that call's error.
inline constexpr ReturnCode kReturnCodeNoMemory = 0x20000001U;

// The highest exit status that reaches the caller whole.
extern const ReturnCode kHighestExitStatus;

// The argument vector the program's words are taken from: where the system's
// own start-up cuts the command line by the program's rules (POSIX: the
// shell has split it), argc and argv as they came; elsewhere cut anew from
// the raw command line by those rules. Never fails: at worst it hands back
// argc and argv.
void ProgramArguments(int argc, char** argv, unsigned* count, char*** args);

// DosOpen: the attribute of a new file, and what to do when the file is
// missing (fail) or exists (open it).
inline constexpr std::uint32_t FILE_NORMAL = 0x0000;
inline constexpr std::uint32_t OPEN_ACTION_FAIL_IF_NEW = 0x0000;
inline constexpr std::uint32_t OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
// DosOpen: keep the handle from children, lock nothing, read only.
inline constexpr std::uint32_t OPEN_FLAGS_NOINHERIT = 0x0080;
inline constexpr std::uint32_t OPEN_SHARE_DENYNONE = 0x0040;
inline constexpr std::uint32_t OPEN_ACCESS_READONLY = 0x0000;
// The action DosOpen reports for a file it opened as it was.
inline constexpr std::uint32_t FILE_EXISTED = 1;

// DosQueryFileInfo: the level that fills a FILESTATUS3.
inline constexpr std::uint32_t FIL_STANDARD = 1;

struct FILESTATUS3 {
	std::uint32_t cbFile; // size in bytes
	// A pipe, FIFO, device, socket or directory, or a file that reports no
	// size: what it holds shows only by reading it to its end; cbFile is 0.
	bool isStream;
};

// Whether a DosOpen request is the one combination the platforms support:
// read only, open if it exists, fail if it is new, no extended attributes,
// whether the handle is inherited or not.
constexpr bool IsSupportedOpen(std::uint32_t initialSize, std::uint32_t attribute,
                               std::uint32_t openFlags, std::uint32_t openMode,
                               const void* extendedAttributes)
{
	return openFlags == (OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS) &&
	       (openMode & ~(OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE)) == OPEN_ACCESS_READONLY &&
	       initialSize == 0 && attribute == FILE_NORMAL && extendedAttributes == nullptr;
}

// Opens an existing file as openFlags and openMode say; no other
// combination than read only, open if it exists and fail if it is new, is
// supported. extendedAttributes must be null. A name by which the system
// means a handle the process already holds (standard input, say) gives that
// handle's own duplicate: read from where the caller stands, with the
// caller's own access.
ReturnCode DosOpen(const char* name, FileHandle* handle, std::uint32_t* action,
                   std::uint32_t initialSize, std::uint32_t attribute, std::uint32_t openFlags,
                   std::uint32_t openMode, const void* extendedAttributes);

// Fills *info (infoLength bytes) at the given level. The size of a file is
// what is left of it from where the handle stands (a handle the caller has
// read into sends only its rest); 4 GiB or more fails with
// kReturnCodeTooLarge.
ReturnCode DosQueryFileInfo(FileHandle handle, std::uint32_t level, FILESTATUS3* info,
                            std::uint32_t infoLength);

// Reads length bytes from where the file stands, as one call would if the
// system had no per-call cap: it stops early only at end of file (or on an
// error) and sets *read to what it delivered either way. An input that
// speaks in messages (a datagram or seqpacket socket, a pipe in packet or
// message mode) delivers whole messages; one larger than the room left ends
// the call with kReturnCodeMoreData, nothing of it lost; one that another
// reader of the input left cut fails the call. On Windows, where a socket's
// type is not always told, every receive of a socket is delivered whole so.
// An empty message ends such an input, and so does a terminal's hang-up. A
// handle the caller made non-blocking is waited on, except a Windows pipe in
// PIPE_NOWAIT mode, which nothing but a spin could wait on: a read that
// finds it empty fails. Memory the read needs and cannot have fails it with
// kReturnCodeNoMemory.
ReturnCode DosRead(FileHandle handle, void* buffer, std::uint32_t length, std::uint32_t* read);

ReturnCode DosClose(FileHandle handle);

// Sets *block to a block of size bytes, or fails with the system's code for
// memory that cannot be had. A block starts on a page and takes the pages its
// size needs, no more. A large block is laid out so that the system can back
// it with huge pages: a fresh block costs a page fault, and the zeroing of a
// page, for every page it has.
ReturnCode DosAllocMem(void** block, std::uint32_t size);

// Releases a block from DosAllocMem; a null block is ignored.
ReturnCode DosFreeMem(void* block);

// Resizes a block from DosAllocMem to size bytes, keeping what it holds up to
// the smaller size; *block may move. Where the system can, a large block
// grows by remapping its pages or into address space held for it, so nothing
// it holds is copied and the old and the new block are never resident
// together. On failure, fails with the system's code for memory that cannot
// be had and leaves *block as it was.
ReturnCode DosReallocMem(void** block, std::uint32_t size);

// Sets the process up so that failures come back as return codes, not as
// signals that end it or dialogs that wait for a click: on POSIX a reader
// that has gone (EPIPE) and a write past the file-size limit (EFBIG), for
// every write, messages included, and a hang-up of the controlling terminal
// while it is the input or the destination (the end of the input, EIO of a
// write to it); at any other moment the session's end ends the run by
// SIGHUP, as any program's. Called first. Where the system refuses, the run
// goes on as it would have without.
void PrepareProcess();

// Writes length bytes to handle, as one call, and sets *written to the count
// the destination took. A blocking destination takes them all unless a call
// fails, whose code is returned with the count taken before it; so does a
// disk file, which never waits for room. A count below length with return
// code 0 is the destination's own answer (a full non-blocking pipe or device,
// or a call that took nothing) and is not retried. A pipe may be handed the
// buffer's pages rather than copies of them (Linux, a large payload into a
// blocking pipe), which it holds until its reader takes them, also after the
// call and the process have ended: the caller never writes the buffer again,
// and gives back a block from DosAllocMem only by DosFreeMem, which unmaps
// its pages rather than reusing them.
ReturnCode DosWrite(FileHandle handle, const void* buffer, std::uint32_t length,
                    std::uint32_t* written);
