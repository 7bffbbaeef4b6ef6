// The part's model stream: exact round trip of the current layout, reading of
// every older layout from hand-made bytes, and refusal of damaged streams
// without touching the model that was there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/TalvexModel.h"
#include "io/ioModelStream.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReTexture.h"
#include "tests/support/ModelStreamFixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every slot gets its own value, 10 to 15 for the host counts and 20 to 23 for the name counters,
// so a slot that is swapped, shifted or skipped shows up as a wrong number after loading.
ioModelStreamPartInfo_s SomeInfo()
{
    ioModelStreamPartInfo_s info;
    info.bHasStoredConfig = 1;
    info.strStoredConfig = L"Blue";
    for (int i = 0; i < 6; ++i)
        info.nHostFeatureCounts[i] = 10 + i;
    for (int i = 0; i < 4; ++i)
        info.nNameCounters[i] = 20 + i;
    return info;
}

// Writes the whole stream into memory and copies it into a plain byte vector. The tests compare,
// cut and damage streams in this form, and the other overload, which takes a sink, is checked
// against its result.
Bytes Write(const ReModel& model, const ioModelStreamPartInfo_s& info, const ioModelStreamConfigs_s& configs)
{
    ioStreamBytes out;
    ioWriteModelStream(out, model, info, configs);
    return Bytes(out.begin(), out.end());
}

// Fills a model from the fixture, writes it, loads it into an empty model and checks the entities
// there. It then writes the loaded model again, so that fields without an expectation of their own
// are covered by the byte comparison at the end.
TEST(ModelStream, RoundTripRestoresEveryEntityExactly)
{
    FakeConfigs cfg;
    const auto configs = cfg.Resolver();
    CTalvexModel source;
    BuildModel(source, cfg);
    const Bytes first = Write(source.m_Model, SomeInfo(), configs);

    CTalvexModel target;
    ioModelStreamContent_s content;
    // A return of 1 means loaded and 0 means refused. The assertion has to stop the test here,
    // because the lines below index into entities that exist only after a successful load.
    ASSERT_EQ(ioLoadModelStream(first.data(), first.size(), target, content, configs), 1);
    EXPECT_EQ(content.eVersion, IO_STREAM_V1_3);
    EXPECT_TRUE(content.bHasPartInfo && content.bHasHostCounters && content.bHasAllNameCounters);
    EXPECT_EQ(content.partInfo.strStoredConfig, L"Blue");
    EXPECT_EQ(content.partInfo.nHostFeatureCounts[5], 15);
    EXPECT_EQ(content.partInfo.nNameCounters[3], 23);
    EXPECT_EQ(target.m_Model.GetName(), L"Part1");
    EXPECT_EQ(Names(target), Names(source));

    const ReModel& m = target.m_Model;
    ASSERT_EQ(m.GetNumOfPointClouds(), 2);
    ASSERT_EQ(m.GetNumOfMeshes(), 2);
    ASSERT_EQ(m.GetNumOfSubMeshes(), 2);

    const RePointCloud& cloud = *m.GetPointCloud(0);
    ASSERT_EQ(cloud.GetNumOfPoints(), 4);
    EXPECT_FLOAT_EQ(cloud.GetPointAt(2)[0], 3.0f);  // the deleted point is gone
    EXPECT_EQ(cloud.GetPointAt(2).GetColor(), ReColor(30, 20, 30));
    EXPECT_EQ(cloud.GetColor(), ReColor(200, 100, 50));
    ASSERT_EQ(cloud.GetSizeOfConfigsPropertyArray(), 1);  // "Gone" dropped, the unbound pair never written
    EXPECT_EQ(cloud.GetConfigPropertyPair(0).first, &cfg.defaultKey);
    EXPECT_EQ(cloud.GetConfigPropertyPair(0).second.m_strName, L"Steel");
    EXPECT_EQ(m.GetPointCloud(1)->GetNumOfPoints(), 0);

    const ReMesh& mesh = *m.GetMesh(0);
    EXPECT_EQ(mesh.IsShown(), 0);
    ASSERT_EQ(mesh.m_TextureRecords.size(), 3u);
    EXPECT_EQ(mesh.m_TextureRecords[2].m_pPixels, nullptr);
    EXPECT_EQ(mesh.m_TextureRecords[1].m_nHeight, 4);
    // The fixture's pixel bytes follow the pattern 11 + 7 * i, so byte 17 must be 11 + 119 = 130.
    EXPECT_EQ(mesh.m_TextureRecords[0].m_pPixels[17], static_cast<unsigned char>(11 + 7 * 17));
    EXPECT_FLOAT_EQ(mesh.m_TextureRecords[0].m_ViewDir[1], 0.6f);
    EXPECT_TRUE(mesh.TestFlag(RE_FLAG_TEXTURED));
    EXPECT_EQ(*mesh.GetVertexAt(6).GetTexCoord(), *source.m_Model.GetMesh(0)->GetVertexAt(6).GetTexCoord());
    EXPECT_EQ(mesh.GetVertexAt(4).GetTexCoord()->texture, -1);
    EXPECT_TRUE(mesh.m_TextureRecords.size() >= 2 && m.GetMesh(1)->m_TextureRecords.empty());

    const ReSubMesh& a = *m.GetSubMesh(0);
    // The parent is compared by address: the loaded sub-mesh must point at the mesh in the target
    // model, not at the one in the source.
    EXPECT_EQ(a.GetParentMesh(), &mesh);
    EXPECT_EQ(a.GetFaceIDs(), (std::vector<int>{0, 1, 2, 9}));
    EXPECT_EQ(a.m_nMark, 1);
    EXPECT_EQ(a.IsSelected(), 0);
    EXPECT_TRUE(a.TestFlag(0x80));
    EXPECT_EQ(m.GetSubMesh(1)->GetParentMesh(), m.GetMesh(1));

    // One link for each entity: two clouds, two meshes and two sub-meshes.
    ASSERT_EQ(content.links.size(), 6u);
    EXPECT_FALSE(content.links[0].bByName);
    // The identifier holds a zero byte in the middle, so it comes back whole only if it is stored
    // by length and not ended at the first zero.
    EXPECT_EQ(content.links[0].persistID, (std::vector<std::uint8_t>{1, 2, 3, 0, 255}));
    EXPECT_TRUE(content.links[1].persistID.empty());

    // Written again, the stream is byte for byte the first one, once what the
    // reader drops (the selected bit, the vanished configuration) is dropped
    // at the source too.
    source.m_Model.GetSubMesh(0)->SetSelected(0);
    // The reader drops this pair because its configuration cannot be resolved, so the target no
    // longer holds it. Left in the source, it would be written again and the two streams would
    // differ.
    source.m_Model.GetPointCloud(0)->RemoveConfigProperty(&cfg.goneKey);
    const Bytes again = Write(target.m_Model, content.partInfo, configs), expected = Write(source.m_Model, SomeInfo(), configs);
    // Equal sizes are asserted first because the loop below uses one index for both vectors. The
    // loop only reports the offset of the first difference, which is far easier to trace to a
    // field than a dump of two long vectors.
    ASSERT_EQ(again.size(), expected.size());
    for (size_t i = 0; i < again.size(); ++i)
        if (again[i] != expected[i]) {
            ADD_FAILURE() << "first difference at " << i;
            break;
        }
    EXPECT_EQ(Write(target.m_Model, content.partInfo, configs), Write(source.m_Model, SomeInfo(), configs));
}

// The record passes split over threads give what one thread gives: the same
// bytes written, the same model read, and a bad corner in any part found.
TEST(ModelStream, OneThreadAndSeveralAgree)
{
    // The stream written on one thread is the reference. Each thread count must then write the
    // same bytes, read an equal model, and find the one bad corner in a damaged copy.
    FakeConfigs cfg;
    const auto configs = cfg.Resolver();
    CTalvexModel source;
    BuildModel(source, cfg);
    // The fixture already adds two meshes, so this one becomes mesh 2, the index used further down
    // for the boundary edges.
    source.AddEntityIntoModel(MakeGrid(9), L"Larger mesh", L"", 0, 1);
    ioSetModelStreamThreads(1);
    const Bytes serial = Write(source.m_Model, SomeInfo(), configs);

    // The last face before the first "$Mesh End": its first corner.
    Bytes endText;
    // Builds the label as it stands in the stream, two bytes for each character with the low byte
    // first. The leading $ keeps the search from stopping at "$Sub Mesh End".
    for (char c : std::string("$Mesh End"))
        endText.insert(endText.end(), {static_cast<std::uint8_t>(c), 0});
    const auto endAt = std::search(serial.begin(), serial.end(), endText.begin(), endText.end());
    ASSERT_NE(endAt, serial.end());
    Bytes damaged = serial;
    // Steps back from the label text over its 4-byte length and one 36-byte face record (three
    // floats of normal, then six ints), then forward over the 12 bytes of normal. The first corner
    // thus starts 28 bytes before the text.
    const auto corner = static_cast<std::size_t>(endAt - serial.begin()) - 4 - 36 + 12;
    // Read with the low byte first, these four bytes are 2147483647, the largest 32-bit int, which
    // is far beyond the vertices the mesh has.
    std::memcpy(&damaged[corner], "\xff\xff\xff\x7f", 4);

    // What one thread reads, written again (the reader drops a few things).
    Bytes reread;
    {
        CTalvexModel target;
        ioModelStreamContent_s content;
        ASSERT_EQ(ioLoadModelStream(serial.data(), serial.size(), target, content, configs), 1);
        // Loading drops a few things, so a loaded model does not write the bytes of serial again.
        // The models read in the loop are therefore compared with this second stream.
        reread = Write(target.m_Model, SomeInfo(), configs);
    }
    for (int threads : {1, 2, 3, 7}) {
        SCOPED_TRACE(threads);
        ioSetModelStreamThreads(threads);
        EXPECT_EQ(Write(source.m_Model, SomeInfo(), configs), serial);
        CTalvexModel target;
        ioModelStreamContent_s content;
        ASSERT_EQ(ioLoadModelStream(serial.data(), serial.size(), target, content, configs), 1);
        // The loaded model is written on one thread, so a difference from reread points to the
        // reading and not to a threaded write.
        ioSetModelStreamThreads(1);
        EXPECT_EQ(Write(target.m_Model, SomeInfo(), configs), reread);
        // The grid has 9 vertices along each side, hence 8 edges a side and 4 * 8 = 32 on the
        // boundary. The count comes out right only if the topology of the loaded mesh is complete.
        EXPECT_EQ(target.m_Model.GetMesh(2)->GetAnalysis().nBoundaryEdges, 32);

        // The count was set to 1 for the comparison above. It must be raised again, or the damaged
        // stream would be read on one thread in every round.
        ioSetModelStreamThreads(threads);
        CTalvexModel withBadCorner;
        ioModelStreamContent_s badContent;
        ASSERT_EQ(ioLoadModelStream(damaged.data(), damaged.size(), withBadCorner, badContent, configs), 1);
        // A corner out of range does not make the load fail. The face is left out and counted, and
        // mesh 0 ends up with one face fewer than the undamaged load gave.
        EXPECT_EQ(badContent.nDroppedFaces, 1);
        EXPECT_EQ(withBadCorner.m_Model.GetMesh(0)->GetNumOfFaces(), target.m_Model.GetMesh(0)->GetNumOfFaces() - 1);
    }
    // The thread count is not tied to a model and outlives the test, so it is set to 0 here
    // instead of leaving the last value of the loop, 7, to the tests that follow.
    ioSetModelStreamThreads(0);
}

// The stream handed out in pieces is the stream written in memory, byte for
// byte, on any thread count and with a mesh whose records fill several
// pieces; begin hears its size before the first piece, and a sink that says
// stop ends the writing there.
TEST(ModelStream, PiecesThroughASinkAreTheWholeStream)
{
    FakeConfigs cfg;
    const auto configs = cfg.Resolver();
    CTalvexModel source;
    BuildModel(source, cfg);
    source.AddEntityIntoModel(MakeGrid(420), L"Large mesh", L"", 0, 1);  // 350 k faces: 12 MB of records
    // This reference is written in memory before the loop sets a thread count, and both counts in
    // the loop are compared with it.
    const Bytes whole = Write(source.m_Model, SomeInfo(), configs);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        ioSetModelStreamThreads(threads);
        Bytes pieces;
        std::uint64_t announced = 0;
        int calls = 0;
        ioStreamSink sink;
        sink.begin = [&](std::uint64_t size) {
            // No piece may have arrived yet when the size is announced. The same lambda is used
            // again for the second write, which is why calls is set back to 0 before it.
            EXPECT_EQ(calls, 0);
            announced = size;
            return true;
        };
        sink.write = [&](const std::uint8_t* bytes, std::size_t size) {
            ++calls;
            // The upper limit of a piece is 8 MiB, that is 8388608 bytes. The large mesh alone has
            // about 12 MB of face records, so they cannot fit into one piece.
            EXPECT_LE(size, std::size_t(8) << 20);
            pieces.insert(pieces.end(), bytes, bytes + size);
            return true;
        };
        ASSERT_TRUE(ioWriteModelStream(sink, source.m_Model, SomeInfo(), configs));
        EXPECT_EQ(announced, whole.size());
        // At least three pieces are needed here, because the part below stops the writing at the
        // third one.
        EXPECT_GT(calls, 2);
        EXPECT_TRUE(pieces == whole);

        int left = 3;
        calls = 0;
        // With left starting at 3, the first two pieces leave 2 and 1 and are accepted, and the
        // third leaves 0 and says stop. A further call would make left -1, so the check for 0
        // below also proves that nothing was written after the stop.
        sink.write = [&](const std::uint8_t*, std::size_t) { return --left > 0; };
        EXPECT_FALSE(ioWriteModelStream(sink, source.m_Model, SomeInfo(), configs));
        EXPECT_EQ(left, 0);
        sink.begin = [](std::uint64_t) { return false; };
        sink.write = [&](const std::uint8_t*, std::size_t) {
            ADD_FAILURE() << "written after begin said stop";
            return true;
        };
        EXPECT_FALSE(ioWriteModelStream(sink, source.m_Model, SomeInfo(), configs));
    }
    ioSetModelStreamThreads(0);
}

// Pins the bytes themselves. A round trip cannot notice a change made to the writer and the reader
// alike, but such a change would alter the total size or the fixed offsets checked here.
TEST(ModelStream, LayoutOfASmallStream)
{
    // One cloud named with 13 characters, two points, nothing else.
    CTalvexModel model;
    auto* cloud = new RePointCloud;
    cloud->AddPoint(RePointCloudPoint(1, 2, 3));
    cloud->AddPoint(RePointCloudPoint(4, 5, 6));
    model.AddEntityIntoModel(cloud, L"Point Cloud 1", L"", 0, 1);
    const Bytes bytes = Write(model.m_Model, {}, {});
    EXPECT_EQ(bytes.size(), 477u);

    const char magic[] = "####TALVEX MODEL#### V1.3\n";
    // The magic has 26 characters with its newline, two bytes each, so it fills bytes 0 to 51. The
    // loop leaves out the zero that ends the C string.
    for (int i = 0; i < 26; ++i) {
        EXPECT_EQ(bytes[2 * i], static_cast<std::uint8_t>(magic[i]));
        EXPECT_EQ(bytes[2 * i + 1], 0);
    }
    // The first counted string starts right after the magic. Its length is a 4-byte number of
    // bytes, not of characters: 26 * 2 = 52, which happens to equal its own offset. The text
    // therefore begins at byte 56.
    EXPECT_EQ(bytes[52], 52);  // "$PartDoc information begin": 26 characters
    EXPECT_EQ(bytes[56], '$');
    // The stored-configuration flag is written 0 when there is no name.
    ioModelStreamPartInfo_s flagOnly;
    flagOnly.bHasStoredConfig = 1;
    EXPECT_EQ(Write(model.m_Model, flagOnly, {}), bytes);
}

// ---------------------------------------------------------------------------
// Older layouts, built by hand.

struct Builder {
    // Collects a stream field by field in memory order, without padding. Numbers go in as the
    // machine holds them, low byte first on Windows, which is the order the reader is given here.
    Bytes b;
    // Selects how Str ends a string. It starts as false, and OldStream sets it only after the
    // magic line, which is ended by a newline in every layout.
    bool counted = false;
    void Raw(const void* p, size_t n) { b.insert(b.end(), (const std::uint8_t*)p, (const std::uint8_t*)p + n); }
    void Int(std::int32_t v) { Raw(&v, 4); }
    void Short(std::int16_t v) { Raw(&v, 2); }
    void Float(float v) { Raw(&v, 4); }
    void Color(int r, int g, int bl)
    {
        b.push_back((std::uint8_t)r);
        b.push_back((std::uint8_t)g);
        b.push_back((std::uint8_t)bl);
    }
    // Sets the high byte of each character to 0, which is right for plain ASCII text, the only
    // kind used here.
    void Utf16(const std::string& s)
    {
        for (char c : s) {
            b.push_back((std::uint8_t)c);
            b.push_back(0);
        }
    }
    // A counted string has its length in bytes in front and no terminator: "Mesh" is the number 8
    // followed by 8 bytes. In the line layouts the same text is 10 bytes, the last two being the
    // newline.
    void Str(const std::string& s)
    {
        if (counted) {
            Int((std::int32_t)(2 * s.size()));
            Utf16(s);
        } else {
            Utf16(s + "\n");
        }
    }
};

// Says which optional fields a version has, so that one builder can produce all of them.
// subMeshWords is the number of ints between the parent index of a sub-mesh and its name; persist
// chooses an identifier in bytes over a feature name; manifold adds an int after the head of a
// mesh.
struct OldLayout {
    const char* version;
    bool counted, partInfo, hostCounters, allNameCounters, configs;
    int subMeshWords;
    bool persist, manifold;
};

// The version numbers do not rise with the contents: V1.1 and V1.2 hold more than V6.0, so a
// layout cannot be told by comparing numbers. Other tests pick entries by position (2, 3 and 7),
// so new rows belong at the end.
const OldLayout kOldLayouts[] = {
    {"V1.0", false, false, false, false, false, 0, false, false},
    {"V2.0", false, true, false, false, true, 0, false, false},
    {"V3.0", false, true, false, false, true, 1, false, false},
    {"V4.0", false, true, false, false, true, 2, false, false},
    {"V5.0", false, true, false, false, true, 2, true, false},
    {"V6.0", false, true, true, false, true, 2, true, false},
    {"V1.1", true, true, true, false, true, 2, true, false},
    {"V1.2", true, true, true, true, true, 2, true, true},
};

// The head shared by clouds, meshes and sub-meshes. The link to the feature is either a length and
// that many bytes, here 7 and 8, or the feature's name as a string. The callers pass different
// reds, so a head read for the wrong entity shows.
void EntityHead(Builder& w, const OldLayout& l, const std::string& name, int red)
{
    w.Str(name);
    if (l.persist) {
        w.Int(2);
        w.b.push_back(7);
        w.b.push_back(8);
    } else {
        w.Str("Feature of " + name);
    }
    w.Color(red, 1, 2);
    w.Int(1);
}

// Writes a block with a single pair, whose number stands in the label itself. A layout without
// configurations has no block at all, not even one with a count of 0.
void Configs(Builder& w, const OldLayout& l)
{
    if (l.configs) {
        w.Str("@Configuration property Begin:1");
        w.Str("Default");
        w.Int(0);
        w.Color(5, 6, 7);
        w.Str("Brass");
    }
}

// One cloud of two points, one textured triangle (one image) and one
// sub-mesh holding it; textured says whether the mesh has the texture line.
Bytes OldStream(const OldLayout& l, bool textured = true)
{
    Builder w;
    w.Utf16(std::string("####TALVEX MODEL#### ") + l.version + "\n");
    // From here on the strings follow the layout. Set any earlier, the magic would get a length in
    // front and would not be recognised.
    w.counted = l.counted;
    if (l.partInfo) {
        w.Str("$PartDoc information begin");
        w.Int(1);
        w.Str("Blue");
        if (l.hostCounters) {
            // The host counts are 30 to 35 and the name counters 40 to 43. The first two name
            // counters come with the host counts, the last two only with allNameCounters.
            for (int i = 0; i < 6; ++i)
                w.Int(30 + i);
            w.Int(40);
            w.Int(41);
        }
        if (l.allNameCounters) {
            w.Int(42);
            w.Int(43);
        }
    }
    w.Str("$Model Begin");
    w.Str("Old part");
    w.Str("$Point Cloud Begin");
    EntityHead(w, l, "Cloud", 100);
    Configs(w, l);
    w.Str("@Point Begin:2");
    for (int i = 0; i < 2; ++i) {
        w.Color(1, 2, 3 + i);
        // The x coordinate is 1 + i, so the second point must come back with x = 2. A point record
        // is 3 bytes of colour and six floats, 27 bytes in all.
        for (float f : {1.0f + i, 2.0f, 3.0f, 0.0f, 1.0f, 0.0f})
            w.Float(f);
    }
    w.Str("$Point Cloud End");

    w.Str("$Mesh Begin");
    EntityHead(w, l, "Mesh", 110);
    if (l.manifold)
        w.Int(0);
    Configs(w, l);
    w.Str("@Vertex Begin:3");
    // The counted layouts write the texture data whatever textured says; the argument matters only
    // to the line layouts. The label counts the one image as 1 here and as 2 in the line layouts,
    // yet both must load as two texture records.
    if (l.counted) {
        w.Int(2);
        w.Str("@Texture Begin:1");
        w.Int(1);
    } else if (textured) {
        w.Str("@Texture Begin:2");  // entries, the empty last one counted
        w.Int(1);
    }
    const float corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        w.Color(50, 60, 70 + i);
        for (float f : corners[i])
            w.Float(f);
        if (l.counted || textured) {
            // u grows by 0.5 for each vertex, so vertex 2 must come back with u = 1.
            w.Float(0.5f * i);
            w.Float(0.25f);
            w.Short(0);
        }
    }
    // The image follows the vertex records, not the texture label. It has two pixels, hence 6
    // bytes, and the last of them, 6, is what the test looks for at index 5.
    if (l.counted || textured) {
        w.Int(1);  // a 1 x 2 image
        w.Int(2);
        w.Color(1, 2, 3);
        w.Color(4, 5, 6);
    }
    w.Str("@Face Begin:1");
    for (float f : {0.0f, 0.0f, 1.0f})
        w.Float(f);
    // The three corners are followed by three more ints, here -1. They belong to the record and
    // must be written even when they hold nothing, or the reader would take the next label for
    // them.
    for (int v : {0, 1, 2, -1, -1, -1})
        w.Int(v);
    w.Str("$Mesh End");

    w.Str("$Sub Mesh Begin");
    w.Int(0);
    // The first word is the flags, the second the mark. Their order matters, as a layout with one
    // word has only the flags.
    if (l.subMeshWords >= 1)
        w.Int(0x2 | 0x1);  // taken whole by these layouts
    if (l.subMeshWords >= 2)
        w.Int(1);
    EntityHead(w, l, "Region", 120);
    Configs(w, l);
    w.Str("@Face Index Begin:1");
    w.Int(0);
    w.Str("$Sub Mesh End");
    w.Str("$Model End");
    return w.b;
}

// Loads the same small part in every layout. What a layout does not store must come back as a
// plain default, such as 0 or an empty name, so the expected values are chosen from the fields of
// the table row.
TEST(ModelStream, EveryOlderLayoutReads)
{
    FakeConfigs cfg;
    const auto configs = cfg.Resolver();
    for (const OldLayout& l : kOldLayouts) {
        SCOPED_TRACE(l.version);
        const Bytes bytes = OldStream(l);
        CTalvexModel model;
        ioModelStreamContent_s content;
        // Stops the whole test at the first layout that does not load; the trace above names its
        // version.
        ASSERT_EQ(ioLoadModelStream(bytes.data(), bytes.size(), model, content, configs), 1);
        EXPECT_EQ(Names(model), L"Cloud;Mesh;Region;");
        EXPECT_EQ(model.m_Model.GetName(), L"Old part");

        EXPECT_EQ(content.bHasPartInfo, l.partInfo);
        EXPECT_EQ(content.partInfo.strStoredConfig, l.partInfo ? L"Blue" : L"");
        EXPECT_EQ(content.bHasHostCounters, l.hostCounters);
        EXPECT_EQ(content.partInfo.nHostFeatureCounts[2], l.hostCounters ? 32 : 0);
        // Name counters 0 and 1 are stored with the host counts, so they depend on hostCounters,
        // while counter 3 below depends on allNameCounters.
        EXPECT_EQ(content.partInfo.nNameCounters[1], l.hostCounters ? 41 : 0);
        EXPECT_EQ(content.partInfo.nNameCounters[3], l.allNameCounters ? 43 : 0);

        const RePointCloud& cloud = *model.m_Model.GetPointCloud(0);
        ASSERT_EQ(cloud.GetNumOfPoints(), 2);
        EXPECT_FLOAT_EQ(cloud.GetPointAt(1)[0], 2.0f);
        EXPECT_EQ(cloud.GetColor(), ReColor(100, 1, 2));
        EXPECT_EQ(cloud.GetSizeOfConfigsPropertyArray(), l.configs ? 1 : 0);

        const ReMesh& mesh = *model.m_Model.GetMesh(0);
        ASSERT_EQ(mesh.GetNumOfVertices(), 3);
        ASSERT_EQ(mesh.GetNumOfFaces(), 1);
        EXPECT_EQ(mesh.GetVertexAt(2).GetColor(), ReColor(50, 60, 72));
        EXPECT_FLOAT_EQ(mesh.GetVertexAt(1)[0], 1.0f);
        ASSERT_NE(mesh.GetVertexAt(2).GetTexCoord(), nullptr);
        EXPECT_FLOAT_EQ(mesh.GetVertexAt(2).GetTexCoord()->u, 1.0f);
        ASSERT_EQ(mesh.m_TextureRecords.size(), 2u);
        EXPECT_EQ(mesh.m_TextureRecords[0].m_pPixels[5], 6);
        EXPECT_EQ(mesh.m_nTextureShown, 1);
        // The stream holds no edges. The three edges of the triangle exist only if loading builds
        // the topology of the mesh.
        EXPECT_EQ(mesh.GetNumOfEdges(), 3);

        const ReSubMesh& sub = *model.m_Model.GetSubMesh(0);
        EXPECT_EQ(sub.GetParentMesh(), &mesh);
        EXPECT_EQ(sub.GetFaceIDs(), std::vector<int>{0});
        // The builder writes 0x2 | 0x1 = 0x3, which must arrive unchanged. Layouts without the
        // word must give 0x1.
        EXPECT_EQ(sub.m_dwFlag, l.subMeshWords >= 1 ? 0x3u : 0x1u);
        EXPECT_EQ(sub.m_nMark, l.subMeshWords >= 2 ? 1 : 0);

        ASSERT_EQ(content.links.size(), 3u);
        // The links follow the order cloud, mesh, sub-mesh, so index 2 is the region. It is linked
        // by name or by identifier, and the field not used must stay empty.
        EXPECT_EQ(content.links[2].bByName, !l.persist);
        EXPECT_EQ(content.links[2].strFeatureName, l.persist ? L"" : L"Feature of Region");
        EXPECT_EQ(content.links[2].persistID.size(), l.persist ? 2u : 0u);
    }
}

TEST(ModelStream, LineLayoutMeshWithoutTextureLine)
{
    // Without the optional texture line the vertex records follow the vertex
    // label directly and carry no texture data.
    for (const OldLayout& l : kOldLayouts) {
        if (l.counted)
            continue;
        SCOPED_TRACE(l.version);
        const Bytes bytes = OldStream(l, false);
        CTalvexModel model;
        ioModelStreamContent_s content;
        // No resolver is passed, yet most of these layouts hold a configuration block. It must
        // still be read past correctly for the mesh behind it to be found.
        ASSERT_EQ(ioLoadModelStream(bytes.data(), bytes.size(), model, content, {}), 1);
        const ReMesh& mesh = *model.m_Model.GetMesh(0);
        EXPECT_EQ(mesh.GetVertexAt(0).GetColor(), ReColor(50, 60, 70));
        EXPECT_FLOAT_EQ(mesh.GetVertexAt(2)[1], 1.0f);
        EXPECT_EQ(mesh.GetVertexAt(0).GetTexCoord(), nullptr);
        EXPECT_TRUE(mesh.m_TextureRecords.empty());
    }
}

// ---------------------------------------------------------------------------
// Damaged streams

void ExpectRefusedAndUntouched(const Bytes& bytes)
{
    // The model is given contents of its own first, so a reader that clears or fills it before the
    // whole stream has proved good is caught. The content must have gained no links either.
    CTalvexModel model;
    KeepSomething(model);
    ioModelStreamContent_s content;
    EXPECT_EQ(ioLoadModelStream(bytes.data(), bytes.size(), model, content, {}), 0);
    EXPECT_EQ(Names(model), L"Keep me;");
    EXPECT_EQ(model.m_Model.GetName(), L"Mine");
    EXPECT_EQ(model.m_Model.GetPointCloud(0)->GetNumOfPoints(), 1);
    EXPECT_TRUE(content.links.empty());
}

// Replaces the first occurrence of a UTF-16 text in the stream.
Bytes Patch(Bytes bytes, const std::string& from, const std::string& to)
{
    // Both texts are turned into UTF-16 before the search. The new one may differ in length, but a
    // byte count in front of the text stays as it was.
    Builder f, t;
    f.Utf16(from);
    t.Utf16(to);
    auto at = std::search(bytes.begin(), bytes.end(), f.b.begin(), f.b.end());
    // The fatal ASSERT macros need a function returning void, so a text that is not found is
    // reported with EXPECT and the bytes are returned unchanged by the test that follows.
    EXPECT_NE(at, bytes.end()) << from;
    if (at == bytes.end())
        return bytes;
    // The position is taken before the erase, because erasing makes the iterator invalid for the
    // insert.
    const size_t pos = static_cast<size_t>(at - bytes.begin());
    bytes.erase(at, at + static_cast<long>(f.b.size()));
    bytes.insert(bytes.begin() + static_cast<long>(pos), t.b.begin(), t.b.end());
    return bytes;
}

TEST(ModelStream, EveryTruncationIsRefusedAndLeavesTheModel)
{
    FakeConfigs cfg;
    CTalvexModel source;
    BuildModel(source, cfg);
    const Bytes whole = Write(source.m_Model, SomeInfo(), cfg.Resolver());
    // Tries every length from 0 to one byte short of the whole, so the cut falls inside each field
    // in turn. The loop ends at the first failure, as the later lengths would mostly repeat it.
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        ExpectRefusedAndUntouched(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
        if (HasFailure())
            break;
    }
    const Bytes old = OldStream(kOldLayouts[3]);
    // The line layout has no lengths, so a cut must be noticed by other means. Steps of 3 land on
    // both halves of the two-byte characters, and the longest piece still lacks at least 3 bytes,
    // more than the final newline.
    for (size_t n = 0; n + 2 < old.size(); n += 3)
        ExpectRefusedAndUntouched(Bytes(old.begin(), old.begin() + static_cast<long>(n)));
}

TEST(ModelStream, DamagedStreamsAreRefused)
{
    CTalvexModel source;
    FakeConfigs cfg;
    BuildModel(source, cfg);
    const Bytes good = Write(source.m_Model, {}, {});

    Bytes oddCount = good;
    oddCount[52] = 51;  // a counted string of an odd byte count

    // The last sub-mesh names mesh 5 of a model with two.
    Bytes missingParent = good;
    Builder subBegin;
    subBegin.counted = true;
    subBegin.Str("$Sub Mesh Begin");
    // Searches from the end for the label with its length in front. The parent index follows
    // directly, so the byte just past the label is its low byte; with two meshes only 0 and 1 are
    // valid.
    auto last = std::find_end(missingParent.begin(), missingParent.end(), subBegin.b.begin(), subBegin.b.end());
    ASSERT_NE(last, missingParent.end());
    last[static_cast<long>(subBegin.b.size())] = 5;

    // In the last case the list claims two indices but holds one. The reader then takes the start
    // of the next label, "$S", as the second: bytes 24 00 53 00, that is 5439524, for a mesh with
    // a single face.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"unknown version", Patch(good, "V1.3", "V9.9")},
        {"not a stream", Bytes(200, 'x')},
        {"odd string length", oddCount},
        {"missing model end", Patch(good, "$Model End", "$Model Xnd")},
        {"missing cloud end", Patch(good, "$Point Cloud End", "$Point Cloud Xnd")},
        {"missing mesh end", Patch(good, "$Mesh End", "$Mesh Xnd")},
        {"missing part information", Patch(good, "$PartDoc", "$PartDox")},
        {"point count beyond the data", Patch(good, "@Point Begin:4", "@Point Begin:9")},
        {"huge face count", Patch(OldStream(kOldLayouts[7]), "@Face Begin:1", "@Face Begin:999999999")},
        {"sub-mesh of a missing mesh", missingParent},
        {"face index out of range", Patch(OldStream(kOldLayouts[2]), "@Face Index Begin:1", "@Face Index Begin:2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefusedAndUntouched(c.bytes);
    }
}

// Earlier builds could save a stitched scan mesh with a face naming a vertex
// the mesh does not hold.  Such a part loads: the face is left out and
// counted, the other faces keep their corners and order, a sub-mesh keeps
// its other faces under their new numbers, and the loaded part saves and
// loads again unchanged.
TEST(ModelStream, FaceNamingAMissingVertexIsLeftOutAndTheRestLoads)
{
    CTalvexModel source;
    ReMesh* mesh = MakeGrid(4);
    source.AddEntityIntoModel(mesh, L"Stitched scan", L"", 0, 1);
    auto* region = new ReSubMesh(std::vector<int>{2, 5, 9}, mesh);
    region->ConstructTopology();
    source.AddEntityIntoModel(region, L"Region", L"", 0, 1);
    // The corners are copied before the damage is done, so they serve as the expected result once
    // the entry of the dropped face is removed.
    std::vector<std::array<int, 3>> corners;
    for (int t = 0; t < mesh->GetNumOfFaces(); ++t) {
        const int* id = mesh->GetFaceAt(t).m_nVertexID;
        corners.push_back({id[0], id[1], id[2]});
    }
    // The grid has 16 vertices, numbered 0 to 15, so 16 is the smallest index that is out of range
    // and catches a check that is off by one.
    mesh->GetFaceAt(5).m_nVertexID[1] = mesh->GetNumOfVertices();  // as the stitching left it
    const Bytes saved = Write(source.m_Model, {}, {});

    CTalvexModel loaded;
    ioModelStreamContent_s content;
    ASSERT_EQ(ioLoadModelStream(saved.data(), saved.size(), loaded, content, {}), 1);
    EXPECT_EQ(content.nDroppedFaces, 1);
    const ReMesh& back = *loaded.m_Model.GetMesh(0);
    corners.erase(corners.begin() + 5);
    ASSERT_EQ(back.GetNumOfFaces(), int(corners.size()));
    for (int t = 0; t < back.GetNumOfFaces(); ++t) {
        const int* id = back.GetFaceAt(t).m_nVertexID;
        EXPECT_EQ((std::array<int, 3>{id[0], id[1], id[2]}), corners[size_t(t)]) << "face " << t;
    }
    EXPECT_EQ(back.GetNumOfVertices(), 16);
    ASSERT_EQ(loaded.m_Model.GetNumOfSubMeshes(), 1);
    // Face 5 is gone from the region. Face 2 lies before it and keeps its number, while face 9
    // moves down by one to 8.
    EXPECT_EQ(loaded.m_Model.GetSubMesh(0)->GetFaceIDs(), (std::vector<int>{2, 8}));

    // The loaded part must be sound by itself: its stream loads with nothing dropped and gives the
    // same bytes when written once more.
    const Bytes again = Write(loaded.m_Model, {}, {});
    CTalvexModel reloaded;
    ioModelStreamContent_s second;
    ASSERT_EQ(ioLoadModelStream(again.data(), again.size(), reloaded, second, {}), 1);
    EXPECT_EQ(second.nDroppedFaces, 0);
    EXPECT_EQ(Write(reloaded.m_Model, {}, {}), again);
}

TEST(ModelStream, FlippedBytesNeverHurtTheModel)
{
    // Bytes damaged anywhere: a stream that still reads replaces the model,
    // one that does not leaves it; neither reads outside the data.
    FakeConfigs cfg;
    CTalvexModel source;
    BuildModel(source, cfg);
    const Bytes good = Write(source.m_Model, SomeInfo(), cfg.Resolver());
    std::uint32_t seed = 12345;
    // A simple generator that wraps at 32 bits. The fixed seed makes every run damage the same
    // bytes, so a round number in a failure can be reproduced. The low bits of such a generator
    // repeat quickly, so only the upper ones are used.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 400; ++round) {
        Bytes bytes = good;
        // Flips one to four bits in a round: the shift by 8 picks the byte, and the top three
        // bits, 0 to 7, pick the bit within it.
        for (int k = 0; k < 1 + round % 4; ++k)
            bytes[(next() >> 8) % bytes.size()] ^= static_cast<std::uint8_t>(1u << (next() >> 29));
        CTalvexModel model;
        KeepSomething(model);
        ioModelStreamContent_s content;
        if (ioLoadModelStream(bytes.data(), bytes.size(), model, content, cfg.Resolver()) == 0) {
            ASSERT_EQ(Names(model), L"Keep me;") << "round " << round;
        } else {
            // Damage may change what is loaded, even how many entities there are, so only the rule
            // that holds for any accepted stream is checked: one link for each entity.
            EXPECT_EQ(content.links.size(), static_cast<size_t>(model.m_Model.GetNumOfEntities()));
        }
    }
}

TEST(ModelStream, LongNamesSurvive)
{
    // Names longer than 193 characters are written whole and read whole.
    CTalvexModel model;
    auto* cloud = new RePointCloud;
    cloud->AddPoint(RePointCloudPoint(1, 2, 3));
    // 500 characters take 1000 bytes in the stream, so the length in front no longer fits into a
    // single byte.
    const std::wstring name(500, L'n');
    model.AddEntityIntoModel(cloud, name, L"", 0, 1);
    const Bytes bytes = Write(model.m_Model, {}, {});
    CTalvexModel target;
    ioModelStreamContent_s content;
    ASSERT_EQ(ioLoadModelStream(bytes.data(), bytes.size(), target, content, {}), 1);
    EXPECT_EQ(target.m_Model.GetPointCloud(0)->GetName(), name);
}

// Checks the overload that reads from a COM stream, which must give the same part as reading from
// memory.
TEST(ModelStream, ThroughAnIStream)
{
    FakeConfigs cfg;
    CTalvexModel source;
    BuildModel(source, cfg);
    IStream* stream = SHCreateMemStream(nullptr, 0);
    ASSERT_NE(stream, nullptr);
    const Bytes bytes = Write(source.m_Model, SomeInfo(), cfg.Resolver());
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    ASSERT_EQ(written, bytes.size());
    LARGE_INTEGER start{};
    // Writing leaves the position at the end of the data. Without going back to the start, the
    // reader would find nothing to read.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    CTalvexModel target;
    ioModelStreamContent_s content;
    ASSERT_EQ(ioLoadModelStream(stream, target, content, cfg.Resolver()), 1);
    EXPECT_EQ(Names(target), Names(source));
    stream->Release();
}

} // namespace
