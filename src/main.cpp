// The process entry: the flow's status becomes the exit code.
#include "plovarik.h"

int main(int argc, char** argv)
{
	unsigned count = 0;
	char** args = nullptr;
	ProgramArguments(argc, argv, &count, &args);
	return RunPlovarik(count, args);
}
