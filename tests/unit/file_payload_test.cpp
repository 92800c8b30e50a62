// LoadFilePayload against a file whose every answer the test chooses.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "plovarik.h"

namespace {

struct Loaded {
	int status;
	std::string payload;
};

Loaded Load(const char* name = "input")
{
	TransmitBuffer buffer = {nullptr, 0, false};
	int status = LoadFilePayload(name, &buffer);
	Loaded loaded = {status,
	                 std::string(buffer.bytes == nullptr ? "" : buffer.bytes, buffer.length)};
	if (buffer.bytes != nullptr)
		ReleasePayload(buffer);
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

struct PathCase {
	const char* what;
	void (*arrange)(FakePlatform&);
	int status;
	std::string payload;
};

TEST(FilePayloadLogic, EveryPathAfterAnOpenClosesTheFileOnce)
{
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
	        {"return code above 255", [](FakePlatform& f) { f.queryRc = 256; }, 255, ""},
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
	for (int i = 0; Fake().content.size() < 200000; ++i)
		Fake().content += std::to_string(i) + ",";
	Loaded loaded = Load();
	EXPECT_EQ(loaded.status, 0);
	EXPECT_TRUE(loaded.payload == Fake().content) << loaded.payload.size() << " bytes";
	EXPECT_EQ(Fake().closes, 1);
}

// Large enough to be sent from a view of the file.
std::string LargeContent()
{
	std::string content;
	for (int i = 0; content.size() < 300000; ++i)
		content += std::to_string(i) + ";";
	return content;
}

TEST(FilePayloadLogic, LargeFileIsSentFromAViewAndUnmapped)
{
	ResetFake();
	Fake().content = LargeContent();
	Fake().reportedSize = static_cast<std::uint32_t>(Fake().content.size());
	TransmitBuffer buffer = {nullptr, 0, false};
	EXPECT_EQ(LoadFilePayload("input", &buffer), 0);
	EXPECT_TRUE(buffer.mapped);
	EXPECT_EQ(Fake().maps, 1);
	EXPECT_EQ(Fake().reads, 0);
	EXPECT_EQ(Fake().closes, 1);
	EXPECT_EQ(TransmitPayload(5, buffer), 0);
	EXPECT_TRUE(Fake().written == Fake().content);
	EXPECT_EQ(Fake().mappingsHeld, 0);
	EXPECT_EQ(Fake().blocksHeld, 0);
}

TEST(FilePayloadLogic, FileThatCannotBeMappedIsRead)
{
	const PathCase cases[] = {
	        {"read whole", [](FakePlatform&) {}, 0, LargeContent()},
	        {"read fails", [](FakePlatform& f) { f.readRc = 5; }, 5, ""},
	};
	for (const PathCase& c : cases) {
		SCOPED_TRACE(c.what);
		ResetFake();
		Fake().content = LargeContent();
		Fake().reportedSize = static_cast<std::uint32_t>(Fake().content.size());
		Fake().mapRc = 38; // ENOSYS
		c.arrange(Fake());
		Loaded loaded = Load();
		EXPECT_EQ(loaded.status, c.status);
		EXPECT_TRUE(loaded.payload == c.payload);
		EXPECT_EQ(Fake().maps, 1);
		EXPECT_EQ(Fake().reads, 1);
		EXPECT_EQ(Fake().closes, 1);
		EXPECT_EQ(Fake().mappingsHeld, 0);
		EXPECT_EQ(Fake().blocksHeld, 0);
	}
}

TEST(FilePayloadLogic, SmallFileIsReadNotMapped)
{
	ResetFake();
	Fake().content = "small";
	Fake().reportedSize = 5;
	EXPECT_EQ(Load().payload, "small");
	EXPECT_EQ(Fake().maps, 0);
	EXPECT_EQ(Fake().reads, 1);
}

} // namespace
