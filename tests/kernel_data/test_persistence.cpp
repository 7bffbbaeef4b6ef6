// Archives: exact round trips of every entity kind, type checks, and clean
// failure on truncated or corrupt data.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "fixtures.h"

namespace {

// Saves through ReSaveObject, the counterpart of the ReLoadObject calls in these tests, so the
// bytes include the type code needed to recreate the object.
std::vector<std::uint8_t> SaveBytes(const ReObject& obj)
{
    ReArchiveWriter ar;
    ReSaveObject(ar, obj);
    return ar.Buffer();
}

TEST(Persistence, EveryEntityRoundTripsExactly)
{
    for (auto& sample : kd::MakeSampleEntities()) {
        SCOPED_TRACE(sample.name);
        std::vector<std::uint8_t> bytes = SaveBytes(*sample.object);
        ReArchiveReader in(bytes);
        std::unique_ptr<ReObject> back(ReLoadObject(in));
        ASSERT_TRUE(back) << "load failed";
        EXPECT_TRUE(in.Ok());
        // The loader must use up exactly what was written; leftover bytes would mean that saving
        // and loading disagree about the layout.
        EXPECT_TRUE(in.AtEnd());
        EXPECT_EQ(back->GetObjectType(), sample.object->GetObjectType());
        // Saving what was loaded gives the same bytes: nothing lost or changed.
        EXPECT_EQ(SaveBytes(*back), bytes);
        // A deep copy saves the same bytes too.
        std::unique_ptr<ReObject> copy(sample.object->Clone());
        EXPECT_EQ(SaveBytes(*copy), bytes);
        // The check is optional and looks at values directly, which catches a field that is never
        // saved and so cannot show up in a comparison of bytes.
        if (sample.check)
            sample.check(*back);
    }
}

TEST(Persistence, TruncatedArchivesFailCleanly)
{
    for (auto& sample : kd::MakeSampleEntities()) {
        SCOPED_TRACE(sample.name);
        std::vector<std::uint8_t> bytes = SaveBytes(*sample.object);
        // Tries each length from 0 to one byte short of the whole. The full length is left out
        // because it would load.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            ReArchiveReader in(bytes.data(), n);
            std::unique_ptr<ReObject> back(ReLoadObject(in));
            EXPECT_FALSE(back) << "loaded from " << n << " of " << bytes.size() << " bytes";
            // Failure has to show in both places, as a null result and in the reader's own state.
            EXPECT_FALSE(in.Ok());
        }
    }
}

TEST(Persistence, CorruptBytesNeverCrash)
{
    // Flip each byte in turn: loading may succeed or fail, but must stay in
    // bounds (checked under the address sanitizer) and never allocate wildly.
    for (auto& sample : kd::MakeSampleEntities()) {
        SCOPED_TRACE(sample.name);
        std::vector<std::uint8_t> bytes = SaveBytes(*sample.object);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Starts again from the good bytes each time, so only one byte is wrong in any
            // attempt.
            std::vector<std::uint8_t> bad = bytes;
            // XOR with a non-zero value always changes the byte: 0x00 becomes 0xA5 and 0xFF
            // becomes 0x5A.
            bad[i] ^= 0xA5;
            ReArchiveReader in(bad);
            std::unique_ptr<ReObject> back(ReLoadObject(in));
            // A changed byte may still be a valid value, so loading is allowed to succeed, but
            // then the reader must not report an error.
            if (back) {
                EXPECT_TRUE(in.Ok());
            }
        }
    }
}

TEST(Persistence, RandomMutationsNeverCrash)
{
    // Several bytes changed at once, including counts and lengths, from a
    // fixed seed so a failure can be replayed.
    std::mt19937 rng(20261213);
    // The generator runs on from one sample to the next, so replaying a failure means going
    // through the samples and rounds in the same order from the start.
    for (auto& sample : kd::MakeSampleEntities()) {
        SCOPED_TRACE(sample.name);
        const std::vector<std::uint8_t> bytes = SaveBytes(*sample.object);
        for (int round = 0; round < 200; ++round) {
            std::vector<std::uint8_t> bad = bytes;
            // Gives 1 to 4 changes. Two may hit the same byte, or write the value already there,
            // which does no harm because the checks accept a successful load.
            const int changes = 1 + static_cast<int>(rng() % 4);
            for (int c = 0; c < changes; ++c)
                bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
            ReArchiveReader in(bad);
            std::unique_ptr<ReObject> back(ReLoadObject(in));
            if (back) {
                EXPECT_TRUE(in.Ok());
                // Whatever loaded must save again.
                EXPECT_FALSE(SaveBytes(*back).empty());
            }
        }
    }
}

TEST(Persistence, UnknownTypeAndNewerVersionRefused)
{
    ReArchiveWriter ar;
    // Builds an object frame by hand: a type code the factory does not know, then a well-formed
    // block. Only the code can be the reason for refusal.
    ar.Write<std::uint32_t>(0x7777);
    std::size_t mark = ar.BeginBlock();
    ar.Write<std::uint32_t>(0);
    ar.EndBlock(mark);
    ReArchiveReader unknown(ar.Buffer());
    EXPECT_EQ(ReLoadObject(unknown), nullptr);
    EXPECT_FALSE(unknown.Ok());

    // An entity whose class version is newer than this build knows.
    ReAuxAxis axis(RePoint<double>(0, 0, 0), RePoint<double>(1, 0, 0));
    std::vector<std::uint8_t> bytes = SaveBytes(axis);
    // type (4) + block length (8) + flag word (4) -> entity version word.
    bytes[16] = 0xFF;
    // The byte was overwritten in place, so the type and length are still right and the refusal
    // must come from the version.
    ReArchiveReader newer(bytes);
    EXPECT_EQ(ReLoadObject(newer), nullptr);
}

TEST(Persistence, HugeCountsAreRejectedBeforeAllocating)
{
    ReArchiveWriter ar;
    // A count with no elements behind it. As doubles it would need 2^60 * 8 = 2^63 bytes, so
    // ReadVector must compare the count with the remaining data before it resizes.
    ar.Write<std::uint64_t>(1ull << 60);
    ReArchiveReader in(ar.Buffer());
    std::vector<double> v;
    EXPECT_FALSE(in.ReadVector(v));
    EXPECT_TRUE(v.empty());
}

TEST(Persistence, FilesRoundTripAndMissingFileFails)
{
    ReArchiveWriter ar;
    // The name has a character outside ASCII, so a string written as plain narrow text would not
    // come back equal.
    ar.WriteString(std::wstring(L"n\u00e4me"));
    const std::string path = testing::TempDir() + "kernel_data_archive.bin";
    ASSERT_TRUE(ar.SaveToFile(path));
    ReArchiveReader in = ReArchiveReader::FromFile(path);
    std::wstring s;
    EXPECT_TRUE(in.ReadString(s));
    EXPECT_EQ(s, L"n\u00e4me");
    std::remove(path.c_str());
    // A missing file gives a reader that is not Ok, so callers must test Ok after FromFile.
    EXPECT_FALSE(ReArchiveReader::FromFile(path).Ok());
}

TEST(ObjectKinds, IsKindOfFollowsTheHierarchy)
{
    struct Case {
        const char* name;
        std::unique_ptr<ReObject> obj;
        // The object's own type must come first, because the loop below compares GetObjectType
        // with the front of this list.
        std::vector<ObjectType> yes;
        std::vector<ObjectType> no;
    };
    std::vector<Case> cases;
    cases.push_back({"object", std::make_unique<ReObject>(), {OT_OBJECT}, {OT_ENTITY, OT_POINT}});
    cases.push_back({"entity", std::make_unique<ReEntity>(), {OT_ENTITY, OT_OBJECT}, {OT_BCURVE, OT_MODEL}});
    cases.push_back({"point", std::make_unique<RePoint<double>>(), {OT_POINT, OT_OBJECT}, {OT_ENTITY}});
    // A line and a segment are siblings under the curve type: each is a kind of OT_BCURVE, but
    // neither is a kind of the other.
    cases.push_back({"line", std::make_unique<ReLine>(), {OT_LINE, OT_BCURVE, OT_ENTITY, OT_OBJECT}, {OT_LINESEG}});
    cases.push_back({"segment", std::make_unique<ReLineSeg>(), {OT_LINESEG, OT_BCURVE, OT_ENTITY}, {OT_LINE}});
    cases.push_back({"curve", std::make_unique<ReBCurve>(), {OT_BCURVE, OT_ENTITY, OT_OBJECT}, {OT_LINE}});
    cases.push_back({"arc", std::make_unique<ReCircleArc>(), {OT_CIRCLEARC, OT_BCURVE}, {OT_ELLIPSEARC}});
    cases.push_back({"2d curve", std::make_unique<ReBCurve2D>(), {OT_BCURVE2, OT_BCURVE, OT_ENTITY}, {OT_SCANLINE}});
    cases.push_back({"scan line", std::make_unique<ReScanLine>(), {OT_SCANLINE, OT_ENTITY}, {OT_BCURVE}});
    cases.push_back({"axis", std::make_unique<ReAuxAxis>(), {OT_AUXAXIS, OT_ENTITY}, {OT_AUXPLANE}});
    // The object is held by a unique pointer and has to be moved, while the type lists are copied.
    for (auto& extra : kd::MoreKindCases())
        cases.push_back({extra.name, std::move(extra.obj), extra.yes, extra.no});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.obj->GetObjectType(), c.yes.front());
        for (ObjectType t : c.yes)
            EXPECT_TRUE(c.obj->IsKindOf(t)) << std::hex << t;
        for (ObjectType t : c.no)
            EXPECT_FALSE(c.obj->IsKindOf(t)) << std::hex << t;
        // The factory builds the same class from the code.
        std::unique_ptr<ReObject> made(ReObjectFactory::Create(c.obj->GetObjectType()));
        // Stops here on null, since the next line dereferences the result.
        ASSERT_TRUE(made);
        EXPECT_EQ(made->GetObjectType(), c.obj->GetObjectType());
    }
}

}  // namespace

namespace {

TEST(Persistence, DeepNestingIsRefused)
{
    // Models inside models, deeper than any real file: refused, not a stack overflow.
    auto inner = std::make_unique<ReModel>();
    // Each round hands the current model to a new outer one, which then becomes the current model.
    // After 40 rounds there are 41 models, and deleting the outermost deletes them all.
    for (int i = 0; i < 40; ++i) {
        auto outer = std::make_unique<ReModel>();
        outer->AddEntity(inner.release());
        inner = std::move(outer);
    }
    ReArchiveWriter ar;
    ReSaveObject(ar, *inner);
    ReArchiveReader in(ar.Buffer());
    // The archive is complete and well formed, so depth is the only reason to refuse it.
    EXPECT_EQ(ReLoadObject(in), nullptr);
    EXPECT_FALSE(in.Ok());
}

}  // namespace
