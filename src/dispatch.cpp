// The flow from the argument vector to the exit status: check the
// arguments, have the payload built, have it sent.
#include <cstdio>

#include "plovarik.h"

namespace {
constexpr DestinationHandle kDecimalBase = 10;
} // namespace

DestinationHandle ConvertHandle(const char* text)
{
	const char* next = text;
	while (*next == ' ' || (*next >= '\t' && *next <= '\r'))
		++next;
	bool negative = *next == '-';
	if (*next == '-' || *next == '+')
		++next;
	DestinationHandle value = 0;
	for (; *next >= '0' && *next <= '9'; ++next)
		value = value * kDecimalBase + static_cast<DestinationHandle>(*next - '0');
	return negative ? 0U - value : value;
}

int RunPlovarik(unsigned count, char* const* args)
{
	PrepareProcess();

	if (count < 3) {
		std::fprintf(stdout, kBannerFormat, kProgramName, kVersionMajor, kVersionMinor,
		             kVersionRevision, kAuthor);
		std::fputs(kUsageText, stdout);
		return kStatusUsage;
	}

	DestinationHandle destination = ConvertHandle(args[1]);
	if (destination == 0) {
		std::fprintf(stdout, kInvalidHandleFormat, args[1]);
		return kStatusInvalidHandle;
	}

	// Only the first character selects file mode: x@y is an ordinary word,
	// and a bare "@" names the empty file name.
	TransmitBuffer payload = {};
	int status = args[2][0] == '@' ? LoadFilePayload(args[2] + 1, &payload)
	                               : BuildCommandLinePayload(count, args, &payload);
	if (status != kStatusSuccess || payload.length == 0)
		return status;
	return TransmitPayload(destination, payload);
}
