// The caller's own handles by their POSIX names.
#include "platform/inherited_names.h"

#include <cstring>

bool InheritedHandleNamed(const char* name, std::uint64_t* number)
{
	constexpr char kStandardInput[] = "/dev/stdin";
	constexpr char kDescriptors[] = "/dev/fd/";
	constexpr std::uint64_t kDecimalBase = 10;
	if (std::strcmp(name, kStandardInput) == 0) {
		*number = 0;
		return true;
	}
	// Less one for the array's closing zero, so only the prefix must match.
	if (std::strncmp(name, kDescriptors, sizeof kDescriptors - 1) != 0)
		return false;
	const char* digits = name + sizeof kDescriptors - 1;
	// With no digits the loop never runs and kNamesNoHandle stands.
	std::uint64_t value = *digits == '\0' ? kNamesNoHandle : 0;
	for (; *digits != '\0'; ++digits) {
		if (*digits < '0' || *digits > '9')
			return false;
		// Past UINT32_MAX the value stops growing, at most 42949672959, so it cannot wrap; the
		// scan goes on, as a later non-digit still returns false.
		if (value <= UINT32_MAX)
			value = value * kDecimalBase + static_cast<std::uint64_t>(*digits - '0');
	}
	*number = value > UINT32_MAX ? kNamesNoHandle : value;
	return true;
}
