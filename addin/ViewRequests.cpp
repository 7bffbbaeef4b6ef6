// The add-in's view request entry: what a driver of the host (the session
// runner, tests) may ask about the selection in the active document's views
// and which selection tool and pick filter they use.
#include "addin/CKestoraDocument.h"
#include "addin/ComBarrier.h"
#include "addin/DocRegistry.h"
#include "kernel/ReAux.h"
#include "kernel/ReBilinearPatch.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReScanLine.h"
#include "kernel/ReSurface.h"
#include "kernel/ReModel.h"
#include "kernel/RePointCloud.h"
#include "view/CDocView.h"
#include "view/uiOpenGLSelection.h"

#include <platform/atl.h>

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <vector>
#include <sstream>
#include <string>

namespace {

// The name the host shows for the entity's feature comes first. The entity's own m_strName is used
// when it has no feature, the query fails or the host gives a null name.
std::wstring EntityName(CKestoraPart& part, ReEntity* entity)
{
    CComPtr<IKestoraFeature> feature;
    feature.Attach(part.m_FeatureManager.GetEntityFeature(entity));
    CComBSTR name;
    if (feature && SUCCEEDED(feature->QueryName(&name)) && name)
        return std::wstring(name);
    return entity->m_strName;
}

std::wstring DescribePick(CKestoraPart& part, const CDocView& view);

// Builds the answer to "selection" as text, one fact a line: selected entities, then counts for
// each mesh and cloud even when they are zero, then the box, one picked point and one pick. A
// driver reads these lines, so their wording and order are part of the interface.
std::wstring DescribeSelection(CKestoraPart& part)
{
    std::wostringstream out;
    const ReModel& model = part.m_ScanModel.m_Model;
    for (int i = 0; i < model.GetNumOfEntities(); ++i)
        if (ReEntity* e = model.GetEntityAt(i); e && e->IsSelected())
            out << L"selected: " << EntityName(part, e) << L"\n";
    for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
        ReMesh* mesh = model.GetMesh(i);
        if (!mesh)
            continue;
        int faces = 0, points = 0;
        // A face that is both selected and deleted is not counted.
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
            faces += mesh->GetFaceAt(f).IsSelected() && !mesh->GetFaceAt(f).IsDeleted() ? 1 : 0;
        for (int v = 0; v < mesh->GetNumOfVertices(); ++v)
            points += mesh->GetVertexAt(v).IsSelected() ? 1 : 0;
        out << EntityName(part, mesh) << L": " << faces << L" faces, " << points << L" points\n";
    }
    for (int i = 0; i < model.GetNumOfPointClouds(); ++i) {
        RePointCloud* cloud = model.GetPointCloud(i);
        if (!cloud)
            continue;
        int points = 0;
        for (int p = 0; p < cloud->GetNumOfPoints(); ++p)
            points += cloud->GetPointAt(p).IsSelected() && !cloud->GetPointAt(p).IsDeleted() ? 1 : 0;
        // Clouds have no faces; the fixed 0 keeps the line in the same form as a mesh line, so one
        // pattern reads both.
        out << EntityName(part, cloud) << L": 0 faces, " << points << L" points\n";
    }
    // The request "selection-box off" hides the box, which also takes this line out of the answer.
    if (const ReBox& box = part.m_SelectionBox.box; box.IsShown() && !box.m_bEmpty) {
        wchar_t line[200];
        std::swprintf(line, 200, L"box: %.6g %.6g %.6g  %.6g %.6g %.6g\n", box.m_Min[0], box.m_Min[1], box.m_Min[2],
                      box.m_Max[0], box.m_Max[1], box.m_Max[2]);
        out << line;
    }
    // The first view in the map's order that holds a picked point supplies the line, and the
    // others are not reported.
    for (const auto& [view, controller] : part.m_Views)
        if (controller && controller->m_bHasPickedPoint) {
            wchar_t line[160];
            std::swprintf(line, 160, L"point: %.6g %.6g %.6g\n", controller->m_adPickedPoint[0],
                          controller->m_adPickedPoint[1], controller->m_adPickedPoint[2]);
            out << line;
            break;
        }
    // A search of its own, so the pick may come from another view than the point above.
    for (const auto& [view, controller] : part.m_Views)
        if (controller) {
            const std::wstring pick = DescribePick(part, *controller);
            if (!pick.empty()) {
                out << pick;
                break;
            }
        }
    return out.str();
}

// A word for the kind of a picked object.
const wchar_t* KindWord(const ReObject& o)
{
    // Related types share a word, such as the line and both B-curve types under "curve", so the
    // answer does not tell them apart. A type without a case becomes "object".
    switch (static_cast<std::uint32_t>(o.GetObjectType())) {
    case OT_MESH: return L"mesh";
    case OT_SUBMESH: return L"sub-mesh";
    case OT_POINTCLOUD:
    case OT_COLORPOINTCLOUD: return L"point cloud";
    case OT_HEMESH: return L"half-edge mesh";
    case OT_HESUBMESH: return L"half-edge sub-mesh";
    case OT_BSURFACE: return L"B-surface";
    case OT_QUADRICCONE: return L"cone";
    case OT_QUADRICCYLINDER: return L"cylinder";
    case OT_QUADRICPLANE: return L"plane";
    case OT_QUADRICSPHERE: return L"sphere";
    case OT_CIRCLEARC: return L"circle arc";
    case OT_ELLIPSEARC: return L"ellipse arc";
    case OT_LINESEG: return L"line segment";
    case OT_LINE:
    case OT_BCURVE:
    case OT_BCURVE2: return L"curve";
    case OT_SCANLINE: return L"scan line";
    case OT_AUXAXIS: return L"axis";
    case OT_TWOPOINTLINE: return L"two-point line";
    default: return L"object";
    }
}

// The last click's pick in a view: what it is, its name, and the element.
std::wstring DescribePick(CKestoraPart& part, const CDocView& view)
{
    // A negative kind means there is no pick. Testing both pointers here is what allows the
    // dereference below.
    if (view.m_nPickedKind < 0 || !(view.m_pPicked || view.m_pPickedObject))
        return {};
    // m_pPicked wins when both are set. Only it is an entity with a name to look up; a pick held
    // in m_pPickedObject alone is described by its kind word.
    const ReObject& o = view.m_pPicked ? static_cast<const ReObject&>(*view.m_pPicked) : *view.m_pPickedObject;
    std::wstring line = L"picked: ";
    line += KindWord(o);
    if (view.m_pPicked) {
        const std::wstring name = EntityName(part, view.m_pPicked);
        if (!name.empty())
            line += L" '" + name + L"'";
    }
    // Indexed directly by m_nPickedKind, so the words must stay in the order of the PK_ values,
    // and a new kind needs its word at the same position. Edge 12 of a mesh named A reads "picked:
    // mesh 'A' edge 12".
    static const wchar_t* const kElements[] = {L"",       L"face",     L"point",       L"edge",      L"vertex",
                                                L"face",   L"half-edge", L"begin point", L"end point", L"handle"};
    // The range test keeps the index inside the table; a pick of the whole entity ends after its
    // name.
    if (view.m_nPickedKind > PK_ENTITY && view.m_nPickedKind <= PK_HANDLE) {
        line += L" ";
        line += kElements[view.m_nPickedKind];
        // The words "begin point" and "end point" already say which element is meant, so no number
        // follows.
        if (view.m_nPickedKind != PK_CURVEBEGIN && view.m_nPickedKind != PK_CURVEEND)
            line += L" " + std::to_wstring(view.m_nPickedElement);
    }
    return line + L"\n";
}

// Puts the text into a new BSTR that the caller must free, and passes hr through so that a request
// can answer and return in one statement. A null answer pointer is allowed: the caller then gets
// the result code alone.
HRESULT Answer(BSTR* answer, const std::wstring& text, HRESULT hr)
{
    if (answer)
        *answer = SysAllocString(text.c_str());
    return hr;
}

// One shape of a kind from its numbers, as a driver lays out a scene: the
// half-edge mesh goes into the model, every other kind into the preview
// list, as the pages show their results.  Null with a reason for a kind it
// does not know or numbers that do not fit.
ReEntity* MakeShape(const std::wstring& kind, const std::vector<double>& v, std::wstring& why)
{
    // Checks the count before any number is read. Normally it must be exactly n; with orMore it
    // must be at least n and a multiple of 3, so for n = 6 the counts 6 and 9 pass while 3 and 7
    // fail. On failure it also fills why.
    auto need = [&](std::size_t n, bool orMore = false) {
        if (orMore ? v.size() >= n && v.size() % 3 == 0 : v.size() == n)
            return true;
        why = L"wrong count of numbers for '" + kind + L"'";
        return false;
    };
    // Reads three numbers from index i without a check, so it may be used only after need() has
    // accepted the count.
    auto P = [&](std::size_t i) { return RePoint<double>(v[i], v[i + 1], v[i + 2]); };
    // need() runs only once the kind matches. After a wrong count no later branch matches either,
    // and control falls to the end with why already set.
    if (kind == L"sphere" && need(4)) {
        auto* s = new ReQuadricSphere;
        s->m_Center = P(0);
        s->m_dRadius = v[3];
        return s;
    }
    if (kind == L"cylinder" && need(8)) {
        auto* c = new ReQuadricCylinder;
        c->m_Origin = P(0);
        // Only the direction of the three numbers counts; the length of the cylinder comes from
        // the eighth number.
        c->m_Axis = ReVector<double>(v[3], v[4], v[5]).Normalized();
        c->m_dRadius = v[6];
        c->m_dLength = v[7];
        return c;
    }
    if (kind == L"cone" && need(9)) {
        auto* c = new ReQuadricCone;
        c->m_Origin = P(0);
        c->m_Axis = ReVector<double>(v[3], v[4], v[5]).Normalized();
        c->m_dBaseRadius = v[6];
        c->m_dTopRadius = v[7];
        c->m_dHeight = v[8];
        // Derived from the other numbers so that it agrees with them, in radians: base radius 10,
        // top radius 5 and height 5 give atan2(5, 5), which is 45 degrees. Equal radii give 0.
        c->m_dHalfAngle = std::atan2(v[6] - v[7], v[8]);
        return c;
    }
    // These three kinds share one input, x0 y0 x1 y1 z: a rectangle parallel to the xy plane at
    // height z.
    if ((kind == L"plane" || kind == L"bsurface" || kind == L"hemesh") && need(5)) {
        const double x0 = v[0], y0 = v[1], x1 = v[2], y1 = v[3], z = v[4];
        if (kind == L"plane") {
            auto* q = new ReQuadricPlane;
            // The corners run around the rectangle, not row by row, and the origin is its centre.
            q->m_Corners[0] = RePoint<double>(x0, y0, z);
            q->m_Corners[1] = RePoint<double>(x1, y0, z);
            q->m_Corners[2] = RePoint<double>(x1, y1, z);
            q->m_Corners[3] = RePoint<double>(x0, y1, z);
            q->m_Origin = RePoint<double>((x0 + x1) / 2, (y0 + y1) / 2, z);
            return q;
        }
        // The outer index of the control points runs along x, the inner one along y.
        if (kind == L"bsurface")
            return NewBilinearPatch({{ReCPoint(x0, y0, z), ReCPoint(x0, y1, z)}, {ReCPoint(x1, y0, z), ReCPoint(x1, y1, z)}});
        // A half-edge mesh of 4 x 4 squares, two triangles each.
        constexpr int n = 4;
        std::vector<double> xyz;
        // Lays out 5 x 5 points row by row with x running fastest, the order that id() below
        // relies on. With x0 = 0 and x1 = 8 the columns stand at 0, 2, 4, 6 and 8.
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                xyz.insert(xyz.end(), {x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * j / n, z});
        std::vector<int> idx;
        // Position of column i, row j in the point list: id(1, 2) is 2 * 5 + 1 = 11.
        auto id = [](int i, int j) { return j * (n + 1) + i; };
        // Each square is cut along the diagonal from (i, j) to (i + 1, j + 1); the first gives
        // triangles 0 1 6 and 0 6 5. Both turn the same way, so neighbouring triangles run along a
        // shared edge in opposite directions, as a half-edge structure expects.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                idx.insert(idx.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        auto* m = new ReHEMesh;
        // Passes 25 points and 32 triangles. A mesh that fails to build has not been handed to
        // anyone yet, so it is deleted here.
        if (!m->BuildFromTriangles((n + 1) * (n + 1), xyz.data(), 2 * n * n, idx.data())) {
            delete m;
            why = L"the half-edge mesh could not be built";
            return nullptr;
        }
        return m;
    }
    if (kind == L"arc" && need(6)) {
        // The two fixed vectors are the x and y directions, so the arc lies parallel to the xy
        // plane.
        return new ReCircleArc(P(0), v[3], ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0), v[4], v[5]);
    }
    if (kind == L"ellipse" && need(7)) {
        auto* e = new ReEllipseArc;
        e->m_Center = P(0);
        e->m_dMajorRadius = v[3];
        e->m_dMinorRadius = v[4];
        e->m_dStartAngle = v[5];
        e->m_dEndAngle = v[6];
        return e;
    }
    if (kind == L"segment" && need(6))
        return new ReLineSeg(P(0), P(3));
    if (kind == L"axis" && need(6))
        return new ReAuxAxis(P(0), P(3));
    // Takes two or more points, three numbers each.
    if ((kind == L"curve" || kind == L"scanline") && need(6, true)) {
        std::vector<RePoint<double>> points;
        for (std::size_t i = 0; i + 2 < v.size(); i += 3)
            points.push_back(P(i));
        if (kind == L"scanline") {
            auto* line = new ReScanLine;
            for (const auto& p : points)
                line->AddPoint(p);
            return line;
        }
        // The interpolation can fail and return null; the reason then goes back to the driver like
        // a wrong count does.
        ReBCurve* curve = ReBCurve::s_MakeBcurveByInterpolatingPoints(points, 3);
        if (!curve)
            why = L"no curve passes through these points";
        return curve;
    }
    // Keeps the reason need() gave for a known kind with a wrong count; only a kind that matched
    // no branch is called unknown.
    if (why.empty())
        why = L"unknown shape '" + kind + L"'";
    return nullptr;
}

}  // namespace

// Splits the request into a verb and its first argument and answers with S_OK or E_INVALIDARG. On
// an error the answer text holds the reason, so a driver should read it in both cases. Changes are
// made to the part found for hostDoc, and the whole body runs inside ComBarrier.
extern "C" __attribute__((visibility("default"))) HRESULT TalvexViewRequest(IUnknown* hostDoc, const wchar_t* request,
                                                                            BSTR* answer)
{
    return ComBarrier([&]() -> HRESULT {
        // Set before any other work, so the caller finds null rather than an old value if the body
        // ends before an answer is made.
        if (answer)
            *answer = nullptr;
        CComQIPtr<IKestoraDoc> doc(hostDoc);
        CKestoraPart* part = nullptr;
        if (!doc || !request || !FindPartDocument(doc, &part) || !part)
            return Answer(answer, L"the active document is not a part with scan data", E_INVALIDARG);
        // A missing word leaves its string empty, so "tool" alone is answered with "unknown tool
        // ''".
        std::wistringstream words(request);
        std::wstring verb, what;
        words >> verb >> what;
        if (verb == L"selection")
            return Answer(answer, DescribeSelection(*part), S_OK);
        if (verb == L"tool") {
            const std::pair<const wchar_t*, int> tools[] = {
                {L"rect", VTM_SELECTRECT}, {L"freehand", VTM_FREEHAND}, {L"polygon", VTM_POLYGON}, {L"brush", VTM_BRUSH}};
            for (const auto& [name, mode] : tools)
                if (what == name) {
                    part->m_nToolMode = mode;
                    return Answer(answer, L"", S_OK);
                }
            return Answer(answer, L"unknown tool '" + what + L"'", E_INVALIDARG);
        }
        if (verb == L"pick-filter") {
            // Each name stands for a complete mask: "elements" joins mesh faces and cloud points,
            // and "visible" adds kPickVisibleOnly to those two. -1 has all bits set and 0 has
            // none.
            const std::pair<const wchar_t*, int> filters[] = {{L"entities", 113},
                                                              {L"all", -1},
                                                              {L"off", 0},
                                                              {L"edges", kPickEdges},
                                                              {L"vertices", kPickHEVertices},
                                                              {L"curve-ends", OT_BCURVE | kPickCurveEnds},
                                                              {L"faces", kPickMeshFaces},
                                                              {L"points", kPickCloudPoints},
                                                              {L"elements", kPickMeshFaces | kPickCloudPoints},
                                                              {L"visible", kPickMeshFaces | kPickCloudPoints | kPickVisibleOnly}};
            for (const auto& [name, mask] : filters)
                if (what == name) {
                    // Replaces the former mask, so filters do not add up over several requests.
                    part->m_nPickFilter = mask;
                    return Answer(answer, L"", S_OK);
                }
            return Answer(answer, L"unknown pick filter '" + what + L"'", E_INVALIDARG);
        }
        if (verb == L"preview") {
            // preview KIND NUMBERS...: one shape in the view; preview clear
            // takes the shown previews away.
            if (what == L"clear") {
                part->m_ScanModel.RemoveAllTempObjects(1);
                return Answer(answer, L"", S_OK);
            }
            std::vector<double> numbers;
            std::wstring word;
            while (words >> word) {
                wchar_t* end = nullptr;
                const double value = std::wcstod(word.c_str(), &end);
                // The whole word must be a number: "1.5x" stops before its end, and "inf" and
                // "nan" parse but are not finite. All words are checked before a shape is made, so
                // a bad one leaves the model unchanged.
                if (!end || *end || !std::isfinite(value))
                    return Answer(answer, L"'" + word + L"' is no number", E_INVALIDARG);
                numbers.push_back(value);
            }
            std::wstring why;
            ReEntity* shape = MakeShape(what, numbers, why);
            if (!shape)
                return Answer(answer, why, E_INVALIDARG);
            // The shape is made visible and gets its box before the scan model receives it.
            shape->SetShown(1);
            shape->CalculateBox();
            // The half-edge mesh becomes an entity of the model, while the other kinds are added
            // as temporary objects.
            if (shape->GetObjectType() == OT_HEMESH)
                part->m_ScanModel.AddEntityIntoModel(shape, L"", L"", 0, 1);
            else
                part->m_ScanModel.AddTemporaryObject(shape);
            return Answer(answer, L"", S_OK);
        }
        if (verb == L"selection-box") {
            // on: the next rectangle selection makes the box; off: no box.
            ReBox& box = part->m_SelectionBox.box;
            // Checked first, so a wrong word changes neither the flag nor the box.
            if (what != L"on" && what != L"off")
                return Answer(answer, L"selection-box takes on or off, not '" + what + L"'", E_INVALIDARG);
            // "on" only sets the flag and shows nothing yet; "off" clears the flag and also hides
            // a box that is already there.
            box.SetFlag(kSelectionBoxWanted, what == L"on" ? 1 : 0);
            if (what == L"off")
                box.SetShown(0);
            return Answer(answer, L"", S_OK);
        }
        return Answer(answer, L"unknown view request '" + verb + L"'", E_INVALIDARG);
    });
}
