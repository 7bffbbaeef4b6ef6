// Picking in a view: the selection passes around the cursor, the software
// projection of region selections, and how picks meet the selection.
#include "view/CDocView.h"
#include "view/CDocViewPickRules.h"

#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "view/uiOpenGLSelection.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>
#include <numeric>
#include <unordered_map>

int CDocView::s_nHoverSelectGrowth = 1;
int CDocView::s_nRegionSelectGrowth = 1;
std::size_t CDocView::s_nSelectBufferLimit = std::size_t(1) << 26;

namespace {

// Half the side of the square around the cursor that a hover or click
// pick looks into, in pixels.
constexpr double kPickRadius = 4.0;

// Whole-pixel window rectangles and outlines are taken through pixel
// centres.
constexpr double kPixelCentre = 0.5;

// The even-odd outline test with the outline's edges sorted into rows of
// whole pixels: a point is tested against the edges that span its row only,
// which gives the same answer as the test over every edge.
class OutlineTest {
public:
    explicit OutlineTest(const std::vector<ViewPoint>& outline)
    {
        for (const ViewPoint& p : outline)
            m_corners.push_back({p.x + kPixelCentre, p.y + kPixelCentre});
        if (m_corners.size() < 3)
            return;
        m_y0 = m_y1 = m_corners[0][1];
        m_x0 = m_x1 = m_corners[0][0];
        for (const auto& c : m_corners) {
            m_y0 = std::min(m_y0, c[1]);
            m_y1 = std::max(m_y1, c[1]);
            m_x0 = std::min(m_x0, c[0]);
            m_x1 = std::max(m_x1, c[0]);
        }
        m_base = static_cast<long>(std::floor(m_y0));
        m_rows.resize(static_cast<std::size_t>(std::floor(m_y1) - m_base) + 1);
        const std::size_t n = m_corners.size();
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const double lo = std::min(m_corners[i][1], m_corners[j][1]);
            const double hi = std::max(m_corners[i][1], m_corners[j][1]);
            for (long r = static_cast<long>(std::floor(lo)); r <= static_cast<long>(std::floor(hi)); ++r)
                m_rows[static_cast<std::size_t>(r - m_base)].push_back({static_cast<int>(i), static_cast<int>(j)});
        }
    }
    bool Inside(double x, double y) const
    {
        if (m_corners.size() < 3 || !(y >= m_y0 && y <= m_y1 && x >= m_x0 && x <= m_x1))
            return false;
        bool inside = false;
        for (const auto& [i, j] : m_rows[static_cast<std::size_t>(static_cast<long>(std::floor(y)) - m_base)]) {
            const double xi = m_corners[i][0], yi = m_corners[i][1], xj = m_corners[j][0], yj = m_corners[j][1];
            if ((yi <= y && y < yj && (x - xi) * (yj - yi) < (y - yi) * (xj - xi)) ||
                (yj <= y && y < yi && (x - xi) * (yj - yi) > (y - yi) * (xj - xi)))
                inside = !inside;
        }
        return inside;
    }

private:
    std::vector<std::array<double, 2>> m_corners;
    std::vector<std::vector<std::pair<int, int>>> m_rows;
    double m_x0 = 0, m_x1 = 0, m_y0 = 0, m_y1 = 0;
    long m_base = 0;
};

// Whether a window triangle meets an axis-aligned rectangle (separating
// axes: the rectangle's two and the triangle's three edge normals).
bool TriangleMeetsRect(const std::array<float, 2>* t, double x0, double y0, double x1, double y1)
{
    if (std::max({t[0][0], t[1][0], t[2][0]}) < x0 || std::min({t[0][0], t[1][0], t[2][0]}) > x1 ||
        std::max({t[0][1], t[1][1], t[2][1]}) < y0 || std::min({t[0][1], t[1][1], t[2][1]}) > y1)
        return false;
    const double rect[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int e = 0; e < 3; ++e) {
        const auto& a = t[e];
        const auto& b = t[(e + 1) % 3];
        const auto& c = t[(e + 2) % 3];
        const double nx = -(double(b[1]) - a[1]), ny = double(b[0]) - a[0];
        const double side = nx * (c[0] - a[0]) + ny * (c[1] - a[1]);
        if (side == 0)
            continue;  // a degenerate triangle: its edges decide nothing
        bool allOut = true;
        for (const auto& r : rect)
            if ((nx * (r[0] - a[0]) + ny * (r[1] - a[1])) * side >= 0)
                allOut = false;
        if (allOut)
            return false;
    }
    return true;
}

// Ray-triangle intersection (Moeller-Trumbore); the line parameter or NaN.
double RayTriangle(const double o[3], const double d[3], const ReVertex& a, const ReVertex& b, const ReVertex& c)
{
    const double e1[3] = {b.X() - a.X(), b.Y() - a.Y(), b.Z() - a.Z()};
    const double e2[3] = {c.X() - a.X(), c.Y() - a.Y(), c.Z() - a.Z()};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (std::fabs(det) < 1e-300)
        return std::numeric_limits<double>::quiet_NaN();
    const double inv = 1.0 / det;
    const double s[3] = {o[0] - a.X(), o[1] - a.Y(), o[2] - a.Z()};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
    if (u < 0 || u > 1)
        return std::numeric_limits<double>::quiet_NaN();
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
    if (v < 0 || u + v > 1)
        return std::numeric_limits<double>::quiet_NaN();
    return (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
}

// A line o + s d of the view's space taken into a placed model's own space
// (the inverse of its placement, an affine map); false when the placement
// cannot be inverted.
bool LineIntoModel(const DocViewModel& m, double o[3], double d[3])
{
    const double* p = m.adPlacement;
    // Columns of the linear part: p[0..2], p[4..6], p[8..10].
    const double a00 = p[0], a01 = p[4], a02 = p[8], a10 = p[1], a11 = p[5], a12 = p[9], a20 = p[2], a21 = p[6],
                 a22 = p[10];
    const double c00 = a11 * a22 - a12 * a21, c01 = a02 * a21 - a01 * a22, c02 = a01 * a12 - a02 * a11;
    const double c10 = a12 * a20 - a10 * a22, c11 = a00 * a22 - a02 * a20, c12 = a02 * a10 - a00 * a12;
    const double c20 = a10 * a21 - a11 * a20, c21 = a01 * a20 - a00 * a21, c22 = a00 * a11 - a01 * a10;
    const double det = a00 * c00 + a01 * c10 + a02 * c20;
    const double scale = std::fabs(a00) + std::fabs(a11) + std::fabs(a22) + std::fabs(a01) + std::fabs(a10);
    if (!(std::fabs(det) > 1e-12 * scale * scale * scale) || !std::isfinite(det))
        return false;
    const double inv[3][3] = {{c00 / det, c01 / det, c02 / det}, {c10 / det, c11 / det, c12 / det},
                              {c20 / det, c21 / det, c22 / det}};
    const double w[3] = {o[0] - p[12], o[1] - p[13], o[2] - p[14]};
    const double v[3] = {d[0], d[1], d[2]};
    for (int r = 0; r < 3; ++r) {
        o[r] = inv[r][0] * w[0] + inv[r][1] * w[1] + inv[r][2] * w[2];
        d[r] = inv[r][0] * v[0] + inv[r][1] * v[1] + inv[r][2] * v[2];
    }
    return true;
}

// The smallest parameter s in [0, 1] at which the segment o + s d crosses a
// face of the mesh (the listed faces, or all), or infinity.
double NearestCrossing(const ReMesh& mesh, const double o[3], const double d[3], const std::vector<int>* faces)
{
    const int nf = mesh.GetNumOfFaces(), nv = mesh.GetNumOfVertices();
    const std::size_t count = faces ? faces->size() : static_cast<std::size_t>(nf);
    const int parts = ReThreadsFor(static_cast<std::int64_t>(count));
    std::vector<double> best(static_cast<std::size_t>(parts), std::numeric_limits<double>::infinity());
    ReRunParts(parts, [&](int t) {
        const auto [i0, i1] = RePartRange(count, parts, t);
        for (std::size_t i = i0; i < i1; ++i) {
            const int f = faces ? (*faces)[i] : static_cast<int>(i);
            if (f < 0 || f >= nf)
                continue;
            const ReTriangle& tri = mesh.GetFaceAt(f);
            if (tri.IsDeleted() || std::min({tri.m_nVertexID[0], tri.m_nVertexID[1], tri.m_nVertexID[2]}) < 0 ||
                std::max({tri.m_nVertexID[0], tri.m_nVertexID[1], tri.m_nVertexID[2]}) >= nv)
                continue;
            const double s = RayTriangle(o, d, mesh.GetVertexAt(tri.m_nVertexID[0]),
                                         mesh.GetVertexAt(tri.m_nVertexID[1]), mesh.GetVertexAt(tri.m_nVertexID[2]));
            if (s >= 0 && s <= 1 && s < best[static_cast<std::size_t>(t)])
                best[static_cast<std::size_t>(t)] = s;
        }
    });
    return *std::min_element(best.begin(), best.end());
}

}  // namespace

uiOpenGLSelection_c* CDocView::Selection()
{
    if (!m_pSelection)
        m_pSelection = std::make_unique<uiOpenGLSelection_c>();
    return m_pSelection.get();
}

void CDocView::SaveViewMatrices()
{
    glGetDoublev(GL_MODELVIEW_MATRIX, m_adModelView);
    glGetDoublev(GL_PROJECTION_MATRIX, m_adProjection);
    glGetIntegerv(GL_VIEWPORT, m_anViewport);
}

std::array<double, 3> CDocView::ModelToWindow(double x, double y, double z) const
{
    double wx = 0, wy = 0, wz = 0;
    gluProject(x, y, z, m_adModelView, m_adProjection, m_anViewport, &wx, &wy, &wz);
    const double height = m_anViewport[1] + m_anViewport[3];
    return {wx, height - wy, 2 * wz - 1};
}

std::array<double, 3> CDocView::WindowToModel(double x, double y, double depth) const
{
    const double height = m_anViewport[1] + m_anViewport[3];
    double p[3] = {0, 0, 0};
    gluUnProject(x, height - y, (depth + 1) / 2, m_adModelView, m_adProjection, m_anViewport, &p[0], &p[1], &p[2]);
    return {p[0], p[1], p[2]};
}

int CDocView::PointInPolygon(double x, double y, const std::vector<ViewPoint>& polygon)
{
    if (polygon.size() < 3)
        return 0;
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const double xi = polygon[i].x, yi = polygon[i].y, xj = polygon[j].x, yj = polygon[j].y;
        if ((yi <= y && y < yj && (x - xi) * (yj - yi) < (y - yi) * (xj - xi)) ||
            (yj <= y && y < yi && (x - xi) * (yj - yi) > (y - yi) * (xj - xi)))
            inside = !inside;
    }
    return inside ? 1 : 0;
}

bool CDocView::SelectPass(const std::vector<DocViewModel>& models, double x0, double y0, double x1, double y1,
                          int pickElements, std::vector<uiPickHit_s>& hits)
{
    hits.clear();
    uiOpenGLSelection_c& sel = *Selection();
    std::size_t entities = 0;
    for (const DocViewModel& m : models)
        if (m.pModel)
            entities += static_cast<std::size_t>(m.pModel->m_Model.GetNumOfEntities());
    const double height = m_anViewport[1] + m_anViewport[3];
    const double cx = (x0 + x1) / 2, cy = height - (y0 + y1) / 2;
    const double w = std::max(1.0, std::fabs(x1 - x0)), h = std::max(1.0, std::fabs(y1 - y0));
    const int filter = GetPickFilter() == -1 ? 0x00FFFFFF : GetPickFilter();
    const auto a = WindowToModel((x0 + x1) / 2, (y0 + y1) / 2, -1);
    const auto b = WindowToModel((x0 + x1) / 2, (y0 + y1) / 2, 1);
    int& growth = pickElements ? s_nRegionSelectGrowth : s_nHoverSelectGrowth;
    // A pass whose hits no buffer can hold ends the pick: nothing is picked
    // and the user is told.
    auto tooLarge = [this] {
        if (m_pDoc)
            Services().PickTooLarge(m_pDoc);
        return false;
    };
    for (;;) {
        // Element picks name many more things than entity picks.
        const std::size_t size = pickElements ? (std::size_t(1) << 20) * std::size_t(growth)
                                              : (entities + 1024) * 16 * std::size_t(growth);
        if (size > s_nSelectBufferLimit)
            return tooLarge();
        // Left uninitialised: OpenGL writes the records it reports, and
        // clearing megabytes for each click is work of its own.
        std::unique_ptr<GLuint[]> buffer(new (std::nothrow) GLuint[size]);
        if (!buffer)
            return tooLarge();
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        gluPickMatrix(cx, cy, w, h, m_anViewport);
        glMultMatrixd(m_adProjection);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadMatrixd(m_adModelView);
        // What the section cuts away cannot be picked.
        SetupSectionClipPlanes();
        glSelectBuffer(static_cast<GLsizei>(size), buffer.get());
        glRenderMode(GL_SELECT);
        glInitNames();
        sel.ResetNames();
        sel.m_MeshFacesInVolume.clear();
        sel.BeginPickPass(m_dViewScale, m_nDisplayMode, filter, pickElements, 0);
        for (std::size_t mi = 0; mi < models.size(); ++mi) {
            const DocViewModel& m = models[mi];
            if (!m.pModel)
                continue;
            // The pick line in the model's own space, for the box tests.
            double lo[3] = {a[0], a[1], a[2]}, ld[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            sel.m_bCullByBox = !m.bPlaced || LineIntoModel(m, lo, ld) ? 1 : 0;
            sel.m_nModelTag = static_cast<int>(mi);
            sel.m_PickLine = ReLine(RePoint<double>(lo[0], lo[1], lo[2]), ReVector<double>(ld[0], ld[1], ld[2]));
            if (m.bPlaced) {
                glPushMatrix();
                glMultMatrixd(m.adPlacement);
            }
            sel.PickModel(m.pModel->m_Model, 1);
            sel.PickObjectList(m.pModel->m_TempObjects);
            if (m.bPlaced)
                glPopMatrix();
        }
        sel.m_bCullByBox = 1;
        sel.m_nModelTag = -1;
        const GLint count = glRenderMode(GL_RENDER);
        EndSectionClipPlanes();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        ++m_nPicks;
        if (count >= 0) {
            hits = ReadPickHits(buffer.get(), size, count);
            hits.insert(hits.end(), std::make_move_iterator(sel.m_SoftHits.begin()),
                        std::make_move_iterator(sel.m_SoftHits.end()));
            sel.m_SoftHits.clear();
            return true;
        }
        ++growth;
    }
}

uiPickResult_s CDocView::NearestPick(const std::vector<uiPickHit_s>& hits) const
{
    uiPickResult_s best;
    if (!m_pSelection)
        return best;
    bool bestAtOnce = false;
    std::uint32_t bestType = 0;
    for (const uiPickHit_s& hit : hits) {
        const uiPickResult_s r = m_pSelection->Resolve(hit);
        if (r.nKind == PK_NONE || !(r.pEntity || r.pObject))
            continue;
        const ReObject* object = r.pObject ? r.pObject : r.pEntity;
        const std::uint32_t type = static_cast<std::uint32_t>(object->GetObjectType());
        // Handles and curve end points are picked before what lies around them.
        const bool atOnce = r.nKind == PK_HANDLE || r.nKind == PK_CURVEBEGIN || r.nKind == PK_CURVEEND;
        bool take = false;
        if (best.nKind == PK_NONE || (atOnce && !bestAtOnce))
            take = true;
        else if (atOnce == bestAtOnce)
            take = r.nDepth < best.nDepth || (r.nDepth == best.nDepth && type >= bestType);
        if (take) {
            best = r;
            bestAtOnce = atOnce;
            bestType = type;
        }
    }
    return best;
}

void CDocView::NearestHit(const std::vector<uiPickHit_s>& hits, ReEntity*& entity, int& element) const
{
    const uiPickResult_s r = NearestPick(hits);
    entity = r.pEntity;
    element = r.nKind == PK_ENTITY ? -1 : r.nElement;
}

std::vector<std::pair<ReEntity*, int>> CDocView::SelectElementsInRect(double x0, double y0, double x1, double y1)
{
    std::vector<std::pair<ReEntity*, int>> out;
    int* filter = PartSettings().pPickFilter;
    const int saved = filter ? *filter : 0;
    if (filter)
        *filter = kPickMeshFaces | kPickCloudPoints;
    std::vector<uiPickHit_s> hits;
    if (SelectPass(m_LastModels, x0, y0, x1, y1, 1, hits))
        for (const uiPickHit_s& hit : hits)
            if (hit.names.size() >= 2)
                if (const uiPickEntry_s* e = Selection()->Entry(hit.names[0]))
                    out.emplace_back(e->pEntity, static_cast<int>(hit.names[1]));
    Selection()->ResetNames();
    if (filter)
        *filter = saved;
    return out;
}

bool CDocView::SelectedUnderCursor(int x, int y)
{
    HoverPick(x, y);
    if (m_pHovered && m_pHovered->IsSelected())
        return true;
    // A face or point selection: the element under the cursor decides.
    const double cx = x + kPixelCentre, cy = y + kPixelCentre;
    for (const auto& [entity, element] :
         SelectElementsInRect(cx - kPickRadius, cy - kPickRadius, cx + kPickRadius, cy + kPickRadius)) {
        if (!entity || element < 0)
            continue;
        const long type = entity->GetObjectType();
        const ReMesh* mesh = type == OT_MESH      ? static_cast<const ReMesh*>(entity)
                             : type == OT_SUBMESH ? static_cast<const ReSubMesh*>(entity)->GetParentMesh()
                                                  : nullptr;
        if (mesh && element < mesh->GetNumOfFaces() && (mesh->m_pFaces[element].m_dwFlag & RE_FLAG_SELECTED))
            return true;
        if (type == OT_POINTCLOUD || type == OT_COLORPOINTCLOUD) {
            const auto* cloud = static_cast<const RePointCloud*>(entity);
            if (element < cloud->GetNumOfPoints() && (cloud->GetPointAt(element).m_dwFlag & RE_FLAG_SELECTED))
                return true;
        }
    }
    return false;
}

void CDocView::HoverPick(int x, int y)
{
    ReEntity* previous = m_pHovered;
    m_pHovered = nullptr;
    m_bHoverElement = 0;
    m_nHoverElement = -1;
    m_nHoverKind = PK_NONE;
    m_pHoveredObject = nullptr;
    std::vector<uiPickHit_s> hits;
    const double cx = x + kPixelCentre, cy = y + kPixelCentre;
    if (GetPickFilter() != 0 &&
        SelectPass(m_LastModels, cx - kPickRadius, cy - kPickRadius, cx + kPickRadius, cy + kPickRadius, 0, hits)) {
        const uiPickResult_s r = NearestPick(hits);
        m_pHovered = r.pEntity;
        m_nHoverKind = r.nKind;
        m_pHoveredObject = r.pObject;
        m_bHoverElement = r.nKind > PK_ENTITY ? 1 : 0;
        m_nHoverElement = r.nKind > PK_ENTITY ? r.nElement : -1;
    }
    Selection()->ResetNames();
    // The previous entity may be gone from the models: its flag is only
    // touched while a model still holds it.
    if (previous != m_pHovered && previous && Holds(previous))
        previous->SetFlag(RE_FLAG_HIGHLIGHTED, 0);
    if (m_pHovered)
        m_pHovered->SetFlag(RE_FLAG_HIGHLIGHTED, 1);
}

bool CDocView::Holds(const ReObject* object) const
{
    if (!object)
        return false;
    for (const DocViewModel& m : m_LastModels) {
        if (!m.pModel)
            continue;
        if (const auto* e = dynamic_cast<const ReEntity*>(object); e && m.pModel->m_Model.Contains(e))
            return true;
        for (const ReObject* o : m.pModel->m_TempObjects)
            if (o == object)
                return true;
    }
    return false;
}

void CDocView::ForgetGoneEntities()
{
    // Element records live in their entity: the entity decides.
    const ReObject* hoveredOwner = m_pHovered ? static_cast<const ReObject*>(m_pHovered) : m_pHoveredObject;
    if ((m_pHovered || m_pHoveredObject) && !Holds(hoveredOwner)) {
        m_pHovered = nullptr;
        m_pHoveredObject = nullptr;
        m_nHoverKind = -1;
        m_bHoverElement = 0;
        m_nHoverElement = -1;
    }
    const ReObject* pickedOwner = m_pPicked ? static_cast<const ReObject*>(m_pPicked) : m_pPickedObject;
    if ((m_pPicked || m_pPickedObject) && !Holds(pickedOwner)) {
        m_pPicked = nullptr;
        m_pPickedObject = nullptr;
        m_nPickedKind = -1;
        m_nPickedElement = -1;
        m_bHasPickedPoint = false;
    }
}

void CDocView::SetEntitySelected(ReEntity* entity, int select)
{
    if (!entity || entity->IsSelected() == select)
        return;
    Services().SelectEntity(m_pDoc, entity, select != 0);
}

namespace {

// Runs fn(from, to) over [0, n) in parts on the worker threads.
template <class Fn>
void RunRanges(std::size_t n, Fn&& fn)
{
    const int parts = ReThreadsFor(static_cast<std::int64_t>(n));
    ReRunRanges(parts, n, [&](int, std::size_t from, std::size_t to) { fn(from, to); });
}

// Whether any face of a mesh, or any point of a cloud, carries the
// selected bit: a read-only walk in parts.
bool AnySelectedFace(const ReMesh& mesh)
{
    const int parts = ReThreadsFor(mesh.GetNumOfFaces());
    std::vector<unsigned char> any(static_cast<std::size_t>(parts), 0);
    ReRunRanges(parts, static_cast<std::size_t>(mesh.GetNumOfFaces()), [&](int t, std::size_t f0, std::size_t f1) {
        for (std::size_t f = f0; f < f1; ++f) {
            const ReTriangle& tri = mesh.GetFaceAt(static_cast<int>(f));
            if (tri.IsSelected()) {
                any[static_cast<std::size_t>(t)] = 1;
                return;
            }
        }
    });
    return std::find(any.begin(), any.end(), 1) != any.end();
}

// Whether a cloud may hold selected points.  Every change of point
// selection keeps the cloud's count and its element-selection mark (the
// renderer trusts the same mark), so a cloud without either has no point to
// clear and is not walked: a click on a large cloud with nothing selected
// touches none of its points.
bool MayHoldSelectedPoints(const RePointCloud& cloud)
{
    return cloud.GetNumOfSelectedPoints() != 0 || cloud.TestFlag(RE_FLAG_ELEMENT_SELECTION);
}

// Vertices of a mesh follow its faces: a vertex is selected when a live
// selected face uses it.  The mesh carries the element-selection mark
// while any face is selected.
void SyncMeshVertices(ReMesh& mesh)
{
    const int nv = mesh.GetNumOfVertices();
    for (int v = 0; v < nv; ++v)
        mesh.GetVertexAt(v).SetSelected(0);
    bool any = false;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted() || !t.IsSelected())
            continue;
        any = true;
        for (int k = 0; k < 3; ++k)
            if (t.m_nVertexID[k] >= 0 && t.m_nVertexID[k] < nv)
                mesh.GetVertexAt(t.m_nVertexID[k]).SetSelected(1);
    }
    mesh.SetFlag(RE_FLAG_ELEMENT_SELECTION, any ? 1 : 0);
}

}  // namespace

void CDocView::SyncSelectedVertices(ReMesh& mesh) { SyncMeshVertices(mesh); }

namespace {

void CountCloudSelection(RePointCloud& cloud)
{
    int n = 0;
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i)
        n += cloud.GetPointAt(i).IsSelected() && !cloud.GetPointAt(i).IsDeleted() ? 1 : 0;
    cloud.m_nNumOfSelectedPoints = n;
    cloud.SetFlag(RE_FLAG_ELEMENT_SELECTION, n > 0 ? 1 : 0);
}

}  // namespace

void CDocView::ClickPick(int x, int y, int combineMode)
{
    m_pPicked = nullptr;
    m_nPickedElement = -1;
    m_nPickedKind = PK_NONE;
    m_pPickedObject = nullptr;
    m_bHasPickedPoint = false;
    const int filter = GetPickFilter();
    // With every filter off nothing is picked and the selection stays.
    if (filter == 0)
        return;
    // With every kind on, the pass names entities, not their elements (the
    // element bits lie above the kinds' bits it keeps), as the hover does:
    // the click selects what it picks whole.
    const int passFilter = filter == -1 ? 0x00FFFFFF : filter;
    const bool elements = (passFilter & (kPickMeshFaces | kPickCloudPoints)) != 0;
    const bool elementPass = elements || (passFilter & (kPickHEVertices | kPickEdges | kPickCurveEnds)) != 0;
    const double cx = x + kPixelCentre, cy = y + kPixelCentre;
    std::vector<uiPickHit_s> hits;
    uiPickResult_s picked;
    // The pass keeps the faces of each mesh that reach the pick volume: the
    // line through the pixel can meet no other face.
    Selection()->m_bKeepMeshFaces = 1;
    if (SelectPass(m_LastModels, cx - kPickRadius, cy - kPickRadius, cx + kPickRadius, cy + kPickRadius,
                   elementPass ? 1 : 0, hits))
        picked = NearestPick(hits);
    Selection()->m_bKeepMeshFaces = 0;
    std::vector<uiOpenGLSelection_c::MeshFaces_s> facesInVolume;
    facesInVolume.swap(Selection()->m_MeshFacesInVolume);
    Selection()->ResetNames();
    ReEntity* entity = picked.pEntity;
    const int element = picked.nKind > PK_ENTITY ? picked.nElement : -1;
    m_pPicked = entity;
    m_nPickedElement = element;
    m_nPickedKind = picked.nKind;
    m_pPickedObject = picked.pObject;
    // An edge, a half-edge-mesh element, a curve end point or a handle, and
    // preview objects, are what the page asks for: the pick is kept for it
    // and the selection of the model stays as it is.
    const bool modelEntity = [&] {
        for (const DocViewModel& m : m_LastModels)
            if (m.pModel && entity && m.pModel->m_Model.Contains(entity))
                return true;
        return false;
    }();
    if (picked.nKind > PK_CLOUDPOINT || (picked.nKind != PK_NONE && !modelEntity))
        return;

    // The model point under the cursor: the nearest crossing of the pick
    // line with the picked mesh, or the picked cloud point, in the view's
    // space.  A placed model is searched with the line taken into its own
    // space; the line's parameter is the same in both, so the point is
    // found on the view's line.
    const auto a = WindowToModel(cx, cy, -1);
    const auto b = WindowToModel(cx, cy, 1);
    const double o[3] = {a[0], a[1], a[2]};
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    if (auto* mesh = dynamic_cast<ReMesh*>(entity)) {
        // The faces the pass kept for each placement of the mesh: the line
        // can meet no other.  A placement the pass culled (its model's box
        // misses the line) has no crossing.  Without kept faces (the pass
        // kept none for this mesh), every face is searched.
        const bool kept = std::any_of(facesInVolume.begin(), facesInVolume.end(),
                                      [&](const auto& k) { return k.pMesh == mesh; });
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t mi = 0; mi < m_LastModels.size(); ++mi) {
            const DocViewModel& m = m_LastModels[mi];
            if (!m.pModel || !m.pModel->m_Model.Contains(entity))
                continue;
            double lo[3] = {o[0], o[1], o[2]}, ld[3] = {d[0], d[1], d[2]};
            if (m.bPlaced && !LineIntoModel(m, lo, ld))
                continue;
            const std::vector<int>* near = nullptr;
            if (kept) {
                for (const auto& k : facesInVolume)
                    if (k.pMesh == mesh && k.nModel == static_cast<int>(mi))
                        near = &k.faces;
                if (!near)
                    continue;
            }
            best = std::min(best, NearestCrossing(*mesh, lo, ld, near));
        }
        if (std::isfinite(best)) {
            m_bHasPickedPoint = true;
            m_adPickedPoint = {o[0] + best * d[0], o[1] + best * d[1], o[2] + best * d[2]};
        }
    } else if (auto* cloud = dynamic_cast<RePointCloud*>(entity); cloud && element >= 0 &&
                                                                  element < cloud->GetNumOfPoints()) {
        // The point where it is shown: under the placement of the model
        // whose copy of it lies nearest the line.
        const RePointCloudPoint& p = cloud->GetPointAt(element);
        const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        double nearest = std::numeric_limits<double>::infinity();
        for (const DocViewModel& m : m_LastModels) {
            if (!m.pModel || !m.pModel->m_Model.Contains(entity))
                continue;
            const auto q = PlacedPoint(m, p.X(), p.Y(), p.Z());
            const double w[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]};
            const double t = dd > 0 ? (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd : 0;
            const double e[3] = {w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]};
            const double off = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
            if (off < nearest) {
                nearest = off;
                m_bHasPickedPoint = true;
                m_adPickedPoint = q;
            }
        }
    }

    // One face or point (or none): combined with the element selection of
    // every shown mesh and cloud.  Only a mesh or cloud whose selection can
    // change is walked: the picked one, and in replace mode those with a
    // selected element (a click on nothing of them leaves the others as
    // they are).
    auto combineElements = [&](const ReEntity* target, int pickedElement) {
        for (const DocViewModel& m : m_LastModels) {
            if (!m.pModel)
                continue;
            const ReModel& model = m.pModel->m_Model;
            for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
                ReMesh* mesh = model.GetMesh(i);
                const bool holdsPick = mesh == target && pickedElement >= 0;
                if (!PickableEntity(mesh) || (combineMode != SCM_REPLACE && mesh != target))
                    continue;
                if (!holdsPick && !AnySelectedFace(*mesh))
                    continue;
                const int nf = mesh->GetNumOfFaces();
                RunRanges(static_cast<std::size_t>(nf), [&](std::size_t f0, std::size_t f1) {
                    for (std::size_t f = f0; f < f1; ++f) {
                        ReTriangle& t = mesh->GetFaceAt(static_cast<int>(f));
                        t.SetSelected(CombineSelection(t.IsSelected(),
                                                       holdsPick && static_cast<int>(f) == pickedElement,
                                                       combineMode, false));
                    }
                });
                SyncMeshVertices(*mesh);
            }
            for (int i = 0; i < model.GetNumOfPointClouds(); ++i) {
                RePointCloud* cloud = model.GetPointCloud(i);
                const bool holdsPick = cloud == target && pickedElement >= 0;
                if (!PickableEntity(cloud) || (combineMode != SCM_REPLACE && cloud != target))
                    continue;
                if (!holdsPick && !MayHoldSelectedPoints(*cloud))
                    continue;
                // The walk counts the live selected points as it goes.
                const int n = cloud->GetNumOfPoints();
                const int parts = ReThreadsFor(n);
                std::vector<int> counts(static_cast<std::size_t>(parts), 0);
                ReRunRanges(parts, static_cast<std::size_t>(n), [&](int t, std::size_t p0, std::size_t p1) {
                    int selected = 0;
                    for (std::size_t p = p0; p < p1; ++p) {
                        RePointCloudPoint& pt = cloud->GetPointAt(static_cast<int>(p));
                        pt.SetSelected(CombineSelection(pt.IsSelected(),
                                                        holdsPick && static_cast<int>(p) == pickedElement,
                                                        combineMode, false));
                        selected += pt.IsSelected() && !pt.IsDeleted() ? 1 : 0;
                    }
                    counts[static_cast<std::size_t>(t)] = selected;
                });
                const int selected = std::accumulate(counts.begin(), counts.end(), 0);
                cloud->m_nNumOfSelectedPoints = selected;
                cloud->SetFlag(RE_FLAG_ELEMENT_SELECTION, selected > 0 ? 1 : 0);
            }
        }
    };
    if (elements) {
        combineElements(entity, element);
        return;
    }
    // With every kind on, the elements are combined with nothing picked
    // (replace clears them), and the entity is selected whole.
    if (filter == -1)
        combineElements(entity, -1);
    // Whole entities: a click on nothing in replace mode clears the selection.
    for (const DocViewModel& m : m_LastModels) {
        if (!m.pModel)
            continue;
        const ReModel& model = m.pModel->m_Model;
        for (int i = 0; i < model.GetNumOfEntities(); ++i) {
            ReEntity* e = model.GetEntityAt(i);
            if (!e || (combineMode != SCM_REPLACE && e != entity))
                continue;
            // Half-edge meshes and their regions are not among the kinds a
            // click with every kind on selects: they keep their selection.
            if (filter == -1 && (e->IsKindOf(OT_HEMESH) || e->IsKindOf(OT_HESUBMESH)))
                continue;
            SetEntitySelected(e, CombineSelection(e->IsSelected(), e == entity, combineMode, false));
        }
    }
}

void CDocView::RegionSelect(const std::vector<ViewPoint>& outline, bool rectangle, bool enclosedOnly,
                            int combineMode, bool subtract)
{
    if (outline.empty())
        return;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (rectangle) {
        if (outline.size() < 2)
            return;
        x0 = std::min(outline[0].x, outline[1].x) + kPixelCentre;
        x1 = std::max(outline[0].x, outline[1].x) + kPixelCentre;
        y0 = std::min(outline[0].y, outline[1].y) + kPixelCentre;
        y1 = std::max(outline[0].y, outline[1].y) + kPixelCentre;
    }
    // Only the kinds the pick filter takes are selected; the others keep
    // their selection (with every filter off nothing changes).
    const int filter = GetPickFilter();
    const bool takeFaces = FilterTakesMeshFaces(filter), takePoints = FilterTakesCloudPoints(filter);
    if (!takeFaces && !takePoints)
        return;
    const OutlineTest polygon(rectangle ? std::vector<ViewPoint>{} : outline);
    ReadSection();
    // With the visible-only rule, faces and points hidden behind a nearer
    // surface are left out.
    std::unordered_map<const ReEntity*, std::vector<unsigned char>> visible;
    const bool visibleOnly = (filter & kPickVisibleOnly) != 0;
    if (visibleOnly) {
        double bx0 = x0, by0 = y0, bx1 = x1, by1 = y1;
        if (!rectangle) {
            bx0 = bx1 = outline[0].x + kPixelCentre;
            by0 = by1 = outline[0].y + kPixelCentre;
            for (const ViewPoint& p : outline) {
                bx0 = std::min(bx0, p.x + kPixelCentre);
                bx1 = std::max(bx1, p.x + kPixelCentre);
                by0 = std::min(by0, p.y + kPixelCentre);
                by1 = std::max(by1, p.y + kPixelCentre);
            }
        }
        visible = VisibleElements(bx0, by0, bx1, by1);
    }
    // The visible flags of an entity's elements; null: all count as seen.
    auto flagsOf = [&](const ReEntity* e) -> const std::vector<unsigned char>* {
        static const std::vector<unsigned char> none;
        if (!visibleOnly)
            return nullptr;
        const auto it = visible.find(e);
        return it != visible.end() ? &it->second : &none;
    };
    auto seen = [](const std::vector<unsigned char>* flags, std::size_t element) {
        return !flags || (element < flags->size() && (*flags)[element] != 0);
    };
    auto inside = [&](double x, double y) {
        return rectangle ? (x >= x0 && x <= x1 && y >= y0 && y <= y1) : polygon.Inside(x, y);
    };
    // The depth range of what the region picks, for the selection box; one
    // range per thread, merged after each pass.
    m_bPickDepth = false;
    m_adPickDepth[0] = std::numeric_limits<double>::infinity();
    m_adPickDepth[1] = -std::numeric_limits<double>::infinity();
    using DepthRange = std::array<double, 2>;
    auto merge = [this](const std::vector<DepthRange>& ranges) {
        for (const DepthRange& r : ranges) {
            m_adPickDepth[0] = std::min(m_adPickDepth[0], r[0]);
            m_adPickDepth[1] = std::max(m_adPickDepth[1], r[1]);
        }
        m_bPickDepth = m_adPickDepth[0] <= m_adPickDepth[1];
    };
    const DepthRange noDepth = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const DocViewModel& m : m_LastModels) {
        if (!m.pModel)
            continue;
        // Placed components are projected under their placement.
        double saved[16];
        std::copy(std::begin(m_adModelView), std::end(m_adModelView), saved);
        if (m.bPlaced)
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r) {
                    double v = 0;
                    for (int k = 0; k < 4; ++k)
                        v += saved[k * 4 + r] * m.adPlacement[c * 4 + k];
                    m_adModelView[c * 4 + r] = v;
                }
        const ReModel& model = m.pModel->m_Model;
        // What the section cuts away is not selected (the planes lie in the
        // view's space: a placed model's points are placed first).
        auto kept = [&](double x, double y, double z) {
            if (!m_bSectionActive)
                return true;
            if (!m.bPlaced)
                return SectionKeeps(x, y, z);
            const double* a = m.adPlacement;
            return SectionKeeps(a[0] * x + a[4] * y + a[8] * z + a[12], a[1] * x + a[5] * y + a[9] * z + a[13],
                                a[2] * x + a[6] * y + a[10] * z + a[14]);
        };
        for (int i = 0; i < model.GetNumOfMeshes() && takeFaces; ++i) {
            ReMesh* mesh = model.GetMesh(i);
            if (!PickableEntity(mesh))
                continue;
            const int nv = mesh->GetNumOfVertices(), nf = mesh->GetNumOfFaces();
            std::vector<unsigned char> survives(static_cast<std::size_t>(nv), 1);
            std::vector<std::array<float, 2>> at(static_cast<std::size_t>(nv));
            std::vector<float> depth(static_cast<std::size_t>(nv));
            std::vector<unsigned char> in(static_cast<std::size_t>(nv));
            const int parts = ReThreadsFor(nv);
            ReRunParts(parts, [&](int t) {
                const auto [v0, v1] = RePartRange(static_cast<std::size_t>(nv), parts, t);
                for (std::size_t v = v0; v < v1; ++v) {
                    const ReVertex& p = mesh->GetVertexAt(static_cast<int>(v));
                    const auto w = ModelToWindow(p.X(), p.Y(), p.Z());
                    at[v] = {static_cast<float>(w[0]), static_cast<float>(w[1])};
                    depth[v] = static_cast<float>(w[2]);
                    in[v] = inside(w[0], w[1]) ? 1 : 0;
                    survives[v] = kept(p.X(), p.Y(), p.Z()) ? 1 : 0;
                }
            });
            const std::vector<unsigned char>* shown = flagsOf(mesh);
            const int faceParts = ReThreadsFor(nf);
            std::vector<DepthRange> faceDepths(static_cast<std::size_t>(faceParts), noDepth);
            ReRunParts(faceParts, [&](int t) {
                const auto [f0, f1] = RePartRange(static_cast<std::size_t>(nf), faceParts, t);
                DepthRange& range = faceDepths[static_cast<std::size_t>(t)];
                for (std::size_t f = f0; f < f1; ++f) {
                    ReTriangle& tri = mesh->GetFaceAt(static_cast<int>(f));
                    if (tri.IsDeleted())
                        continue;
                    const int* id = tri.m_nVertexID;
                    int picked = 0;
                    if (std::min({id[0], id[1], id[2]}) >= 0 && std::max({id[0], id[1], id[2]}) < nv) {
                        const int corners = in[id[0]] + in[id[1]] + in[id[2]];
                        if (corners == 3)
                            picked = 1;
                        else if (rectangle && !enclosedOnly) {
                            const std::array<float, 2> tw[3] = {at[id[0]], at[id[1]], at[id[2]]};
                            picked = corners > 0 || TriangleMeetsRect(tw, x0, y0, x1, y1) ? 1 : 0;
                        }
                    }
                    picked = picked && seen(shown, f) &&
                                     (survives[id[0]] || survives[id[1]] || survives[id[2]])
                                 ? 1
                                 : 0;
                    if (picked)
                        for (int k = 0; k < 3; ++k) {
                            range[0] = std::min(range[0], double(depth[id[k]]));
                            range[1] = std::max(range[1], double(depth[id[k]]));
                        }
                    tri.SetSelected(CombineSelection(tri.IsSelected(), picked, combineMode, subtract));
                }
            });
            merge(faceDepths);
            SyncMeshVertices(*mesh);
        }
        for (int i = 0; i < model.GetNumOfPointClouds() && takePoints; ++i) {
            RePointCloud* cloud = model.GetPointCloud(i);
            if (!PickableEntity(cloud))
                continue;
            const std::vector<unsigned char>* shown = flagsOf(cloud);
            const int n = cloud->GetNumOfPoints();
            const int parts = ReThreadsFor(n);
            std::vector<DepthRange> pointDepths(static_cast<std::size_t>(parts), noDepth);
            ReRunParts(parts, [&](int t) {
                const auto [p0, p1] = RePartRange(static_cast<std::size_t>(n), parts, t);
                DepthRange& range = pointDepths[static_cast<std::size_t>(t)];
                for (std::size_t p = p0; p < p1; ++p) {
                    RePointCloudPoint& pt = cloud->GetPointAt(static_cast<int>(p));
                    if (pt.IsDeleted())
                        continue;
                    const auto w = ModelToWindow(pt.X(), pt.Y(), pt.Z());
                    const bool picked = inside(w[0], w[1]) && seen(shown, p) && kept(pt.X(), pt.Y(), pt.Z());
                    if (picked) {
                        range[0] = std::min(range[0], w[2]);
                        range[1] = std::max(range[1], w[2]);
                    }
                    pt.SetSelected(CombineSelection(pt.IsSelected(), picked, combineMode, subtract));
                }
            });
            merge(pointDepths);
            CountCloudSelection(*cloud);
        }
        std::copy(std::begin(saved), std::end(saved), m_adModelView);
    }
}
