// The extraction page's UV-curve network driven through the headless host
// with the stand-in's mouse and keys, on the generated part: a side region
// made free-form, the network mode switched on, a user curve added by two
// clicks, an inner curve dragged and one deleted, each undone with Ctrl+Z,
// a drag let go off the surface and a refused link leaving the network as
// it was, and the fit handing a NetBlend surface to Kestora.
// CGAL (in the generated part) before OpenCASCADE, whose Handle macro it trips on.
#include "ExtractionPageFixture.h"

#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/DocRegistry.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReSubMesh.h"
#include "kernel/algo/MeshDecompose.h"
#include "features/TalvexServices.h"
#include "kestora/host.h"
#include "kestora/kestora.h"
#include "surface/uiASEWizardPage.h"
#include "talvexres/ResourceIds.h"
#include "tests/support/AddinHarness.h"
#include "view/CDocView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>

namespace fs = std::filesystem;
using namespace addin_harness;
using namespace extraction_page;

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("surfaceuvpage", true));

class SurfaceUVPageTest : public ExtractionPageFixture {
protected:
    void SetUp() override
    {
        ExtractionPageFixture::SetUp();
        if (HasFatalFailure()) return;
        // The largest region with nine tenths of its faces on the side x = +L.
        for (ReSubMesh* r : regions) {
            int onSide = 0;
            for (int f : r->GetFaceIDs()) onSide += shape.label[static_cast<size_t>(f)] == part::SideXPlus;
            if (onSide * 10 > int(r->GetFaceIDs().size()) * 9 &&
                (!side || r->GetFaceIDs().size() > side->GetFaceIDs().size()))
                side = r;
        }
        ASSERT_NE(side, nullptr);
        // The side region as a free-form surface, shown on the page.
        side->SetSelected(1);
        Page()->OnPageSelectionChanged();
        ASSERT_TRUE(host->PagePress(L"10634", &error)) << error;
        result = ResultOf(side);
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->GetObjectType(), OT_BSURFACE);
        for (ReEntity* s : Page()->m_pSet->Results()) s->SetSelected(0);
        result->SetSelected(1);
        Page()->OnPageSelectionChanged();
        // The side x = +L faces the viewer from the right.
        std::vector<std::uint8_t> image;
        ASSERT_TRUE(host->SetViewOrientation(L"right", &error)) << error;
        ASSERT_TRUE(host->RenderActiveDocumentView(0, 640, 480, image, &error)) << error;
        CComPtr<IKestoraModelView> active;
        part->m_pHostDoc->QueryActiveView(&active);
        ASSERT_TRUE(FindDocView(part->m_pHostDoc, active, &view));
    }

    uiASEUVMode_c& Mode() const { return Page()->m_UV; }
    // The window point of the region's vertex whose map parameters lie
    // nearest (u, v), checked to pick that vertex back.
    std::pair<int, int> At(double u, double v, int* vertex = nullptr) const
    {
        const UVParameterMapResult& map = Mode().Map();
        const ReMesh* m = Mode().Engine().GetMesh();
        int best = -1;
        double bestD = 1e9;
        for (std::size_t i = 0; i < map.unit.size(); ++i)
            if (map.mapped[i] && !m->GetVertexAt(int(i)).IsBoundaryVertex()) {
                const double d = std::hypot(map.unit[i][0] - u, map.unit[i][1] - v);
                if (d < bestD) bestD = d, best = int(i);
            }
        EXPECT_GE(best, 0);
        const ReVertex& p = m->GetVertexAt(best);
        const auto w = view->ModelToWindow(p.X(), p.Y(), p.Z());
        const int x = int(std::lround(w[0])), y = int(std::lround(w[1]));
        double pu, pv;
        int picked = -1;
        EXPECT_TRUE(Mode().ParametersAt(view, x, y, pu, pv, &picked)) << u << " " << v;
        if (vertex) *vertex = picked;
        return {x, y};
    }
    // The window point of an order entry's curve at the middle of its range.
    std::pair<int, int> CurveMiddle(UVFamily f, int pos) const
    {
        const SurfaceFitRecord& n = Mode().Engine().Network();
        const ReBCurve* c = n.Curve(f, n.Order(f)[std::size_t(pos)]);
        double t0 = 0, t1 = 1;
        c->GetParameterRange(t0, t1);
        RePoint<double> p;
        c->EvaluatePoint(0.5 * (t0 + t1), p);
        const auto w = view->ModelToWindow(p.X(), p.Y(), p.Z());
        return {int(std::lround(w[0])), int(std::lround(w[1]))};
    }
    double Value(UVFamily f, int pos) const
    {
        const SurfaceFitRecord& n = Mode().Engine().Network();
        double a = 0, b = 0;
        n.Values(f, n.Order(f)[std::size_t(pos)], a, b);
        return 0.5 * (a + b);
    }
    std::size_t Told() const { return host->Messages().size(); }

    ReSubMesh* side = nullptr;
    ReEntity* result = nullptr;
    CDocView* view = nullptr;
};

}  // namespace

TEST_F(SurfaceUVPageTest, NetworkEditedWithTheMouseAndFitIntoKestora)
{
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    ASSERT_EQ(Mode().Engine().CountCurves(), 8);

    // Two clicks on the scan: a user curve through both vertices.
    const auto a = At(0.2, 0.2), b = At(0.25, 0.8);
    ASSERT_TRUE(host->ViewClick(a.first, a.second, &error)) << error;
    EXPECT_EQ(Mode().Picks().size(), 1u);
    ASSERT_TRUE(host->ViewClick(b.first, b.second, &error)) << error;
    EXPECT_TRUE(Mode().Picks().empty());
    ASSERT_EQ(Mode().Engine().CountCurves(), 9);
    // The same vertex twice leaves no pick.
    ASSERT_TRUE(host->ViewClick(a.first, a.second, &error)) << error;
    ASSERT_TRUE(host->ViewClick(a.first, a.second, &error)) << error;
    EXPECT_TRUE(Mode().Picks().empty());
    // A link crossing the new curve is refused: the message, one pick kept.
    const std::size_t before = Told();
    const auto c = At(0.27, 0.2), d = At(0.18, 0.8);
    ASSERT_TRUE(host->ViewClick(c.first, c.second, &error)) << error;
    ASSERT_TRUE(host->ViewClick(d.first, d.second, &error)) << error;
    EXPECT_EQ(Mode().Engine().CountCurves(), 9);
    ASSERT_EQ(Told(), before + 1);
    EXPECT_EQ(host->Messages().back().text,
              std::wstring(L"These two points cannot be joined by a curve on the surface."));
    EXPECT_EQ(Mode().Picks().size(), 1u);
    ASSERT_TRUE(host->ViewClick(c.first, c.second, &error)) << error;  // taken back
    EXPECT_TRUE(Mode().Picks().empty());

    // A drag of the inner iso at 2/3 of the V family towards 0.55.
    const int vPos = int(Mode().Engine().Network().orderV.size()) - 2;
    const double was = Value(UVFamily::V, vPos);
    // The curve is selected as from the list; the drag may start anywhere
    // on the scan.
    const int vIndex = int(Mode().Engine().Network().orderU.size()) + vPos;
    ASSERT_TRUE(Mode().SelectCurve(vIndex));
    const auto grab = CurveMiddle(UVFamily::V, vPos);
    int target = -1;
    const auto to = At(0.5, 0.55, &target);
    ASSERT_TRUE(host->ViewDrag(grab.first, grab.second, to.first, to.second, &error)) << error;
    const double now = Value(UVFamily::V, vPos);
    EXPECT_NEAR(now, 0.55, 0.05) << "was " << was;
    EXPECT_GT(std::abs(now - was), 0.05);
    // A drag let go off the surface: the message, the curve where it was.
    const std::size_t told = Told();
    const auto grab2 = CurveMiddle(UVFamily::V, vPos);
    ASSERT_TRUE(host->ViewDrag(grab2.first, grab2.second, 5, 5, &error)) << error;
    EXPECT_NEAR(Value(UVFamily::V, vPos), now, 1e-12);
    EXPECT_EQ(Told(), told + 1);

    // Delete the selected (dragged) curve with the Delete key; undo it and
    // the drag and the user curve, one Ctrl+Z each.
    ASSERT_TRUE(host->ViewKey(L"delete", &error)) << error;
    EXPECT_EQ(Mode().Engine().CountCurves(), 8);
    ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
    EXPECT_EQ(Mode().Engine().CountCurves(), 9);
    ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
    EXPECT_NEAR(Value(UVFamily::V, vPos), was, 1e-12);
    ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
    EXPECT_EQ(Mode().Engine().CountCurves(), 8);
    // An outer curve cannot be deleted.
    ASSERT_TRUE(Mode().SelectCurve(0));
    const std::size_t told2 = Told();
    ASSERT_TRUE(host->ViewKey(L"delete", &error)) << error;
    EXPECT_EQ(Mode().Engine().CountCurves(), 8);
    EXPECT_EQ(Told(), told2 + 1);
    EXPECT_NE(Page()->m_pSet->IsResult(result), false);  // the result was not deleted

    // The fit: a NetBlend surface in Kestora, one valid face, and the
    // result's figures measured on it.
    ASSERT_TRUE(host->PagePress(L"10637", &error)) << error;
    ASSERT_NE(Mode().HostRef(), nullptr) << Narrow(Mode().LastMessage());
    int blends = 0;
    for (const auto& s : host->Shapes())
        if (s.kind == L"NetBlend") {
            ++blends;
            EXPECT_EQ(s.faces, 1);
            EXPECT_TRUE(s.valid);
        }
    EXPECT_EQ(blends, 1);
    EXPECT_GE(Mode().FitMax(), 0.0);
    // The map now measures the Kestora surface: a vertex's distance is the
    // one Kestora's face gives for its closest point (every 7th vertex).
    {
        CComVariant list;
        ASSERT_EQ(Mode().HostRef()->feature->ListFaces(&list), S_OK);
        LONG first = 0;
        IUnknown* item = nullptr;
        ASSERT_EQ(SafeArrayGetElement(list.parray, &first, &item), S_OK);
        CComQIPtr<IKestoraFace> face(item);
        item->Release();
        ASSERT_TRUE(face);
        const ReMesh* m = Mode().Engine().GetMesh();
        int compared = 0;
        for (int i = 0; i < m->GetNumOfVertices(); i += 7) {
            if (!Mode().Map().mapped[std::size_t(i)]) continue;
            const ReVertex& p = m->GetVertexAt(i);
            CComVariant r;
            ASSERT_EQ(face->ClosestPoint(p.X(), p.Y(), p.Z(), &r), S_OK);
            double* v = nullptr;
            SafeArrayAccessData(r.parray, reinterpret_cast<void**>(&v));
            const bool found = v[0] == 0;
            const double d = std::sqrt((v[1] - p.X()) * (v[1] - p.X()) + (v[2] - p.Y()) * (v[2] - p.Y()) +
                                       (v[3] - p.Z()) * (v[3] - p.Z()));
            SafeArrayUnaccessData(r.parray);
            if (!found) continue;
            EXPECT_NEAR(Mode().Map().distance[std::size_t(i)], d, 1e-6 + 1e-3 * d) << "vertex " << i;
            ++compared;
        }
        EXPECT_GT(compared, 20);
    }
    ASSERT_TRUE(host->PageSet(L"10614", L"0", &error)) << error;
    EXPECT_FALSE(Mode().Active());
}

// The network fit's body in Kestora is the result's: hiding it in Kestora's
// tree hides the result on the page and lists it; showing it brings the
// result back; hiding the result on the page hides the body.
TEST_F(SurfaceUVPageTest, TheFittedBodyAndItsResultShowAndHideTogether)
{
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(host->PagePress(L"10637", &error)) << error;
    const UVHostCurveRef* ref = Mode().HostRef();
    ASSERT_NE(ref, nullptr) << Narrow(Mode().LastMessage());
    const std::wstring name = ref->featureName;
    CComPtr<IKestoraFeature> feature = ref->feature;
    ASSERT_TRUE(feature);
    ASSERT_TRUE(host->PageSet(L"10614", L"0", &error)) << error;
    auto bodyShown = [&] {
        for (const auto& s : host->Shapes())
            if (s.name == name) return s.shown;
        return false;
    };
    ASSERT_TRUE(bodyShown());

    CComPtr<IKestoraFeatureTree> tree;
    ASSERT_EQ(S_OK, part->m_pHostDoc->QueryFeatureTree(&tree));
    VARIANT_BOOL ok = VARIANT_FALSE;
    part->m_pHostDoc->ClearSelection(1);
    feature->Select(VARIANT_FALSE, 0, &ok);
    ASSERT_EQ(S_OK, tree->HideSelectedBodies());
    EXPECT_FALSE(result->IsShown());
    EXPECT_EQ(std::vector<ReEntity*>{result}, Page()->m_Hidden);
    EXPECT_EQ(1, Page()->m_HiddenList.Count());
    // Its row chosen in the list marks it; showing it takes the mark away.
    EXPECT_FALSE(result->TestFlag(RE_FLAG_SELECTED_HIDDEN));
    ASSERT_TRUE(host->ListInput(L"10641", L"click", 0, &error)) << error;
    host->PumpMessages();
    EXPECT_TRUE(result->TestFlag(RE_FLAG_SELECTED_HIDDEN));

    part->m_pHostDoc->ClearSelection(1);
    feature->Select(VARIANT_FALSE, 0, &ok);
    ASSERT_EQ(S_OK, tree->ShowSelectedBodies());
    EXPECT_TRUE(result->IsShown());
    EXPECT_TRUE(Page()->m_Hidden.empty());
    EXPECT_FALSE(result->TestFlag(RE_FLAG_SELECTED_HIDDEN));

    for (ReEntity* s : Page()->m_pSet->Results()) s->SetSelected(0);
    result->SetSelected(1);
    Page()->OnPageSelectionChanged();
    ASSERT_TRUE(host->RunCommand(L"Hide", &error)) << error;
    EXPECT_FALSE(result->IsShown());
    EXPECT_FALSE(bodyShown());
}

// OK after a fit keeps the network's NetBlend surface as the result's host
// surface: it and its sketches go into the extraction folder, and no second
// surface is built from the extraction's own fit.
TEST_F(SurfaceUVPageTest, OkKeepsTheFittedSurfaceInsteadOfBuildingTheResultAgain)
{
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    ASSERT_TRUE(host->PagePress(L"10637", &error)) << error;
    ASSERT_NE(Mode().HostRef(), nullptr) << Narrow(Mode().LastMessage());
    const std::wstring blend = Mode().HostRef()->featureName;
    const std::size_t sketches = Mode().HostRef()->uSketches.size() + Mode().HostRef()->vSketches.size();
    ASSERT_GE(sketches, 4u);
    ASSERT_TRUE(host->PageOk(&error)) << error;

    int surfaces = 0;
    for (const auto& s : host->Shapes())
        if (s.faces > 0) {
            ++surfaces;
            EXPECT_EQ(s.name, blend);
            EXPECT_EQ(s.kind, L"NetBlend");
            EXPECT_TRUE(s.valid);
        }
    EXPECT_EQ(surfaces, 1);
    std::wstring folder;
    for (const auto& f : host->Features())
        if (f.kind == L"Folder") folder = f.name;
    ASSERT_FALSE(folder.empty());
    std::size_t inFolder = 0;
    bool blendInFolder = false;
    for (const auto& f : host->Features())
        if (f.parent == folder) {
            ++inFolder;
            blendInFolder = blendInFolder || f.name == blend;
            // The network's sketches are construction: hidden, the surface shown.
            EXPECT_EQ(f.hidden, f.name != blend) << Narrow(f.name);
        }
    EXPECT_TRUE(blendInFolder);
    EXPECT_EQ(inFolder, sketches + 1);
}

// Seen close up, the scan's triangles are many pixels across, so that a
// click on the region often lies farther from every corner than the view's
// vertex pick square: the click still picks, the corner of the triangle
// under the cursor nearest to it.
TEST_F(SurfaceUVPageTest, ClickInsideALargeTrianglePicksItsNearestCorner)
{
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    ASSERT_TRUE(host->ZoomActiveView(12.0, &error)) << error;
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(host->RenderActiveDocumentView(0, 640, 480, image, &error)) << error;
    const ReMesh* m = Mode().Engine().GetMesh();
    int tried = 0;
    for (int f = 0; f < m->GetNumOfFaces() && tried < 3; ++f) {
        const int* id = m->GetFaceAt(f).m_nVertexID;
        std::array<std::array<double, 3>, 3> w;
        double cx = 0, cy = 0;
        for (int k = 0; k < 3; ++k) {
            const ReVertex& p = m->GetVertexAt(id[k]);
            w[std::size_t(k)] = view->ModelToWindow(p.X(), p.Y(), p.Z());
            cx += w[std::size_t(k)][0] / 3, cy += w[std::size_t(k)][1] / 3;
        }
        const int x = int(std::lround(cx)), y = int(std::lround(cy));
        bool far = x > 20 && y > 20 && x < 620 && y < 460;
        for (const auto& c : w) far = far && (std::abs(c[0] - x) > 9 || std::abs(c[1] - y) > 9);
        if (!far || view->PickMeshVertexFromList(*m, ViewPoint{x, y}, {}) >= 0) continue;
        ++tried;
        int nearest = id[0];
        double best = 1e300;
        for (int k = 0; k < 3; ++k) {
            const double d = std::hypot(w[std::size_t(k)][0] - x, w[std::size_t(k)][1] - y);
            if (d < best) best = d, nearest = id[k];
        }
        ASSERT_TRUE(host->ViewClick(x, y, &error)) << error;
        ASSERT_EQ(Mode().Picks().size(), 1u) << "face " << f;
        EXPECT_EQ(Mode().Picks()[0], nearest);
        ASSERT_TRUE(host->ViewClick(x, y, &error)) << error;  // the same again takes it back
        EXPECT_TRUE(Mode().Picks().empty());
    }
    EXPECT_EQ(tried, 3) << "no triangle large enough on screen";
}

// While the network is edited a click beside the region (on the empty
// background, or on another region of the scan) clears the picks and the
// curve selection and leaves the mode and its result as they were.
TEST_F(SurfaceUVPageTest, ClicksBesideTheRegionKeepTheNetworkMode)
{
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    // Another region's vertex on screen, off the side region.
    std::pair<int, int> other{-1, -1};
    for (ReSubMesh* r : regions) {
        if (r == side || other.first >= 0) continue;
        for (int f : r->GetFaceIDs()) {
            const ReMesh* whole = r->GetParentMesh();
            const ReVertex& p = whole->GetVertexAt(whole->GetFaceAt(f).m_nVertexID[0]);
            const auto w = view->ModelToWindow(p.X(), p.Y(), p.Z());
            const int x = int(std::lround(w[0])), y = int(std::lround(w[1]));
            double u, v;
            int vertex = -1;
            if (x > 10 && y > 10 && x < 630 && y < 470 && !Mode().ParametersAt(view, x, y, u, v, &vertex) && vertex < 0 &&
                Mode().CurveAt(view, x, y) < 0) {
                other = {x, y};
                break;
            }
        }
    }
    const auto [px, py] = At(0.5, 0.5);
    for (const std::pair<int, int>& beside : {std::pair<int, int>{3, 3}, other}) {
        if (beside.first < 0) continue;
        ASSERT_TRUE(host->ViewClick(px, py, &error)) << error;
        ASSERT_EQ(Mode().Picks().size(), 1u);
        ASSERT_TRUE(host->ViewClick(beside.first, beside.second, &error)) << error;
        EXPECT_TRUE(Mode().Active()) << beside.first << " " << beside.second;
        EXPECT_EQ(Mode().Result(), result);
        EXPECT_TRUE(Mode().Picks().empty());
    }
    EXPECT_GE(other.first, 0) << "no other region on screen";
}

// Back from the completion step takes the commit back by deleting its
// folder, and Kestora deletes a folder with what it holds: the NetBlend
// surface fitted before the commit (and its sketches) must come out of the
// folder first and stay in the part.
TEST_F(SurfaceUVPageTest, CompletionBackKeepsTheFittedSurfaceOutOfTheDeletedFolder)
{
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    ASSERT_TRUE(host->PagePress(L"10637", &error)) << error;
    ASSERT_NE(Mode().HostRef(), nullptr) << Narrow(Mode().LastMessage());
    const std::wstring blend = Mode().HostRef()->featureName;
    std::vector<std::wstring> sketches;
    for (const auto* list : {&Mode().HostRef()->uSketches, &Mode().HostRef()->vSketches})
        for (const auto& f : *list) {
            CComBSTR name;
            f->QueryName(&name);
            sketches.push_back(name.str());
        }
    ASSERT_GE(sketches.size(), 4u);
    const auto find = [&](const std::wstring& name) -> std::optional<kestora::FeatureInfo> {
        for (const auto& f : host->Features())
            if (f.name == name) return f;
        return std::nullopt;
    };

    ASSERT_TRUE(host->PageNext(&error)) << error;  // commit, then the completion step
    const auto inFolder = find(blend);
    ASSERT_TRUE(inFolder.has_value());
    ASSERT_FALSE(inFolder->parent.empty());  // filed in the commit's folder
    const std::wstring folder = inFolder->parent;

    ASSERT_TRUE(host->PageBack(&error)) << error;  // the commit taken back
    EXPECT_FALSE(find(folder).has_value());
    const auto kept = find(blend);
    ASSERT_TRUE(kept.has_value()) << "the fitted surface went with the folder";
    EXPECT_TRUE(kept->parent.empty());
    for (const std::wstring& s : sketches) {
        const auto f = find(s);
        ASSERT_TRUE(f.has_value()) << Narrow(s);
        EXPECT_TRUE(f->parent.empty()) << Narrow(s);
    }
    int surfaces = 0;
    for (const auto& s : host->Shapes())
        if (s.faces > 0) {
            ++surfaces;
            EXPECT_EQ(s.name, blend);
            EXPECT_TRUE(s.valid);
        }
    EXPECT_EQ(surfaces, 1);
}

// The iso-curve counts in boxes 10612 and 10613 lay the regular network
// again (one undo step); another kind's button while the network is edited
// is refused with string 1043 and the result stays free-form.
TEST_F(SurfaceUVPageTest, IsoCountBoxesAndOtherKindsWhileEditing)
{
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    const SurfaceFitRecord& n = Mode().Engine().Network();
    EXPECT_EQ(n.orderU.size(), 4u);
    EXPECT_EQ(n.orderV.size(), 4u);
    ASSERT_TRUE(host->PageSet(L"10612", L"6", &error)) << error;
    EXPECT_EQ(n.orderU.size(), 6u);
    EXPECT_EQ(n.orderV.size(), 4u);
    ASSERT_TRUE(host->PageSet(L"10613", L"5", &error)) << error;
    EXPECT_EQ(n.orderU.size(), 6u);
    EXPECT_EQ(n.orderV.size(), 5u);
    for (std::size_t i = 0; i < n.orderU.size(); ++i) EXPECT_NE(n.Curve(UVFamily::U, n.orderU[i]), nullptr);
    ASSERT_TRUE(host->ViewKey(L"ctrl+z", &error)) << error;
    EXPECT_EQ(n.orderU.size(), 6u);
    EXPECT_EQ(n.orderV.size(), 4u);

    const std::size_t told = Told();
    ASSERT_TRUE(host->PagePress(L"10626", &error)) << error;  // plane
    ASSERT_EQ(Told(), told + 1);
    EXPECT_EQ(host->Messages().back().text, Services().LoadText(kIdsExtractTypeRefused));
    EXPECT_TRUE(Page()->m_pSet->IsResult(result));
    EXPECT_EQ(result->GetObjectType(), OT_BSURFACE);
    EXPECT_TRUE(Mode().Active());
}

TEST_F(SurfaceUVPageTest, ModeOffAndOnKeepsTheRegionCopyUntilTheRegionChanges)
{
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    const ReMesh* copy = Mode().Engine().GetMesh();
    ASSERT_NE(copy, nullptr);
    const int faces = copy->GetNumOfFaces();
    EXPECT_EQ(faces, int(side->GetFaceIDs().size()));
    const std::vector<std::array<double, 2>> unit = Mode().Map().unit;

    // Off and on over the same region: the same copy, the same map.
    ASSERT_TRUE(host->PageSet(L"10614", L"0", &error)) << error;
    EXPECT_FALSE(Mode().Active());
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    EXPECT_EQ(Mode().Engine().GetMesh(), copy);
    ASSERT_EQ(Mode().Map().unit.size(), unit.size());
    for (std::size_t i = 0; i < unit.size(); ++i) {
        EXPECT_EQ(Mode().Map().unit[i][0], unit[i][0]) << i;
        EXPECT_EQ(Mode().Map().unit[i][1], unit[i][1]) << i;
    }
    EXPECT_EQ(Mode().Engine().CountCurves(), 8);

    // The region loses a face: the next start copies it again.
    std::vector<int> fewer = side->GetFaceIDs();
    fewer.pop_back();
    ASSERT_TRUE(host->PageSet(L"10614", L"0", &error)) << error;
    side->ResetFaces(fewer);
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    ASSERT_NE(Mode().Engine().GetMesh(), nullptr);
    EXPECT_EQ(Mode().Engine().GetMesh()->GetNumOfFaces(), faces - 1);
    EXPECT_EQ(Mode().Map().unit.size(), std::size_t(Mode().Engine().GetMesh()->GetNumOfVertices()));
}

// Forward to the completion step and Back keep the result's network and its
// Kestora surface: the network mode comes back with the edited network (a
// 5 x 4 one, not the regular 4 x 4), and a second fit replaces the first
// surface and its sketches, keeping the first surface's name.
TEST_F(SurfaceUVPageTest, CompletionBackKeepsTheNetworkAndARefitReplacesTheSurface)
{
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    ASSERT_TRUE(host->PageSet(L"10612", L"5", &error)) << error;
    ASSERT_EQ(Mode().Engine().Network().orderU.size(), 5u);
    ASSERT_TRUE(host->PagePress(L"10637", &error)) << error;
    ASSERT_NE(Mode().HostRef(), nullptr) << Narrow(Mode().LastMessage());
    const std::wstring blend = Mode().HostRef()->featureName;
    std::vector<std::wstring> firstSketches;
    for (const auto* list : {&Mode().HostRef()->uSketches, &Mode().HostRef()->vSketches})
        for (const auto& f : *list) {
            CComBSTR name;
            f->QueryName(&name);
            firstSketches.push_back(name.str());
        }
    ASSERT_EQ(firstSketches.size(), 9u);

    ASSERT_TRUE(host->PageNext(&error)) << error;
    ASSERT_TRUE(host->PageBack(&error)) << error;
    ASSERT_NE(Page(), nullptr);
    ASSERT_TRUE(Page()->m_pSet->IsResult(result));
    for (ReEntity* s : Page()->m_pSet->Results()) s->SetSelected(0);
    result->SetSelected(1);
    Page()->OnPageSelectionChanged();
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    EXPECT_EQ(Mode().Engine().Network().orderU.size(), 5u);
    EXPECT_EQ(Mode().Engine().Network().orderV.size(), 4u);
    ASSERT_NE(Mode().HostRef(), nullptr);
    EXPECT_EQ(Mode().HostRef()->featureName, blend);

    ASSERT_TRUE(host->PagePress(L"10637", &error)) << error;
    ASSERT_NE(Mode().HostRef(), nullptr) << Narrow(Mode().LastMessage());
    EXPECT_EQ(Mode().HostRef()->featureName, blend);
    int blends = 0;
    for (const auto& s : host->Shapes())
        if (s.kind == L"NetBlend") {
            ++blends;
            EXPECT_EQ(s.name, blend);
            EXPECT_TRUE(s.valid);
        }
    EXPECT_EQ(blends, 1);
    // The first fit's sketches went with its surface (the new ones are
    // made while the old ones still stand, so they have other names).
    for (const auto& f : host->Features())
        EXPECT_EQ(std::find(firstSketches.begin(), firstSketches.end(), f.name), firstSketches.end())
            << "the first fit's sketch " << Narrow(f.name) << " is still there";
}

// The parameter-map view (check box 10600) and the network mode (10614) go
// on and off apart, as the user clicks them: the map of the free-form
// result without the network (the result and its region hidden under it,
// the legend beside it, the distance read where the cursor rests), the
// network switched on and off under the map, the network alone on the scan
// without the map, and the map's end giving the result and its region back.
TEST_F(SurfaceUVPageTest, TheMapViewAndTheNetworkModeAreIndependent)
{
    constexpr int W = 640, H = 480;
    std::vector<std::array<int, 3>> bands;
    for (int b = 0; b < 28; ++b) {
        unsigned char rgb[3];
        Services().DistanceBandColour(b, rgb);
        bands.push_back({rgb[0], rgb[1], rgb[2]});
    }
    // Pixels of the picture (left three quarters) and of the legend's
    // column (the right quarter) in a distance colour, and pixels in the
    // network's V-curve purple.
    struct Counts {
        int picture = 0, legend = 0, curves = 0;
    };
    const auto render = [&] {
        Counts c;
        std::vector<std::uint8_t> image;
        EXPECT_TRUE(host->RenderActiveDocumentView(0, W, H, image, &error)) << error;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::uint8_t* p = &image[(std::size_t(y) * W + x) * 4];
                const auto near = [&](const std::array<int, 3>& q) {
                    return std::abs(p[0] - q[0]) <= 2 && std::abs(p[1] - q[1]) <= 2 && std::abs(p[2] - q[2]) <= 2;
                };
                if (near({120, 0, 160})) ++c.curves;
                if (std::any_of(bands.begin(), bands.end(), near)) ++(x < W * 3 / 4 ? c.picture : c.legend);
            }
        return c;
    };
    const auto checked = [&](long id) {
        for (const auto& c : host->OpenPageControls())
            if (c.id == id) return c.visible && c.value == L"1";
        return false;
    };
    const Counts before = render();
    ASSERT_TRUE(result->IsShown());
    ASSERT_TRUE(side->IsShown());

    // The map alone: drawn with its legend, no network; the result and its
    // region hidden under it; the distance of the vertex under the cursor.
    ASSERT_TRUE(host->PageSet(L"10600", L"1", &error)) << error;
    ASSERT_TRUE(Mode().MapViewOn()) << Narrow(Mode().LastMessage());
    EXPECT_FALSE(Mode().Active());
    EXPECT_TRUE(checked(10600));
    EXPECT_FALSE(checked(10614));
    EXPECT_FALSE(result->IsShown());
    EXPECT_FALSE(side->IsShown());
    const Counts map = render();
    EXPECT_GT(map.picture, before.picture + 500) << before.picture;
    EXPECT_GT(map.legend, before.legend + 300) << before.legend;
    EXPECT_EQ(map.curves, before.curves);
    int vertex = -1;
    const auto inside = At(0.5, 0.5, &vertex);
    ASSERT_TRUE(host->ViewMove(inside.first, inside.second, &error)) << error;
    EXPECT_EQ(Mode().HoveredVertex(), vertex);

    // The network on under the map and off again: the map stays.
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    EXPECT_TRUE(Mode().MapViewOn());
    EXPECT_TRUE(checked(10600));
    EXPECT_GT(render().curves, before.curves + 50);
    ASSERT_TRUE(host->PageSet(L"10614", L"0", &error)) << error;
    EXPECT_FALSE(Mode().Active());
    EXPECT_TRUE(Mode().MapViewOn());
    EXPECT_FALSE(result->IsShown());
    EXPECT_EQ(render().curves, before.curves);

    // The map off: the result and its region as before, nothing of the map drawn.
    ASSERT_TRUE(host->PageSet(L"10600", L"0", &error)) << error;
    EXPECT_FALSE(Mode().MapViewOn());
    EXPECT_TRUE(result->IsShown());
    EXPECT_TRUE(side->IsShown());
    const Counts off = render();
    EXPECT_LT(std::abs(off.picture - before.picture), 200) << off.picture << " against " << before.picture;
    EXPECT_LT(std::abs(off.legend - before.legend), 50) << off.legend << " against " << before.legend;

    // The network alone: its curves on the scan, no map, the result shown.
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    EXPECT_FALSE(Mode().MapViewOn());
    EXPECT_FALSE(checked(10600));
    EXPECT_TRUE(result->IsShown());
    const Counts network = render();
    EXPECT_GT(network.curves, before.curves + 50);
    EXPECT_LT(std::abs(network.legend - before.legend), 50);

    // The map on over the network, then another region picked: both end,
    // and the result comes back.
    ASSERT_TRUE(host->PageSet(L"10600", L"1", &error)) << error;
    ASSERT_TRUE(Mode().MapViewOn());
    EXPECT_FALSE(result->IsShown());
    ReSubMesh* other = nullptr;
    for (ReSubMesh* r : regions)
        if (r != side && !ResultOf(r)) other = r;
    ASSERT_NE(other, nullptr);
    Select(other);
    EXPECT_FALSE(Mode().MapViewOn());
    EXPECT_FALSE(Mode().Active());
    EXPECT_TRUE(result->IsShown());
    EXPECT_FALSE(checked(10600));
}

// The fit button is offered with every free-form result, not only in the
// network mode: pressed outside it, the result's network is fitted into
// Kestora and kept, the network mode stays off, and the mode taken up
// afterwards shows that network and its surface.
TEST_F(SurfaceUVPageTest, TheFitButtonFitsOutsideTheNetworkMode)
{
    const auto control = [&](long id) {
        for (const auto& c : host->OpenPageControls())
            if (c.id == id) return c;
        return std::decay_t<decltype(host->OpenPageControls())>::value_type{};
    };
    ASSERT_FALSE(Mode().Active());
    EXPECT_TRUE(control(10637).visible);
    ASSERT_TRUE(host->PagePress(L"10637", &error)) << error;
    EXPECT_FALSE(Mode().Active());
    EXPECT_FALSE(control(10614).visible && control(10614).value == L"1");
    std::wstring blend;
    int blends = 0;
    for (const auto& s : host->Shapes())
        if (s.kind == L"NetBlend") {
            ++blends;
            blend = s.name;
            EXPECT_EQ(s.faces, 1);
            EXPECT_TRUE(s.valid);
        }
    ASSERT_EQ(blends, 1) << Narrow(Mode().LastMessage());

    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;
    ASSERT_TRUE(Mode().Active()) << Narrow(Mode().LastMessage());
    ASSERT_NE(Mode().HostRef(), nullptr);
    EXPECT_EQ(Mode().HostRef()->featureName, blend);
    EXPECT_TRUE(control(10637).visible);
}
