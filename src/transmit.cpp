// Delivery of the payload: one write to the destination, then the verdict.
#include <cstdio>

#include "plovarik.h"

int TransmitPayload(DestinationHandle destination, TransmitBuffer payload)
{
	std::uint32_t written = 0;
	ReturnCode rc = DosWrite(destination, payload.bytes, payload.length, &written);
	DosFreeMem(payload.bytes);
	if (rc == 0 && written == payload.length)
		return kStatusSuccess;

	std::fprintf(stderr, kTransmissionErrorFormat, static_cast<unsigned long>(rc),
	             static_cast<unsigned long>(payload.length),
	             static_cast<unsigned long>(written));
	// A short write with no error code has still lost data.
	if (rc == 0)
		return kStatusShortWrite;
	return StatusFromReturnCode(rc);
}
