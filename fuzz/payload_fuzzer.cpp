// Fuzzes BuildCommandLinePayload against the plain definition of the line:
// the words joined by blanks, then CR LF, length T + 1, and a terminating
// zero as the block's last byte. AddressSanitizer catches any byte written
// beyond the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plovarik.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	// The input is the words, each ended by a NUL, as the argument vector
	// holds them; there is always at least one.
	std::vector<std::string> words(1);
	for (std::size_t i = 0; i < size; ++i) {
		if (data[i] == '\0')
			words.emplace_back();
		else
			words.back() += static_cast<char>(data[i]);
	}

	std::vector<std::string> arguments = {"plovarik", "5"};
	arguments.insert(arguments.end(), words.begin(), words.end());
	const std::vector<std::string> before = arguments;
	std::vector<char*> argv;
	for (std::string& argument : arguments)
		argv.push_back(argument.data());
	argv.push_back(nullptr);

	std::string expected;
	std::size_t t = 0;
	for (const std::string& word : words) {
		expected += word + ' ';
		t += word.size() + 1;
	}
	expected.back() = '\r';
	expected += '\n';

	TransmitBuffer payload = {nullptr, 0};
	if (BuildCommandLinePayload(static_cast<unsigned>(argv.size() - 1), argv.data(),
	                            &payload) != kStatusSuccess)
		std::abort();
	if (payload.length != t + 1 || payload.length != expected.size() ||
	    std::memcmp(payload.bytes, expected.data(), expected.size()) != 0 ||
	    payload.bytes[payload.length] != '\0')
		std::abort();
	// The words themselves are only read.
	for (std::size_t i = 0; i < arguments.size(); ++i)
		if (std::strcmp(argv[i], before[i].c_str()) != 0)
			std::abort();
	DosFreeMem(payload.bytes);
	return 0;
}
