// LoadFilePayload against a file whose every answer the test chooses.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "pattern.h"
#include "plovarik.h"

namespace {

// Drives LoadFilePayload against a fake platform and checks the status, the bytes loaded, and how
// often the file was opened and closed. A test resets the fake, sets the answers it should give,
// then calls Load, which copies the payload out and frees the block. That order matters because
// the fake is shared state that carries over between cases. A blocksHeld of zero after Load
// therefore means the loader kept no block besides the one it handed back.
struct Loaded {
	int status;
	std::string payload;
};

Loaded Load(const char* name = "input")
{
	// Starts out null and zero, so a load that fails without touching the buffer reads back as an
	// empty payload.
	TransmitBuffer buffer = {nullptr, 0};
	int status = LoadFilePayload(name, &buffer);
	// The bytes are copied before the block is freed below. A null block is swapped for an empty
	// literal, which is valid only because its length is then zero.
	Loaded loaded = {status,
	                 std::string(buffer.bytes == nullptr ? "" : buffer.bytes, buffer.length)};
	DosFreeMem(buffer.bytes);
	return loaded;
}

TEST(FilePayloadLogic, FileThatShrankSendsOnlyWhatWasRead)
{
	ResetFake();
	Fake().reportedSize = 100;
	Fake().content = "only forty bytes are left of this file..";
	Loaded shrunk = Load();
	EXPECT_EQ(shrunk.status, 0);
	EXPECT_EQ(shrunk.payload, Fake().content);

	// Content stays empty here, so the first read delivers nothing although 100 bytes were
	// promised; that is a success with an empty payload, not an error.
	ResetFake();
	Fake().reportedSize = 100;
	Loaded emptied = Load();
	EXPECT_EQ(emptied.status, 0);
	EXPECT_EQ(emptied.payload, "");
}

TEST(FilePayloadLogic, FileThatGrewSendsTheSizeQueried)
{
	ResetFake();
	Fake().reportedSize = 5;
	Fake().content = "12345 and more written since";
	EXPECT_EQ(Load().payload, "12345");
}

// One row of the tables below: arrange runs after the reset and sets the fake's answers. It is a
// plain function pointer, so the lambdas in the tables cannot capture anything.
struct PathCase {
	const char* what;
	void (*arrange)(FakePlatform&);
	int status;
	std::string payload;
};

TEST(FilePayloadLogic, EveryPathAfterAnOpenClosesTheFileOnce)
{
	// A failing row expects the injected code back as the status, with no payload. The exception
	// is 256, whose low eight bits are zero: as a POSIX exit status it would read as success,
	// hence 255 there.
	const PathCase cases[] = {
	        {"content read", [](FakePlatform& f) { f.reportedSize = 3, f.content = "abc"; }, 0,
	         "abc"},
	        {"empty file", [](FakePlatform&) {}, 0, ""},
	        {"size query fails", [](FakePlatform& f) { f.queryRc = 5; }, 5, ""},
	        {"read fails", [](FakePlatform& f) { f.reportedSize = 3, f.readRc = 6; }, 6, ""},
	        {"stream read", [](FakePlatform& f) { f.isStream = true, f.content = "piped"; }, 0,
	         "piped"},
	        {"empty stream", [](FakePlatform& f) { f.isStream = true; }, 0, ""},
	        {"stream read fails", [](FakePlatform& f) { f.isStream = true, f.readRc = 7; }, 7,
	         ""},
	        {"return code above 255", [](FakePlatform& f) { f.queryRc = 256; },
	         StatusOnEachSystem(255, 256), ""},
	};
	for (const PathCase& c : cases) {
		SCOPED_TRACE(c.what);
		ResetFake();
		c.arrange(Fake());
		Loaded loaded = Load("name");
		EXPECT_EQ(loaded.status, c.status);
		EXPECT_EQ(loaded.payload, c.payload);
		EXPECT_EQ(Fake().openedName, "name");
		EXPECT_EQ(Fake().opens, 1);
		EXPECT_EQ(Fake().closes, 1);
		EXPECT_EQ(Fake().blocksHeld, 0);
	}
}

TEST(FilePayloadLogic, AllocationFailureClosesTheFileAndKeepsNothing)
{
	// The file's block; a stream's first block; the block a stream grows into.
	const PathCase cases[] = {
	        {"file", [](FakePlatform& f) { f.reportedSize = 3, f.allocationsLeft = 0; }, 3, ""},
	        {"stream", [](FakePlatform& f) { f.isStream = true, f.allocationsLeft = 0; }, 3,
	         ""},
	        {"growing stream",
	         [](FakePlatform& f) {
		         // The single allocation goes to the first block of 65536 bytes. The 100000 bytes
		         // need a larger one, which is refused, and what was already read must not come
		         // back as a payload.
		         f.isStream = true, f.allocationsLeft = 1;
		         f.content.assign(100000, 's');
	         },
	         3, ""},
	};
	for (const PathCase& c : cases) {
		SCOPED_TRACE(c.what);
		ResetFake();
		c.arrange(Fake());
		Loaded loaded = Load();
		EXPECT_EQ(loaded.status, c.status);
		EXPECT_EQ(loaded.payload, c.payload);
		EXPECT_EQ(Fake().closes, 1);
		EXPECT_EQ(Fake().blocksHeld, 0);
	}
}

TEST(FilePayloadLogic, FailingCloseChangesNothing)
{
	// The content was read whole before the close: what the close says
	// afterwards cannot make it wrong.
	ResetFake();
	Fake().reportedSize = 4;
	Fake().content = "data";
	Fake().closeRc = 5;
	Loaded loaded = Load();
	EXPECT_EQ(loaded.status, 0);
	EXPECT_EQ(loaded.payload, "data");
	EXPECT_EQ(Fake().closes, 1);
}

TEST(FilePayloadLogic, FailedOpenHasNothingToClose)
{
	ResetFake();
	Fake().openRc = 2;
	EXPECT_EQ(Load().status, 2);
	EXPECT_EQ(Fake().closes, 0);
	EXPECT_EQ(Fake().reads, 0);
}

TEST(FilePayloadLogic, StreamLongerThanTheFirstBlockArrivesWhole)
{
	// The first block holds 64 KiB; this needs two doublings.
	ResetFake();
	Fake().isStream = true;
	// The running numbers keep the content from repeating, so a block lost, doubled or moved while
	// growing shows up in the comparison.
	for (int i = 0; Fake().content.size() < 200000; ++i)
		Fake().content += std::to_string(i) + ",";
	Loaded loaded = Load();
	EXPECT_EQ(loaded.status, 0);
	EXPECT_TRUE(loaded.payload == Fake().content) << loaded.payload.size() << " bytes";
	EXPECT_EQ(Fake().closes, 1);
}

TEST(FilePayloadLogic, StreamGrowsBySmallerStepsWhereDoublingCannotBeHad)
{
	// The block doubles to 4 MiB; 8 MiB cannot be had, so it grows by
	// 2 MiB to 6, then by 1.5 MiB to 7.5, the largest block there is. Where
	// only one byte more than the first block (64 KiB) can be had, the
	// step halves down to that byte.
	constexpr std::uint32_t kMiB = 1U << 20;
	constexpr std::uint32_t kFirstBlock = 64 * 1024;
	struct GrowthCase {
		const char* what;
		std::size_t size;
		std::uint32_t largestBlock;
		int status;
	};
	// From 6 MiB, steps of 6 and 3 MiB would pass the 7.5 MiB limit, and 1.5 MiB just reaches it.
	// A stream that ends exactly at the limit must still succeed, so a full block that cannot grow
	// is no error until another byte comes.
	const GrowthCase cases[] = {
	        {"fits after smaller steps", 6 * kMiB + 1234, 7 * kMiB + kMiB / 2, 0},
	        {"fills the largest block exactly", 7 * kMiB + kMiB / 2, 7 * kMiB + kMiB / 2, 0},
	        {"one byte more than the largest block", 7 * kMiB + kMiB / 2 + 1,
	         7 * kMiB + kMiB / 2, 3},
	        {"a growth of one byte", kFirstBlock + 1, kFirstBlock + 1, 0},
	        {"one byte more than that", kFirstBlock + 2, kFirstBlock + 1, 3},
	};
	for (const GrowthCase& c : cases) {
		SCOPED_TRACE(c.what);
		ResetFake();
		Fake().isStream = true;
		Fake().largestBlock = c.largestBlock;
		Fake().content = PatternBytes(c.size);
		Loaded loaded = Load();
		EXPECT_EQ(loaded.status, c.status);
		// On failure the payload must be empty, even though megabytes may have been read by then.
		EXPECT_TRUE(loaded.payload == (c.status == 0 ? Fake().content : ""));
		EXPECT_EQ(Fake().closes, 1);
		EXPECT_EQ(Fake().blocksHeld, 0);
	}
}

TEST(FilePayloadLogic, MessageThatDoesNotFitTheRoomLeftWaitsForALargerBlock)
{
	struct MessageCase {
		const char* what;
		std::vector<std::size_t> sizes;
		std::uint32_t largestBlock;
		int status;
	};
	// After 40000 bytes the first block has 25536 left, too few for the second message. Doubled to
	// 131072 it has 51072 left after 80000, too few for the 70000. In the last row the 1000 bytes
	// already received are dropped with the failure.
	const MessageCase cases[] = {
	        {"messages around the first block's size", {40000, 40000, 70000, 1}, UINT32_MAX, 0},
	        {"one message larger than the first block", {300000}, UINT32_MAX, 0},
	        {"a message larger than the largest block", {1000, 200000}, 150000, 3},
	};
	for (const MessageCase& c : cases) {
		SCOPED_TRACE(c.what);
		ResetFake();
		Fake().isStream = true;
		Fake().largestBlock = c.largestBlock;
		std::string whole;
		for (std::size_t i = 0; i < c.sizes.size(); ++i) {
			// Each message is filled with its own letter, so a message cut short, lost or out of
			// order changes the joined text.
			Fake().messages.emplace_back(c.sizes[i], static_cast<char>('a' + i));
			whole += Fake().messages.back();
		}
		Loaded loaded = Load();
		EXPECT_EQ(loaded.status, c.status);
		EXPECT_TRUE(loaded.payload == (c.status == 0 ? whole : ""));
		EXPECT_EQ(Fake().closes, 1);
		EXPECT_EQ(Fake().blocksHeld, 0);
	}
}

} // namespace
