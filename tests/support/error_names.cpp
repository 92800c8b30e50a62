// Prints each error number of the system it is built for with its name, one
// "NUMBER NAME" a line: how a test that compares what plovarik printed with
// a text written for another architecture's numbers reads a status by its
// name. MIPS, for one, numbers most errors otherwise than x86 and ARM.
#include <cstdio>
#include <cstring>

namespace {

// Above every error number Linux gives on any architecture (MIPS's reach
// 1133).
constexpr int kLastErrorNumber = 4095;

} // namespace

int main()
{
	for (int number = 1; number <= kLastErrorNumber; ++number) {
		const char* name = strerrorname_np(number);
		if (name != nullptr)
			std::printf("%d %s\n", number, name);
	}
	return 0;
}
