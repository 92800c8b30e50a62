// The process entry: the flow's status becomes the exit code.
#include "plovarik.h"

int main(int argc, char** argv)
{
	return RunPlovarik(static_cast<unsigned>(argc), argv);
}
