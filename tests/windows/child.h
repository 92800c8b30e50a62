// Runs the built plovarik.exe as a Windows caller does: CreateProcess with
// the handles to pass on made inheritable and their values on the command
// line, standard output and standard error captured.
#pragma once

#include <string>
#include <utility>
#include <windows.h>

struct Outcome {
	std::string out;
	std::string err;
	DWORD status = 0xDEADBEEF; // the exit code
	bool timedOut = false;
	// The values of the standard handles it was given, which it inherits.
	HANDLE standardHandles[3] = {};
};

// One of the child's standard handles put in place before it starts: a
// duplicate of handle at the value of the one it inherited, without the
// inheritance flag that every inherited handle keeps (a console's standard
// handles have none); or, for INVALID_HANDLE_VALUE, that value itself given
// as the standard handle, as a caller that has none to give does.
struct StandardHandleInPlace {
	DWORD which; // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
	HANDLE handle;
};

// Runs plovarik.exe with the raw command line "<program> " + arguments, with
// every inheritable handle of this process inherited and standard input
// from input (NUL when null), and one standard handle put in place where
// replaced says. A child that runs past 60 s is killed with its job.
Outcome RunPlovarik(const std::wstring& arguments, HANDLE input = nullptr,
                    const StandardHandleInPlace* replaced = nullptr);

// A handle's value as the decimal text a caller passes.
std::wstring HandleArgument(HANDLE handle);

// A pipe whose write end the child inherits, and a thread of this process
// that reads it to its end, so that the child never waits for room.
class DrainedPipe {
      public:
	DrainedPipe();
	DrainedPipe(const DrainedPipe&) = delete;
	DrainedPipe& operator=(const DrainedPipe&) = delete;
	~DrainedPipe();
	HANDLE writeEnd() const
	{
		return write_;
	}
	// Closes this process's write end and returns all that arrived.
	std::string Collect();

      private:
	HANDLE read_ = nullptr;
	HANDLE write_ = nullptr;
	HANDLE reader_ = nullptr;
	std::string received_;
	std::pair<HANDLE, std::string*> job_;
};

// Everything a handle delivers until its end (or a broken pipe).
std::string ReadAll(HANDLE handle);
// A thread that reads job->first to its end into *job->second; wait for it.
HANDLE ReadInBackground(std::pair<HANDLE, std::string*>* job);

// A scratch directory of its own, removed with what is in it.
class ScratchDir {
      public:
	ScratchDir();
	ScratchDir(const ScratchDir&) = delete;
	ScratchDir& operator=(const ScratchDir&) = delete;
	~ScratchDir();
	std::string path(const std::string& name) const
	{
		return root_ + "\\" + name;
	}

      private:
	std::string root_;
};

void WriteWholeFile(const std::string& path, const std::string& content);
std::string ReadWholeFile(const std::string& path);
std::wstring Widen(const std::string& text);
