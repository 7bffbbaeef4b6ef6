/*
 * Checks the model tree's section of a file in both directions, and the view transform stored
 * ahead of text. Save is compared with bytes assembled by hand, and Load is fed such bytes, good
 * and damaged, with the resulting tree flattened into rows for comparison. The section holds names
 * and types but no entities, so the names must be registered in the container before Load runs.
 * The fixture gives each test a file of its own and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <tuple>
#include <vector>

#include "TestEntities.h"
#include "common/TalvexModel.h"
#include "kernel/ReArchive.h"
#include "kernel/ReMesh.h"
#include "platform/mfc.h"

namespace {

const auto* const g_resources = ::testing::AddGlobalTestEnvironment(new ResourceLibraryEnvironment);

using Bytes = std::vector<std::uint8_t>;

// Yields two bytes for each of the characters used here, low byte first, with neither a byte order
// mark nor a terminator.
Bytes Wide(const std::wstring& text)
{
    const std::string s = ToUtf16LE(text);
    return Bytes(s.begin(), s.end());
}

void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// A record is the wide name and newline, four raw type bytes, and another wide newline. The type
// is not text, so a reader has to take exactly four bytes there.
Bytes Record(const std::wstring& name, std::uint32_t type)
{
    Bytes out = Wide(name + L"\n");
    // Lowest byte first: 0x10009 becomes 09 00 01 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(type >> (8 * i)));
    Append(out, Wide(L"\n"));
    return out;
}

// Save and Load open the file in a local object, so it is closed when they return and the bytes
// can then be read or replaced.
class SectionFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name in the file name keeps the tests from overwriting each other's file. The
        // path is relative to the working directory.
        m_path = std::string("model_property_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    }
    void TearDown() override { std::remove(m_path.c_str()); }

    std::wstring Path() const { return FromUtf8(m_path); }
    void WriteBytes(const Bytes& bytes)
    {
        std::ofstream out(m_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes ReadBytes()
    {
        std::ifstream in(m_path, std::ios::binary);
        // The stream buffer iterator skips no white space, so bytes such as 0x0A and 0x20 arrive
        // unchanged.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void Save(mgModelProperty_c& names)
    {
        // Binary mode matters: a newline translation would insert single bytes into the two-byte
        // text and shift everything after them. Creating also cuts an existing file to nothing, so
        // a second, shorter save leaves no old tail.
        CStdioFile file(Path().c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
        names.Save(file);
    }
    int Load(mgModelProperty_c& names)
    {
        CStdioFile file(Path().c_str(), CFile::modeRead | CFile::typeBinary);
        return names.Load(file);
    }

    std::string m_path;
};

// The tree as (depth, name, type) in pre-order.
std::vector<std::tuple<int, std::wstring, int>> Shape(const mgModelProperty_c& names)
{
    std::vector<std::tuple<int, std::wstring, int>> out;
    const mgTreeNode_s* root = names.m_ModelTree.mgGetRootNode();
    // An empty tree gives no rows, which is what the cases with an empty shape expect.
    if (!root)
        return out;
    std::vector<std::pair<const mgTreeNode_s*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        out.emplace_back(depth, node->pEntity ? node->pEntity->GetName() : L"<none>", node->nType);
        std::vector<const mgTreeNode_s*> children;
        for (const mgTreeNode_s* c = node->pFirstChild; c; c = c->pNextSibling)
            children.push_back(c);
        // The stack returns the last entry first, so the children go on in reverse and the first
        // child is visited next.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.emplace_back(*it, depth + 1);
    }
    return out;
}

} // namespace

TEST_F(SectionFile, SaveWritesBinaryWideRecordsByteForByte)
{
    TypedEntity model(OT_MODEL, L"Part1");
    TypedEntity mesh(OT_MESH, L"Mesh 1");
    TypedEntity sub(OT_SUBMESH, L"Sub");
    mgModelProperty_c names;
    names.mgInsertEntity(&model, nullptr, 0);
    // A null parent means the root once there is one; the expected bytes below name Part1 as this
    // group's parent.
    mgTreeNode_s* group = names.mgInsertGroup(nullptr, L"Grp", 1);
    mgTreeNode_s* meshNode = names.mgInsertEntity(&mesh, group, 0);
    names.mgInsertEntity(&sub, meshNode, 0x10009);
    Save(names);

    Bytes expected = Wide(L"$Model Property Begin\n");
    Append(expected, Record(L"Part1", 0));
    // The root is written once, alone. Every later node takes two records, its parent's and then
    // its own, so Part1 appears again here as the parent of Grp.
    Append(expected, Record(L"Part1", 0));
    Append(expected, Record(L"Grp", 1));
    Append(expected, Record(L"Grp", 1));
    Append(expected, Record(L"Mesh 1", 0));
    Append(expected, Record(L"Mesh 1", 0));
    Append(expected, Record(L"Sub", 0x10009));
    Append(expected, Wide(L"$Model Property End\n"));
    EXPECT_EQ(ReadBytes(), expected);
    // Six characters of two bytes, a newline of 2, the type's 4 and a closing newline of 2 make 20
    // bytes.
    EXPECT_EQ(Record(L"Mesh 1", 0).size(), 2u * 6 + 2 + 4 + 2);
}

TEST_F(SectionFile, TreeAndNamesSurviveARoundTrip)
{
    CTalvexModel original;
    original.m_Model.SetName(L"Part1");
    original.m_ModelProperty.mgInsertEntity(&original.m_Model, nullptr, 0);
    ReAuxPlane* datum = original.m_Model.GetDatumGeo().GetDatumPlane(0);
    datum->SetName(L"Front Plane");
    original.m_ModelProperty.mgInsertEntity(datum, nullptr, 0);
    auto* mesh = new ReMesh;
    original.AddEntityIntoModel(mesh, L"", L"", 0, 1);
    // The mesh was added with an empty name and is named on insertion, so it has to go in before
    // its name can serve as the parent here.
    original.AddEntityIntoModel(new TypedEntity(OT_SUBMESH), L"", mesh->GetName(), 0, 1);
    std::list<ReEntity*> clouds{new TypedEntity(OT_POINTCLOUD), new TypedEntity(OT_POINTCLOUD)};
    const std::wstring group = original.AddEntityGroupIntoModel(clouds, L"Scans", L"", 1);
    std::list<ReEntity*> nested{new TypedEntity(OT_BCURVE), new TypedEntity(OT_BCURVE)};
    // The name returned for the first group is the parent of this one, which puts a group inside a
    // group.
    original.AddEntityGroupIntoModel(nested, L"", group, 0);
    Save(original.m_ModelProperty);

    // A fresh container with the same entities (as the stream reader leaves
    // it) rebuilds names first, then reads the tree.
    CTalvexModel reread;
    reread.m_Model.SetName(L"Part1");
    reread.m_Model.GetDatumGeo().GetDatumPlane(0)->SetName(L"Front Plane");
    for (int i = 0; i < original.m_Model.GetNumOfEntities(); ++i) {
        const ReEntity* e = original.m_Model.GetEntityAt(i);
        // Load finds entities by name, so plain entities with the same type and name can take the
        // place of the mesh and the clouds.
        reread.m_Model.AddEntity(new TypedEntity(e->GetObjectType(), e->GetName()));
    }
    // This has to come before Load: a name that is not in the table and has no group bits gets no
    // node.
    reread.m_ModelProperty.mgConstructNameTable(reread.m_Model);
    ASSERT_EQ(Load(reread.m_ModelProperty), 1);

    // Same shape, except that the standard plane gets no node.
    auto expected = Shape(original.m_ModelProperty);
    std::erase_if(expected, [](const auto& row) { return std::get<1>(row) == L"Front Plane"; });
    // Ten nodes were inserted: the model, the plane, the mesh, its submesh, two groups and four
    // group members. Without the plane nine remain.
    ASSERT_EQ(expected.size(), 9u);
    EXPECT_EQ(Shape(reread.m_ModelProperty), expected);
    // Groups were recreated, owned and registered under their names.
    EXPECT_EQ(reread.m_ModelProperty.m_GroupList.size(), 2u);
    EXPECT_EQ(reread.m_ModelProperty.mgIsGroupName(L"Scans"), 1);
    // Saving again reproduces the file without the plane's records.
    const Bytes first = ReadBytes();
    // The first file's bytes must be read before this, since both saves use the same path. The
    // plane's parent and own records take 18 and 30 bytes.
    Save(reread.m_ModelProperty);
    EXPECT_LT(ReadBytes().size(), first.size());
}

TEST_F(SectionFile, LoadEdgeCases)
{
    TypedEntity model(OT_MODEL, L"Part1");
    TypedEntity mesh(OT_MESH, L"Mesh 1");
    // Only these two names are known to the container; every other name in the cases is therefore
    // a group to recreate or an unknown entity.
    auto registered = [&](mgModelProperty_c& names) {
        names.mgUpdateName(&model, L"Part1");
        names.mgUpdateName(&mesh, L"Mesh 1");
    };
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
        // Checked for failed loads as well, since the nodes read before the failure stay in the
        // tree.
        std::vector<std::tuple<int, std::wstring, int>> shape;
    };
    auto section = [](std::initializer_list<Bytes> parts, bool end = true) {
        Bytes out = Wide(L"$Model Property Begin\n");
        for (const Bytes& p : parts)
            Append(out, p);
        if (end)
            Append(out, Wide(L"$Model Property End\n"));
        return out;
    };
    // After the root's record the records go in pairs, parent then child. Type 3 marks a group, so
    // "Old group" is created, while "Gone" with type 0 is passed over and the pair after it is
    // still read.
    const std::vector<Case> cases = {
        {"not a section", Wide(L"Something else\n"), 0, {}},
        {"empty file", Bytes{}, 0, {}},
        {"root only", section({Record(L"Part1", 0)}), 1, {{0, L"Part1", 0}}},
        {"empty tree", section({}), 1, {}},
        {"missing group is recreated and takes children",
         section({Record(L"Part1", 0), Record(L"Part1", 0), Record(L"Old group", 3), Record(L"Old group", 3),
                  Record(L"Mesh 1", 0)}),
         1,
         {{0, L"Part1", 0}, {1, L"Old group", 3}, {2, L"Mesh 1", 0}}},
        {"unknown entity without group bits gets no node",
         section({Record(L"Part1", 0), Record(L"Part1", 0), Record(L"Gone", 0), Record(L"Part1", 0),
                  Record(L"Mesh 1", 0)}),
         1,
         {{0, L"Part1", 0}, {1, L"Mesh 1", 0}}},
        {"unknown parent stands for the root",
         section({Record(L"Part1", 0), Record(L"Nobody", 0), Record(L"Mesh 1", 0)}), 1,
         {{0, L"Part1", 0}, {1, L"Mesh 1", 0}}},
        {"truncated inside a record",
         [&] {
             // The last pair has its parent and the child's name but only one of the child's four
             // type bytes, so Load returns 0 and keeps just the root.
             Bytes b = section({Record(L"Part1", 0), Record(L"Part1", 0)}, false);
             Append(b, Wide(L"Mesh 1\n"));
             b.push_back(0);
             return b;
         }(),
         0,
         {{0, L"Part1", 0}}},
        {"no end line", section({Record(L"Part1", 0), Record(L"Part1", 0), Record(L"Mesh 1", 0)}, false), 0,
         {{0, L"Part1", 0}, {1, L"Mesh 1", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(c.bytes);
        // A new container for each case, so that neither nodes nor recreated groups carry over.
        mgModelProperty_c names;
        registered(names);
        EXPECT_EQ(Load(names), c.result);
        EXPECT_EQ(Shape(names), c.shape);
    }
}

TEST_F(SectionFile, ViewTransformIsReadAndTheLineDropped)
{
    // The stored values differ from the default transform, so a load that changed nothing could
    // not pass the comparison.
    ReMatrix m = ReMatrix::Identity(3);
    m[0][1] = 0.5;
    const ReXform stored(m, ReVector<double>(1.0, 2.0, 3.0), 2.0);
    ReArchiveWriter ar;
    stored.Save(ar);
    Bytes bytes(ar.Buffer().begin(), ar.Buffer().end());
    // This text shares the line with the transform's raw bytes. The loader must consume it up to
    // the newline, or the next ReadString would return it instead of "next line".
    Append(bytes, Wide(L" trailing\n"));
    Append(bytes, Wide(L"next line\n"));
    WriteBytes(bytes);

    CTalvexModel model;
    CStdioFile file(Path().c_str(), CFile::modeRead | CFile::typeBinary);
    EXPECT_EQ(model.LoadViewXFormInfo(file), 1);
    EXPECT_TRUE(model.m_ViewXForm == stored);
    std::wstring line;
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, L"next line");

    // A short file: the transform stays as it was.
    WriteBytes(Wide(L"xy\n"));
    // The file holds 6 bytes, too few for a transform. A new model starts with the default one, so
    // equality with ReXform() shows that nothing was partly stored.
    CTalvexModel other;
    CStdioFile shortFile(Path().c_str(), CFile::modeRead | CFile::typeBinary);
    EXPECT_EQ(other.LoadViewXFormInfo(shortFile), 0);
    EXPECT_TRUE(other.m_ViewXForm == ReXform());
}
