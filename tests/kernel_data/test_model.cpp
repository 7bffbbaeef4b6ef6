// ReModel: ownership, typed arrays, boxes, flags, the datum set, whole-model
// persistence and entity backups.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "fixtures.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include <platform/text.h>

namespace {

using P = RePoint<double>;
using V = ReVector<double>;

// An entity that counts its live instances, to see who deletes what.
class CountedEntity : public ReEntity {
public:
    // Both constructors add one, since Clone goes through the copy constructor; if copies were not
    // counted, their destructors would drive s_live below the true number.
    CountedEntity() { ++s_live; }
    CountedEntity(const CountedEntity& o) : ReEntity(o) { ++s_live; }
    ~CountedEntity() override { --s_live; }
    CountedEntity* Clone() const override { return new CountedEntity(*this); }
    // One count shared by all instances and kept for the life of the process, so a test has to set
    // it to zero before relying on it.
    static inline int s_live = 0;
};

// Saves the object into a fresh archive and hands back a copy of the buffer. Tests compare two
// objects by comparing these bytes, which covers whatever the class saves without needing an
// equality operator.
std::vector<std::uint8_t> Bytes(const ReObject& o)
{
    ReArchiveWriter ar;
    ReSaveObject(ar, o);
    return ar.Buffer();
}

// Builds a closed mesh on the heap, which the caller owns until it is given to a model. It has a
// name, edges and a box, so a round trip has more than bare geometry to preserve.
ReMesh* MakeTetra()
{
    auto* m = new ReMesh;
    m->AddVertex(RePoint<float>(0.f, 0.f, 0.f));
    m->AddVertex(RePoint<float>(1.f, 0.f, 0.f));
    m->AddVertex(RePoint<float>(0.f, 1.f, 0.f));
    m->AddVertex(RePoint<float>(0.f, 0.f, 1.f));
    // Faces name vertices by the order they were added. The windings agree: each edge is walked
    // once in each direction by its two faces, for example 2 to 1 here and 1 to 2 in the face (1,
    // 2, 3).
    m->AddFace(0, 2, 1);
    m->AddFace(0, 1, 3);
    m->AddFace(1, 2, 3);
    m->AddFace(0, 3, 2);
    // Edges are derived from the faces and vertices, so this has to follow all the AddVertex and
    // AddFace calls.
    m->CalculateEdgesFromFacesAndVertices();
    m->SetName(L"tetra");
    m->CalculateBox();
    return m;
}

TEST(ModelOwnership, RemoveNeverDeletesDeleteAllDoes)
{
    // The counter is static, so it is reset here rather than trusted to be zero.
    CountedEntity::s_live = 0;
    {
        ReModel model;
        auto* a = new CountedEntity;
        auto* b = new CountedEntity;
        // AddEntity returns the new entity's index, or -1 when it refuses. The three refusals
        // below (a duplicate, null, the model itself) leave the count at two.
        EXPECT_EQ(model.AddEntity(a), 0);
        EXPECT_EQ(model.AddEntity(b), 1);
        EXPECT_EQ(model.AddEntity(a), -1);  // already held
        EXPECT_EQ(model.AddEntity(nullptr), -1);
        EXPECT_EQ(model.AddEntity(&model), -1);
        EXPECT_EQ(model.GetNumOfOtherEntities(), 2);

        // Returns 1 when the entity was held and 0 when it was not. Removal only hands ownership
        // back, so the test must delete the entity itself.
        EXPECT_EQ(model.RemoveEntity(a), 1);
        EXPECT_EQ(model.RemoveEntity(a), 0);
        EXPECT_EQ(CountedEntity::s_live, 2);  // a is the caller's again, alive
        a->SetName(L"still usable");
        delete a;

        // The model now holds b and this new entity. With a already deleted by hand, the count
        // reaches zero only if DeleteAllEntities deletes both.
        model.AddEntity(new CountedEntity);
        model.DeleteAllEntities();
        EXPECT_EQ(CountedEntity::s_live, 0);
        EXPECT_EQ(model.IsEmpty(), 1);

        // Left in the model on purpose, so that the end of the scope exercises the destructor.
        model.AddEntity(new CountedEntity);
    }
    EXPECT_EQ(CountedEntity::s_live, 0);  // the model's destructor deletes what it holds
}

// Adds one mixed list and checks that each typed array holds the right kinds, in the order of
// adding.
TEST(ModelArrays, EntitiesSortIntoTypedArrays)
{
    ReModel model;
    auto* axis = new ReAuxAxis(P(0, 0, 0), P(1, 0, 0));
    auto* cloud = new ReColorPointCloud;
    auto* arc = new ReCircleArc(P(0, 0, 0), 1, V(1, 0, 0), V(0, 1, 0));
    auto* line = new ReLine(P(0, 0, 0), V(1, 0, 0));
    auto* cone = new ReQuadricCone;
    auto* torus = new ReTorusSurface;
    auto* bsurf = new ReBSurface2;
    auto* scan = new ReScanLine;
    ReMesh* mesh = MakeTetra();
    // The order here fixes the typed indices: arc comes before line, so line is curve 1, and cone
    // comes before torus, so torus is quadric 1.
    for (ReEntity* e : std::initializer_list<ReEntity*>{axis, cloud, arc, line, cone, torus, bsurf, scan, mesh})
        ASSERT_GE(model.AddEntity(e), 0);
    EXPECT_EQ(model.GetNumOfAuxAxes(), 1);
    EXPECT_EQ(model.GetNumOfPointClouds(), 1);
    EXPECT_EQ(model.GetNumOfBCurves(), 2);
    EXPECT_EQ(model.GetNumOfQuadrics(), 2);
    EXPECT_EQ(model.GetNumOfBSurfaces(), 1);
    EXPECT_EQ(model.GetNumOfScanLines(), 1);
    EXPECT_EQ(model.GetNumOfMeshes(), 1);
    // The typed counts add up to the whole: 1 + 1 + 2 + 2 + 1 + 1 + 1 = 9.
    EXPECT_EQ(model.GetNumOfEntities(), 9);
    EXPECT_EQ(model.GetPointCloud(0), cloud);
    EXPECT_EQ(model.GetBCurve(1), line);
    EXPECT_EQ(model.GetQuadric(1), torus);
    EXPECT_EQ(model.GetMesh(0), mesh);
    EXPECT_EQ(model.GetMeshIndex(mesh), 0);
    EXPECT_EQ(model.GetMeshIndex(nullptr), -1);
    // Indices past the end or below zero give null instead of reading outside the array.
    EXPECT_EQ(model.GetMesh(1), nullptr);
    EXPECT_EQ(model.GetPointCloud(-1), nullptr);
    EXPECT_EQ(model.GetEntityAt(9), nullptr);
    EXPECT_EQ(model.GetEntityAt(0), axis);

    // Removal closes the gap in the typed array, so line moves from curve 1 to curve 0. Any index
    // kept from before a removal may be stale.
    EXPECT_EQ(model.RemoveEntity(arc), 1);
    EXPECT_EQ(model.GetBCurve(0), line);
    delete arc;
}

TEST(ModelBoxes, UnionOfLiveEntities)
{
    ReModel model;
    EXPECT_TRUE(model.GetEntitiesBox().IsEmpty());
    model.AddEntity(new ReAuxAxis(P(-1, 0, 0), P(0, 0, 0)));
    auto* sphere = new ReQuadricSphere;
    sphere->m_Center = P(2, 2, 2);
    sphere->m_dRadius = 1;
    model.AddEntity(sphere);
    auto* far = new ReAuxAxis(P(100, 0, 0), P(101, 0, 0));
    // Marked as deleted but still held by the model. If it were counted, the largest x would be
    // 101 instead of 3.
    far->SetDeleted(1);
    model.AddEntity(far);
    // The axis spans x from -1 to 0 and the sphere spans 2 - 1 = 1 to 2 + 1 = 3 on each axis, so
    // the union runs from (-1, 0, 0) to (3, 3, 3).
    ReBox box = model.CalculateBoxForAddIn();
    EXPECT_EQ(box.GetMinPoint(), P(-1, 0, 0));
    EXPECT_EQ(box.GetMaxPoint(), P(3, 3, 3));
    EXPECT_EQ(model.GetMinMaxBox(), box);
}

TEST(ModelFlags, ClearOnEntitiesDatumsAndElements)
{
    ReModel model;
    auto* axis = new ReAuxAxis;
    // Four bits are set so that each clearing step below can be seen to take off its own bit and
    // leave the others.
    axis->m_dwFlag = RE_FLAG_SHOWN | RE_FLAG_PICKED | RE_FLAG_SELECTED | RE_FLAG_HIGHLIGHTED;
    model.AddEntity(axis);
    auto* cloud = new RePointCloud;
    RePointCloudPoint p(1, 2, 3);
    // Selection is set on the point before it is added, so the cloud's copy has to carry it.
    p.SetSelected(1);
    cloud->AddPoint(p);
    cloud->m_dwFlag = RE_FLAG_ELEMENT_SELECTION;
    model.AddEntity(cloud);
    // Datum planes are reached through GetDatumGeo and not through the entities added above, so
    // clearing must visit them separately.
    model.GetDatumGeo().GetDatumPlane(1)->SetPicked(1);

    model.ClearCertainFlag(RE_FLAG_PICKED, 0, 1);
    EXPECT_EQ(axis->m_dwFlag, RE_FLAG_SHOWN | RE_FLAG_SELECTED | RE_FLAG_HIGHLIGHTED);
    EXPECT_EQ(model.GetDatumGeo().GetDatumPlane(1)->IsPicked(), 0);
    model.ClearHighlightedFlag();
    EXPECT_EQ(axis->IsHighlighted(), 0);
    // Clearing the selection goes down into the elements: the cloud's point, its count of selected
    // points and its element-selection flag are all checked.
    model.ClearSelectedFlag();
    EXPECT_EQ(axis->m_dwFlag, RE_FLAG_SHOWN);
    EXPECT_EQ(cloud->GetPointAt(0).IsSelected(), 0);
    EXPECT_EQ(cloud->GetNumOfSelectedPoints(), 0);
    EXPECT_EQ(cloud->m_dwFlag & RE_FLAG_ELEMENT_SELECTION, 0u);
}

TEST(ModelUnits, ConversionFactors)
{
    struct Case {
        int from, to;
        double factor;
    };
    // Each expected factor is the ratio of the two units times 0.001. An inch to millimetres is
    // 25.4 * 0.001 = 0.0254, and metre to metre is 1 * 0.001, not 1.
    const Case cases[] = {{UT_MILLIMETRE, UT_MILLIMETRE, 0.001}, {UT_CENTIMETRE, UT_MILLIMETRE, 0.01},
                          {UT_METRE, UT_MILLIMETRE, 1.0},        {UT_INCH, UT_MILLIMETRE, 0.0254},
                          {UT_FOOT, UT_MILLIMETRE, 0.3048},      {UT_METRE, UT_METRE, 0.001}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ReModel::s_UnitConversionForAddIn(c.from, c.to), c.factor) << c.from << " " << c.to;
}

TEST(ModelDatums, StandardSetAndRefit)
{
    ReModel model;
    ReAuxPlane* planes[3];
    // Fills the array with pointers to the model's own planes. They are used again after
    // UpdateDatumGeo, so the refit has to change the planes in place and not replace them.
    model.GetDatumGeo().GetThreeDatumPlanes(planes);
    // Plane 0 faces z, plane 1 faces y and plane 2 faces x, the reverse of the axis order, where
    // axis 1 is y and axis 2 is z.
    const V normals[3] = {V(0, 0, 1), V(0, 1, 0), V(1, 0, 0)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(planes[i]->GetNormal(), normals[i]);
        EXPECT_EQ(planes[i]->GetPlane().m_D, 0.0);
        EXPECT_EQ(planes[i]->IsStandard(), 1);
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(planes[i]->GetCornerPoint(k).IsOnPlane(planes[i]->GetPlane()));
    }
    // Before any refit the planes and axes reach 0.2 from the origin.
    EXPECT_EQ(planes[0]->GetCornerPoint(2), P(0.2, 0.2, 0));
    EXPECT_EQ(model.GetDatumGeo().GetDatumAxis(1)->EndPoint(), P(0, 0.2, 0));
    EXPECT_EQ(model.GetDatumGeo().GetDatumAxis(3), nullptr);

    ReBox box(P(1, 2, 3), P(4, 5, 6));
    model.GetDatumGeo().UpdateDatumGeo(box);
    for (int i = 0; i < 3; ++i) {
        // Starts empty and grows to the box around the plane's four corners.
        ReBox extent;
        for (int k = 0; k < 4; ++k)
            extent.AddPoint(planes[i]->GetCornerPoint(k));
        // Each plane covers the box's projection onto it.
        for (int k = 0; k < 8; ++k)
            EXPECT_TRUE(extent.IsContainPoint(box.Corner(k).ProjectToPlane(planes[i]->GetPlane())));
    }
    // Axis 2 must reach at least the top of the box, z = 6.
    EXPECT_GE(model.GetDatumGeo().GetDatumAxis(2)->EndPoint().Z(), 6.0);
}

TEST(ModelPersistence, WholeModelWithParentLinksAndCopies)
{
    ReModel model;
    model.SetName(L"part");
    ReMesh* mesh = MakeTetra();
    auto* owner = new ReScanLine;
    owner->SetName(L"owner");
    model.AddEntity(owner);
    model.AddEntity(mesh);
    // A plain pointer to another entity in the same model. Its address means nothing in an
    // archive, so loading and copying must each rebuild the link.
    mesh->m_pParentEntity = owner;
    auto* cloud = new RePointCloud;
    cloud->AddPoint(RePointCloudPoint(4, 5, 6));
    model.AddEntity(cloud);

    std::vector<std::uint8_t> bytes = Bytes(model);
    ReArchiveReader in(bytes);
    std::unique_ptr<ReObject> obj(ReLoadObject(in));
    ASSERT_TRUE(obj);
    auto& back = static_cast<ReModel&>(*obj);
    EXPECT_EQ(back.GetName(), L"part");
    ASSERT_EQ(back.GetNumOfMeshes(), 1);
    ReMesh* m2 = back.GetMesh(0);
    EXPECT_EQ(m2->GetNumOfFaces(), 4);
    EXPECT_EQ(m2->GetName(), L"tetra");
    EXPECT_EQ(m2->m_pParentEntity, back.GetScanLine(0));  // the link follows the loaded entity
    EXPECT_EQ(Bytes(back), bytes);

    ReModel copy(model);
    ASSERT_EQ(copy.GetNumOfMeshes(), 1);
    EXPECT_NE(copy.GetMesh(0), mesh);
    // The copy's link must lead to its own scan line; one still pointing at the source's would
    // dangle once the source was gone.
    EXPECT_EQ(copy.GetMesh(0)->m_pParentEntity, copy.GetScanLine(0));
    EXPECT_EQ(Bytes(copy), bytes);

    // A failed load leaves the model as it was.
    bytes.resize(bytes.size() - 3);
    ReArchiveReader cut(bytes);
    // Load expects the reader to be inside the object's block, so the type code and the block
    // header are consumed first.
    cut.Read<std::uint32_t>();
    cut.BeginBlock();
    EXPECT_EQ(copy.Load(cut), 0);
    EXPECT_EQ(copy.GetNumOfEntities(), 3);
}

// Progress callback that returns 1 to go on and 0 to stop: 49 continues, 50 stops.
int StopAtHalf(int percent, const std::wstring&)
{
    return percent < 50 ? 1 : 0;
}

TEST(ModelBackup, EntityListStopsWhenAsked)
{
    // The unique pointers keep ownership while list only borrows, as saving needs read access
    // alone.
    std::vector<std::unique_ptr<ReEntity>> owned;
    std::vector<const ReEntity*> list;
    for (int i = 0; i < 4; ++i) {
        owned.push_back(std::make_unique<ReAuxAxis>(P(0, 0, 0), P(i, 1, 0)));
        list.push_back(owned.back().get());
    }
    ReArchiveWriter ar;
    ReModel::SaveEntityList(ar, list);
    ReArchiveReader all(ar.Buffer());
    std::vector<ReEntity*> out;
    EXPECT_TRUE(ReModel::LoadEntityList(all, out));
    EXPECT_EQ(out.size(), 4u);
    for (ReEntity* e : out)
        delete e;
    // Drops the pointers just deleted, because the vector does not own them. A new reader is
    // needed too, as the first has already moved through the buffer.
    out.clear();
    ReArchiveReader stopped(ar.Buffer());
    EXPECT_FALSE(ReModel::LoadEntityList(stopped, out, StopAtHalf));
    EXPECT_EQ(out.size(), 2u);  // read before the stop; the caller deletes them
    for (ReEntity* e : out)
        delete e;
}

TEST(ModelBackup, SaveAndRestoreEntities)
{
    ReModel model;
    ReMesh* mesh = MakeTetra();
    model.AddEntity(mesh);
    std::wstring path;
    // The path is an output: SaveEntity chooses the file and reports it here.
    ASSERT_EQ(model.SaveEntity(mesh, path, 0, 0), 1);
    ASSERT_FALSE(path.empty());
    const std::filesystem::path file(platform::ToUtf8(path));
    EXPECT_TRUE(std::filesystem::exists(file));

    std::vector<ReEntity*> restored;
    ASSERT_EQ(ReModel::RestoreEntity(path, restored, nullptr), 1);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(Bytes(*restored[0]), Bytes(*mesh));
    for (ReEntity* e : restored)
        delete e;

    // A second backup gets a file of its own.
    auto* axis = new ReAuxAxis(P(0, 0, 0), P(0, 0, 1));
    model.AddEntity(axis);
    std::wstring second;
    ASSERT_EQ(model.SaveEntity(axis, second, 3, 1), 1);
    EXPECT_NE(second, path);

    // Cutting off a single byte must be enough to make the restore report failure.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
    restored.clear();
    EXPECT_EQ(ReModel::RestoreEntity(path, restored, nullptr), 0);
    for (ReEntity* e : restored)  // the caller deletes what was read
        delete e;
    // With the file gone, the next restore must fail and add nothing to the list.
    std::filesystem::remove(file);
    std::filesystem::remove(platform::ToUtf8(second));
    restored.clear();
    EXPECT_EQ(ReModel::RestoreEntity(path, restored, nullptr), 0);
    EXPECT_TRUE(restored.empty());
    EXPECT_EQ(model.SaveEntity(nullptr, path), 0);
}

TEST(ModelSubMeshes, ParentLinksSurviveSaveCopyAndBackup)
{
    ReModel model;
    ReMesh* mesh = MakeTetra();
    model.AddEntity(mesh);
    auto* region = new ReSubMesh(std::vector<int>{0, 2}, mesh);
    region->SetName(L"region");
    model.AddEntity(region);
    // Has no parent, so it must load with a null link and must stay out of the mesh's backup.
    auto* stranger = new ReSubMesh(std::vector<int>{1}, nullptr);
    model.AddEntity(stranger);
    ASSERT_EQ(model.GetNumOfSubMeshes(), 2);

    // Whole model.
    std::vector<std::uint8_t> bytes = Bytes(model);
    ReArchiveReader in(bytes);
    std::unique_ptr<ReObject> obj(ReLoadObject(in));
    ASSERT_TRUE(obj);
    auto& back = static_cast<ReModel&>(*obj);
    ASSERT_EQ(back.GetNumOfSubMeshes(), 2);
    EXPECT_EQ(back.GetSubMesh(0)->GetParent(), back.GetMesh(0));
    EXPECT_EQ(back.GetSubMesh(1)->GetParent(), nullptr);

    // Copy.
    ReModel copy(model);
    EXPECT_EQ(copy.GetSubMesh(0)->GetParent(), copy.GetMesh(0));

    // A mesh's backup takes its own sub-meshes along, linked to the restored mesh.
    std::wstring path;
    ASSERT_EQ(model.SaveEntity(mesh, path), 1);
    std::vector<ReEntity*> restored;
    ASSERT_EQ(ReModel::RestoreEntity(path, restored), 1);
    // The mesh and region, but not stranger. The mesh comes first, so the sub-mesh can be linked
    // to it.
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0]->GetObjectType(), OT_MESH);
    ASSERT_EQ(restored[1]->GetObjectType(), OT_SUBMESH);
    EXPECT_EQ(static_cast<ReSubMesh*>(restored[1])->GetParent(), restored[0]);
    EXPECT_EQ(restored[1]->GetName(), L"region");
    // Deletes in reverse, so the sub-mesh goes before the mesh it points to.
    for (auto it = restored.rbegin(); it != restored.rend(); ++it)
        delete *it;
    std::filesystem::remove(platform::ToUtf8(path));
}

}  // namespace
