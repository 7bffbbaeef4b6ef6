// The part's model-stream handlers, bound through the part's reader object
// (no host document: nothing to bind features to, so the entities stay as
// read).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "addin/ioModelStreamPart.h"
#include "addin/ioPartFileReadWrite.h"
#include "features/CKestoraREFeatureManager.h"
#include "tests/support/ModelStreamFixtures.h"

namespace {

ULONGLONG StreamSize(IStream* stream)
{
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    return stat.cbSize.QuadPart;
}

TEST(ModelStreamHandlers, SaveLoadAndRefusal)
{
    FakeConfigs cfg;
    CTalvexModel part;
    BuildModel(part, cfg);
    CKestoraREFeatureManager features;
    features.SetMeshNameCounter(7);
    features.SetMarkedSubMeshNameCounter(3);

    ioStreamBytes bytes;
    {
        ioPartFileReadWrite_c io;
        io.SetDocument(&part, &features, nullptr);
        ASSERT_EQ(ioFileWriteModelStream(io, bytes), 1);
    }
    IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    ASSERT_NE(stream, nullptr);
    const ULONGLONG saved = StreamSize(stream);
    EXPECT_GT(saved, 1000u);

    // Reopened into a part holding something else: replaced, counters back.
    CTalvexModel reopened;
    KeepSomething(reopened);
    CKestoraREFeatureManager otherFeatures;
    {
        ioPartFileReadWrite_c io;
        io.SetDocument(&reopened, &otherFeatures, nullptr);
        ASSERT_EQ(ioFileLoadModelFromStream(io, stream), 1);
    }
    EXPECT_EQ(Names(reopened), Names(part));
    EXPECT_EQ(otherFeatures.GetMeshNameCounter(), 7);
    EXPECT_EQ(otherFeatures.GetMarkedSubMeshNameCounter(), 3);

    // A stream cut short is refused: the model and the stream stay.
    ULARGE_INTEGER cut{};
    cut.QuadPart = saved - 10;
    stream->SetSize(cut);
    {
        ioPartFileReadWrite_c io;
        io.SetDocument(&reopened, &otherFeatures, nullptr);
        EXPECT_EQ(ioFileLoadModelFromStream(io, stream), 0);
    }
    EXPECT_EQ(Names(reopened), Names(part));
    EXPECT_EQ(StreamSize(stream), saved - 10);

    // Handed out in pieces: the same bytes.
    {
        ioPartFileReadWrite_c io;
        io.SetDocument(&part, &features, nullptr);
        std::vector<std::uint8_t> pieces;
        ioStreamSink sink;
        sink.begin = [&](std::uint64_t size) { return size == bytes.size(); };
        sink.write = [&](const std::uint8_t* data, std::size_t size) {
            pieces.insert(pieces.end(), data, data + size);
            return true;
        };
        ASSERT_EQ(ioFileWriteModelStream(io, sink), 1);
        EXPECT_TRUE(std::equal(pieces.begin(), pieces.end(), bytes.begin(), bytes.end()));
    }

    // An empty model writes no bytes; an empty stream then loads nothing.
    CTalvexModel empty;
    {
        ioPartFileReadWrite_c io;
        io.SetDocument(&empty, &features, nullptr);
        EXPECT_EQ(ioFileWriteModelStream(io, bytes), 1);
        EXPECT_TRUE(bytes.empty());
        ioStreamSink sink;
        std::uint64_t announced = 1;
        sink.begin = [&](std::uint64_t size) {
            announced = size;
            return true;
        };
        sink.write = [](const std::uint8_t*, std::size_t) {
            ADD_FAILURE() << "an empty model wrote a piece";
            return true;
        };
        EXPECT_EQ(ioFileWriteModelStream(io, sink), 1);
        EXPECT_EQ(announced, 0u);
        ULARGE_INTEGER zero{};
        stream->SetSize(zero);
        io.SetDocument(&reopened, &otherFeatures, nullptr);
        EXPECT_EQ(ioFileLoadModelFromStream(io, stream), 0);
    }
    EXPECT_EQ(Names(reopened), Names(part));
    stream->Release();
}

} // namespace
