// The curve page in its part's views: what the cursor is over, what a click
// picks (direction points, the reference point, curves), the section
// direction from its references, and the page's own drawing over the
// model (markers, deviation needles with their label and legend).
#include "curve/uiCurveSectionPage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "curve/CurveDeviation.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "view/CDocView.h"
#include "view/uiGL.h"
#include "view/uiOverlay.h"
#include "view/uiOpenGLRender.h"

namespace {

// Half the side of the square around the cursor in which a curve or a
// needle counts, in pixels.
constexpr double kPickPixels = 7.0;
constexpr double kNoData = 999999995904.0;  // 1e12 in single precision: a sample without data
// Pick filters of the views while the page takes picks.
constexpr int kFilterElements = 0x2000000;
constexpr int kFilterCurves = 0xF0000;

// The casts go down through uiBaseWizardPage_c without a run-time check, so the handler passed in
// must really be a curve section page. A null handler comes back as null, which the callers test
// for.
uiCurveSectionPage_c* PageOf(IKestoraPageHandler5* page)
{
    return page ? static_cast<uiCurveSectionPage_c*>(static_cast<uiBaseWizardPage_c*>(page)) : nullptr;
}

void Colour(const ReColor& c)
{
    glColor3ub(c.GetRed(), c.GetGreen(), c.GetBlue());
}

// A record without data carries kNoData in the x of its needle's begin point, so that one
// coordinate decides. Such a record still takes its place in the list, which keeps indices in line
// with the samples.
bool Drawable(const DeviationNeedle_s& r)
{
    return r.needle && r.needle->GetBeginPoint()[0] < kNoData;
}

// The needle lines of one curve's records, in one batch with the others.
void AddNeedles(const std::vector<DeviationNeedle_s>& needles, const std::vector<std::unique_ptr<ReLineSeg>>* envelope,
                const std::vector<std::pair<int, int>>* indices)
{
    // Runs between glBegin(GL_LINES) and glEnd, so nothing but colours and vertices may be issued
    // here, and vertices must come in pairs. An odd vertex would shift the pairing of the lines
    // that follow it.
    for (std::size_t j = 0; j < needles.size(); ++j) {
        const DeviationNeedle_s& r = needles[j];
        if (Drawable(r)) {
            Colour(r.needle->m_Color);
            const RePoint<double> a = r.needle->GetBeginPoint(), b = r.needle->GetEndPoint();
            glVertex3d(a[0], a[1], a[2]);
            glVertex3d(b[0], b[1], b[2]);
        }
        // A record without an envelope segment skips just this part, because its needle has been
        // emitted above. Null lists therefore mean needles alone.
        if (!envelope || !indices || j >= envelope->size() || j >= indices->size() || !(*envelope)[j])
            continue;
        const auto [i0, i1] = (*indices)[j];
        // The pair names the two needles whose colours the segment's ends take. With 10 needles
        // the pair (4, 7) passes, while (9, 10) is dropped since 10 is past the end.
        if (i0 < 0 || i1 < 0 || static_cast<std::size_t>(std::max(i0, i1)) >= needles.size())
            continue;
        const ReLineSeg& s = *(*envelope)[j];
        // A needle can be missing from its record even when its index is in range; that end of the
        // segment is then white. Under smooth shading the colour runs from one end to the other.
        const auto colourOf = [&](int i) {
            const auto& n = needles[static_cast<std::size_t>(i)].needle;
            return n ? n->m_Color : ReColor(255, 255, 255);
        };
        Colour(colourOf(i0));
        glVertex3d(s.GetBeginPoint()[0], s.GetBeginPoint()[1], s.GetBeginPoint()[2]);
        Colour(colourOf(i1));
        glVertex3d(s.GetEndPoint()[0], s.GetEndPoint()[1], s.GetEndPoint()[2]);
    }
}

// The legend at the right edge: fourteen bands from red (largest, top) to
// green (smallest), framed, with the two numbers.
void DrawLegend(uiOpenGLRender_c& renderer, int width, int height, double smallest, double largest, double unitFactor,
                const std::wstring& unit)
{
    // One unit is a fiftieth of the view height, and views lower than 50 pixels fall back to 2 so
    // that the bands keep some height. A view of 1200 by 1000 gives u = 20, c = 40, left = 1120
    // and right = 1160.
    int u = height / 50;
    if (u == 0)
        u = 2;
    const int c = width / 30, left = width - 2 * c, right = width - c;
    // The numbers start over the boxes, or further left when they would
    // run out of the view.
    const auto label = [&](double value, int y) {
        std::wstring text = FormatLegendNumber(value, unitFactor);
        // Leading blanks go before the width is measured, as they would push the visible digits to
        // the right of the intended start.
        text.erase(0, text.find_first_not_of(L' '));
        text += unit;
        // In a view 1200 wide with the boxes at 1120, a text of 100 pixels starts at min(1120,
        // 1097) = 1097, and one of 50 pixels stays at 1120. The max below keeps the start inside a
        // very narrow view.
        const int x = std::min(left, width - renderer.TextWidth(text, 12) - 3);
        renderer.DrawText(std::max(x, 0), y, 0, text, 12);
    };
    glColor3ub(255, 255, 255);
    label(largest, 19 * u + 3);
    // With u = 20, band 0 covers y 360 to 380 and band 13 covers 100 to 120. The frame drawn
    // afterwards runs from 5u to 19u, the same 100 to 380, so band count and frame limits must
    // change together.
    for (int k = 0; k <= 13; ++k) {
        Colour(CurveDeviationColor(k));
        glRecti(left, (18 - k) * u, right, (19 - k) * u);
    }
    glColor3ub(255, 255, 255);
    label(smallest, 4 * u);
    glColor3ub(128, 128, 128);
    glLineWidth(2);
    glBegin(GL_LINE_LOOP);
    glVertex2i(left, 5 * u);
    glVertex2i(right, 5 * u);
    glVertex2i(right, 19 * u);
    glVertex2i(left, 19 * u);
    glEnd();
    glLineWidth(1);
}

// Squared window distance from (x, y) of the nearest of the points in
// front of the viewer; 1e300 when none.
double NearestOnScreen(const CDocView& view, const std::vector<RePoint<double>>& points, int x, int y, int* index)
{
    // The index is written when a nearer point turns up and is otherwise left alone, so callers
    // preset it to -1. On equal distances the earlier point stays.
    double best = 1e300;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto w = view.ModelToWindow(points[i][0], points[i][1], points[i][2]);
        // Depth outside -1 to 1 lies outside the view's depth range and is skipped. The window
        // test is a square, so a point 7 pixels off both ways still counts, with a squared
        // distance of 98.
        if (w[2] < -1 || w[2] > 1 || std::abs(w[0] - x) > kPickPixels || std::abs(w[1] - y) > kPickPixels)
            continue;
        const double d = (w[0] - x) * (w[0] - x) + (w[1] - y) * (w[1] - y);
        if (d < best) {
            best = d;
            if (index)
                *index = static_cast<int>(i);
        }
    }
    return best;
}

// Samples the curve at 257 evenly spaced parameters, both ends included, for the distance test in
// the window. Without a parameter range the result is empty, NearestOnScreen then returns 1e300
// and the curve can't be hovered.
std::vector<RePoint<double>> CurvePoints(const ReBCurve& c)
{
    std::vector<RePoint<double>> pts;
    double t0 = 0, t1 = 1;
    if (!c.GetParameterRange(t0, t1))
        return pts;
    constexpr int kSteps = 256;
    for (int k = 0; k <= kSteps; ++k) {
        RePoint<double> p;
        // For a range of 0 to 2, k = 64 gives parameter 0.5. A parameter that fails to evaluate
        // leaves no entry, so a position in the result need not equal k.
        if (c.EvaluatePoint(t0 + (t1 - t0) * k / kSteps, p))
            pts.push_back(p);
    }
    return pts;
}

// A position of a host point object (a vertex); false for other objects.
bool HostPointPosition(IUnknown* object, RePoint<double>& p)
{
    // The smart pointer asks the object for the vertex interface and stays null when there is
    // none, which is how other objects are turned away. The output point is written only on
    // success.
    CComQIPtr<IKestoraVertex> vertex(object);
    CComVariant at;
    if (!vertex || vertex->ReadPosition(&at) != S_OK)
        return false;
    std::vector<double> v = Doubles(at);
    if (v.size() < 3)
        return false;
    p = RePoint<double>(v[0], v[1], v[2]);
    return true;
}

}  // namespace

// Whether a host face is flat: the normals at its parameter box's corners
// and middle agree and its points there lie in one plane.
bool HostFaceIsPlanar(IKestoraFace* face)
{
    CComPtr<IKestoraSurface> surface;
    CComVariant boxData;
    if (!face || face->QueryFaceSurface(&surface) != S_OK || !surface || face->QueryFaceParamBox(&boxData) != S_OK)
        return false;
    // The box holds the u limits in entries 0 and 1 and the v limits in 2 and 3. For the box 0, 2,
    // 0, 4 the sample (0.25, 0.75) is evaluated at u = 0.5, v = 3.
    std::vector<double> box = Doubles(boxData);
    if (box.size() < 4)
        return false;
    std::vector<RePoint<double>> points;
    std::vector<ReVector<double>> normals;
    for (const auto& [fu, fv] : std::initializer_list<std::pair<double, double>>{
             {0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}, {0.25, 0.75}}) {
        CComVariant values;
        if (surface->Evaluate(box[0] + fu * (box[1] - box[0]), box[2] + fv * (box[3] - box[2]), 0, 0, &values) != S_OK)
            return false;
        // With no derivatives asked for, the values are read as the point in the first three
        // entries and the normal in the next three. Fewer than six means the face can't be judged,
        // and it counts as not flat.
        std::vector<double> v = Doubles(values);
        if (v.size() < 6)
            return false;
        points.emplace_back(v[0], v[1], v[2]);
        normals.emplace_back(v[3], v[4], v[5]);
    }
    // The first sample serves as the reference for both tests. The largest distance from it gives
    // the scale for the plane tolerance.
    const ReVector<double> n = normals.front().Normalized();
    double size = 0;
    for (const auto& p : points)
        size = std::max(size, p.DistanceToPoint(points.front()));
    for (std::size_t i = 1; i < points.size(); ++i) {
        // The outer absolute value measures the gap to 1 and the inner one accepts a normal that
        // points the opposite way. Parallel normals alone aren't enough, as samples on two levels
        // would pass, so the offset along the normal is tested too.
        if (std::abs(std::abs(normals[i].Normalized().Dot(n)) - 1.0) > 1e-9)
            return false;
        // The tolerance grows with the face: samples up to 500 apart allow an offset of 5e-7,
        // while faces smaller than 1 keep 1e-9.
        if (std::abs((points[i] - points.front()).Dot(n)) > 1e-9 * std::max(1.0, size))
            return false;
    }
    return true;
}

// Looks the position up in the owner at the time of the call, so the owner must still exist. An
// index past the end, or an owner that is neither mesh nor point cloud, gives a default point.
// Picks on a curve's polyline are of that last kind, which is why the page keeps their position in
// m_HoveredPoint.
RePoint<double> PickedElement_s::GetPosition() const
{
    if (owner && index >= 0) {
        if (owner->IsKindOf(OT_MESH)) {
            const auto* mesh = static_cast<const ReMesh*>(owner);
            if (index < mesh->GetNumOfVertices()) {
                const ReVertex& v = mesh->GetVertexAt(index);
                return RePoint<double>(v.X(), v.Y(), v.Z());
            }
        } else if (owner->IsKindOf(OT_POINTCLOUD)) {
            const auto* cloud = static_cast<const RePointCloud*>(owner);
            if (index < cloud->GetNumOfPoints()) {
                const auto& q = cloud->GetPointAt(index);
                return RePoint<double>(q[0], q[1], q[2]);
            }
        }
    }
    return RePoint<double>();
}

void CurvePageMouseMove(IKestoraPageHandler5* page, CDocView* view, int x, int y)
{
    if (uiCurveSectionPage_c* p = PageOf(page); p && view)
        p->OnViewMouseMove(view, x, y);
}

void CurvePageViewPicked(IKestoraPageHandler5* page)
{
    if (uiCurveSectionPage_c* p = PageOf(page))
        p->OnViewPick();
}

void CurvePageDraw(IKestoraPageHandler5* page, CDocView* view)
{
    if (uiCurveSectionPage_c* p = PageOf(page); p && view)
        p->DrawInView(view);
}

// Decides what the next click means. The hover state is dropped first, since an element found for
// the old target must not be taken by a click for the new one.
void uiCurveSectionPage_c::SetPickTarget(long target)
{
    m_nPickTarget = target;
    m_HoveredElement.Reset();
    m_nHoveredCurve = -1;
    // The list that the next click fills shows the highlighted look.
    ShowFocusLook(target == IDC_CRV_DIRECTION         ? IDC_CRV_DIRECTION_LIST
                  : target == IDC_CRV_REFPOINT        ? IDC_CRV_REFPOINT_LIST
                  : target == IDC_CRV_CURVE_LIST      ? IDC_CRV_CURVE_LIST
                  : target == IDC_CRV_EDIT_POINT_LIST ? IDC_CRV_EDIT_POINT_LIST
                                                      : IDC_CRV_ENTITY_LIST);
    int* filter = PickFilter();
    if (!filter)
        return;
    // The views' own filter is saved once, on the first target change. Going from direction to
    // curve picks would otherwise save the page's filter over it, and RestorePickFilter would put
    // back the wrong value.
    if (!m_bPickFilterSaved) {
        m_nSavedPickFilter = *filter;
        m_bPickFilterSaved = 1;
    }
    // Element picks select nothing in the views: the page takes the
    // element under the cursor itself.
    *filter = target == IDC_CRV_DIRECTION || target == IDC_CRV_REFPOINT || target == IDC_CRV_EDIT_POINT_LIST
                  ? kFilterElements
              : target == IDC_CRV_CURVE_LIST                             ? kFilterCurves
                                                                         : m_nSavedPickFilter;
}

// Counterpart of SetPickTarget. Clearing the saved flag lets the next SetPickTarget save afresh
// whatever filter the views have by then.
void uiCurveSectionPage_c::RestorePickFilter()
{
    if (int* filter = PickFilter(); filter && m_bPickFilterSaved)
        *filter = m_nSavedPickFilter;
    m_bPickFilterSaved = 0;
    m_nPickTarget = 0;
}

// Hovering does the searching and OnViewPick merely uses its result, so the state left here must
// match the last cursor position. The view is redrawn only when the hovered element, curve or
// needle differs from before.
void uiCurveSectionPage_c::OnViewMouseMove(CDocView* view, int x, int y)
{
    if (m_bHidden)
        return;
    m_anCursor[0] = x;
    m_anCursor[1] = y;
    bool changed = false;
    if ((m_nPickTarget == IDC_CRV_DIRECTION || m_nPickTarget == IDC_CRV_REFPOINT) && m_pWorkingEntity &&
        m_Curves.m_eSourceMode == CSM_SECTION) {
        const CDocView::ModelPick_s hit = view->PickOnModel(x, y);
        PickedElement_s now;
        // A hit on something other than the working entity leaves the pick invalid, so moving off
        // the data also clears the marker.
        if (hit.hit && hit.entity == m_pWorkingEntity) {
            now.index = hit.index;
            now.owner = hit.entity;
        }
        if (!(now == m_HoveredElement)) {
            m_HoveredElement = now;
            m_HoveredPoint = now.GetPosition();
            changed = true;
        }
    } else if (m_nPickTarget == IDC_CRV_EDIT_POINT_LIST) {
        const PickedElement_s now = EditPointUnder(*view, x, y);
        if (!(now == m_HoveredElement)) {
            m_HoveredElement = now;
            changed = true;
        }
    } else if (m_nPickTarget == IDC_CRV_CURVE_LIST) {
        int nearest = -1;
        double best = 1e300;
        for (int i = 0; i < m_Curves.GetCurveCount(); ++i) {
            const double d = NearestOnScreen(*view, CurvePoints(*m_Curves.m_Curves[static_cast<std::size_t>(i)]), x, y,
                                             nullptr);
            if (d < best) {
                best = d;
                nearest = i;
            }
        }
        changed = nearest != m_nHoveredCurve;
        m_nHoveredCurve = nearest;
    }
    // The needle under the cursor, among the samples shown.
    int needle[2] = {-1, -1};
    // Needles are looked for whatever the pick target is. The distance is taken to the sample
    // points, and the same pair of curve and sample index later finds the needle record in
    // DrawInView.
    if (m_nDeviationOn) {
        double best = 1e300;
        const bool previews = !m_Curves.m_PreviewCurves.empty();
        const CurveDeviationLists& lists = previews ? m_Curves.m_PreviewDeviation : m_Curves.m_Deviation;
        std::vector<int> shown;
        // Previews replace the computed curves on screen, so their samples are searched in full.
        // Without previews only the selected curves show needles, and the search is limited to
        // them.
        if (previews)
            for (std::size_t i = 0; i < lists.samples.size(); ++i)
                shown.push_back(static_cast<int>(i));
        else
            shown = m_Curves.m_SelectedCurves;
        for (int i : shown) {
            if (i < 0 || static_cast<std::size_t>(i) >= lists.samples.size())
                continue;
            int k = -1;
            const double d = NearestOnScreen(*view, lists.samples[static_cast<std::size_t>(i)], x, y, &k);
            if (d < best) {
                best = d;
                needle[0] = i;
                needle[1] = k;
            }
        }
    }
    if (needle[0] != m_anHoveredNeedle[0] || needle[1] != m_anHoveredNeedle[1]) {
        m_anHoveredNeedle[0] = needle[0];
        m_anHoveredNeedle[1] = needle[1];
        changed = true;
    }
    if (changed)
        RedrawOnly();
}

// The click brings no coordinates; it acts on what the last OnViewMouseMove found.
void uiCurveSectionPage_c::OnViewPick()
{
    if (m_bHidden)
        return;
    if (m_nPickTarget == IDC_CRV_CURVE_LIST) {
        std::vector<int> picked;
        // A click beside the curves leaves the list empty and so clears the selection. If the
        // selection would stay the same, nothing is recomputed or shown again.
        if (m_nHoveredCurve >= 0 && m_nHoveredCurve < m_Curves.GetCurveCount())
            picked.push_back(m_nHoveredCurve);
        if (picked != m_Curves.m_SelectedCurves)
            SelectCurvesAndShow(picked);
        return;
    }
    if (m_nPickTarget == IDC_CRV_EDIT_POINT_LIST) {
        if (m_HoveredElement.IsValid() && TakeEditPoint())
            Recompute();
        return;
    }
    // From here on the target needs a mesh or cloud element, and such picks have meaning only
    // while curves come from sections.
    const PickedElement_s pick = m_HoveredElement;
    if (!pick.IsValid() || m_Curves.m_eSourceMode != CSM_SECTION)
        return;
    if (m_nPickTarget == IDC_CRV_DIRECTION) {
        DirectionReference_s ref;
        ref.pick = pick;
        AddDirectionReference(ref);
        m_Curves.SetEditMode(CEM_NONE);
        Recompute();
    } else if (m_nPickTarget == IDC_CRV_REFPOINT) {
        // The point now comes from the view, so the link to a host object that supplied it earlier
        // must go. The target then moves on to the curve list, while a direction pick keeps its
        // target because a second point may follow.
        m_pRefPointObject.Release();
        m_nRefPointKind = 0;
        SetReferencePoint(pick.GetPosition());
        m_Curves.SetEditMode(CEM_NONE);
        Recompute();
        SetPickTarget(IDC_CRV_CURVE_LIST);
    }
}

// Finds what an edit tool would take at the cursor and leaves its position in m_HoveredPoint and
// whether it is already in the tool's list in m_bHoveredPointListed. Exactly one curve must be
// selected, since the point lists don't say which curve they belong to.
PickedElement_s uiCurveSectionPage_c::EditPointUnder(CDocView& view, int x, int y)
{
    PickedElement_s none;
    m_bHoveredPointListed = 0;
    if (m_Curves.m_SelectedCurves.size() != 1)
        return none;
    const int c = m_Curves.m_SelectedCurves[0];
    if (c < 0 || c >= static_cast<int>(m_Curves.m_DiscreteCurves.size()) || !m_Curves.m_DiscreteCurves[c])
        return none;
    ReScanLine& line = *m_Curves.m_DiscreteCurves[static_cast<std::size_t>(c)];
    switch (m_Curves.m_eEditMode) {
    case CEM_ADDPOINT: {
        // A point of the working data, laid into the curve's section plane.
        if (m_Curves.m_eSourceMode != CSM_SECTION || !m_pWorkingEntity)
            return none;
        const CDocView::ModelPick_s hit = view.PickOnModel(x, y);
        if (!hit.hit || hit.entity != m_pWorkingEntity)
            return none;
        PickedElement_s at;
        at.index = hit.index;
        at.owner = hit.entity;
        m_HoveredPoint = at.GetPosition();
        // The returned element keeps the index of the picked vertex or point, but m_HoveredPoint
        // is moved into the section plane. The two positions may differ, so markers and lists must
        // use m_HoveredPoint. Without a known section the point stays where it was hit.
        const int section = c < static_cast<int>(m_Curves.m_SectionNumbers.size()) ? m_Curves.m_SectionNumbers[c] : -1;
        if (section >= 0 && section < static_cast<int>(m_SectionPlanes.size()))
            m_HoveredPoint = m_HoveredPoint.ProjectToPlane(m_SectionPlanes[static_cast<std::size_t>(section)]);
        // Uses the same comparison as TakeEditPoint, so the flag tells whether a click would add
        // the point or take it out.
        for (const RePoint<double>& p : m_Curves.m_AddedPoints)
            m_bHoveredPointListed = m_bHoveredPointListed || ArePointsEqual(p, m_HoveredPoint);
        return at;
    }
    case CEM_DELETEPOINT:
    case CEM_BREAK: {
        // A point of the curve's own polyline; an open curve's ends break
        // nothing.
        const int k = view.PickScanLinePoint(line, {x, y});
        if (k < 0)
            return none;
        // On an open curve of 50 points, indices 0 and 49 are refused for breaking. They can still
        // be deleted, and a closed curve may be broken at its first or last point too.
        const bool end = k == 0 || k == line.GetNumOfPoints() - 1;
        if (m_Curves.m_eEditMode == CEM_BREAK && !line.IsClosed() && end)
            return none;
        const std::vector<int>& listed =
            m_Curves.m_eEditMode == CEM_BREAK ? m_Curves.m_BreakPoints : m_Curves.m_DeletePoints;
        m_bHoveredPointListed = std::find(listed.begin(), listed.end(), k) != listed.end() ? 1 : 0;
        m_HoveredPoint = line.GetPoint(k);
        PickedElement_s at;
        at.index = k;
        at.owner = &line;
        return at;
    }
    default: return none;
    }
}

// Applies the hovered point to the active tool's list and returns whether a recompute is due. It
// relies on EditPointUnder having set m_HoveredElement and m_HoveredPoint in the same edit mode.
bool uiCurveSectionPage_c::TakeEditPoint()
{
    m_bShowMarkedRows = 0;
    // A point picked again is taken back out of the tool's points, with
    // its row's number; a new one takes the next number.
    m_Curves.SyncEditPointNumbers();
    std::vector<int>& numbers = m_Curves.m_EditPointNumbers;
    // The list and the numbers run in parallel, one number for each row, which is why they are
    // brought in step first. With numbers 1, 2, 3, picking the second point again leaves 1, 3, and
    // the next new point gets 4.
    auto toggle = [&](auto& list, const auto& value, auto same) {
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& v) { return same(v, value); });
        if (it != list.end()) {
            // The number goes first because its place is worked out from the iterator, which
            // erasing from the list makes invalid.
            numbers.erase(numbers.begin() + (it - list.begin()));
            list.erase(it);
        } else {
            list.push_back(value);
            numbers.push_back(++m_Curves.m_nPointNameCounter);
        }
    };
    switch (m_Curves.m_eEditMode) {
    case CEM_ADDPOINT:
        toggle(m_Curves.m_AddedPoints, m_HoveredPoint, ArePointsEqual);
        return true;
    case CEM_DELETEPOINT:
        toggle(m_Curves.m_DeletePoints, m_HoveredElement.index, std::equal_to<int>());
        return true;
    case CEM_BREAK:
        toggle(m_Curves.m_BreakPoints, m_HoveredElement.index, std::equal_to<int>());
        return true;
    default: return false;
    }
}

// Keeps the references either as up to two points or as a single object of another kind, then
// derives the direction anew.
bool uiCurveSectionPage_c::AddDirectionReference(DirectionReference_s ref)
{
    // Must be read before the reference is moved into the list. It chooses how duplicates are
    // recognised, by picked element or by host object, and is passed on to decide what happens
    // when no direction results.
    const bool fromView = ref.pick.IsValid();
    if (ref.IsPoint()) {
        // A reference that is no point gives way to points.
        if (!m_DirectionRefs.empty() && !m_DirectionRefs.front().IsPoint())
            m_DirectionRefs.clear();
        const auto same = std::find_if(m_DirectionRefs.begin(), m_DirectionRefs.end(), [&](const DirectionReference_s& r) {
            return fromView ? r.pick == ref.pick : (r.object && r.object == ref.object);
        });
        if (same != m_DirectionRefs.end()) {
            m_DirectionRefs.erase(same);  // picked again: taken back
        } else {
            // Two points make a direction, so a third pushes out the oldest: with A and B held,
            // picking C leaves B and C, and the direction runs from B to C.
            if (m_DirectionRefs.size() >= 2)
                m_DirectionRefs.erase(m_DirectionRefs.begin());
            m_DirectionRefs.push_back(std::move(ref));
        }
    } else {
        m_DirectionRefs.clear();
        m_DirectionRefs.push_back(std::move(ref));
    }
    DirectionFromReferences(fromView);
    return true;
}

// Turns the references into a direction or a guide curve, or marks the direction as undefined.
// With keepOnFailure set, two coinciding points or an empty list leave the earlier definition as
// it is.
void uiCurveSectionPage_c::DirectionFromReferences(bool keepOnFailure)
{
    std::vector<RePoint<double>> points;
    for (const DirectionReference_s& r : m_DirectionRefs) {
        RePoint<double> p;
        if (r.pick.IsValid())
            points.push_back(r.pick.GetPosition());
        else if (r.IsPoint() && HostPointPosition(r.object, p))
            points.push_back(p);
    }
    if (points.size() == 2) {
        // The order of picking sets the sense of the direction: from (0, 0, 0) to (0, 0, 5) gives
        // (0, 0, 5). Coinciding points have no direction, hence the length test.
        const ReVector<double> d = points[1] - points[0];
        if (d.Length() > 0.0)
            SetDirection(d);
        else if (!keepOnFailure)
            SetDefinitionBit(CD_DIRECTION, false);
        return;
    }
    if (points.size() == 1 || m_DirectionRefs.empty()) {
        // A single point clears the direction even with keepOnFailure set, because a second one is
        // still to come.
        if (points.size() == 1 || !keepOnFailure)
            SetDefinitionBit(CD_DIRECTION, false);
        return;
    }
    // One reference that is no point.
    const DirectionReference_s& r = m_DirectionRefs.front();
    // Each branch below returns on success. Whatever can't be converted falls through to the last
    // line, which clears the direction.
    if (r.kind == kestora::kSelFace) {
        RePlane* plane = nullptr;
        CComQIPtr<IKestoraFace> face(r.object);
        if (face && PlaneFromHostPlanarFace(face, plane) && plane) {
            // The converted plane belongs to this method, so it is deleted once its normal has
            // been passed on.
            SetDirection(plane->GetNormal());
            delete plane;
            return;
        }
    } else if (r.kind == kestora::kSelRefPlane) {
        RePlane* plane = nullptr;
        CComQIPtr<IKestoraRefPlane> refPlane(r.object);
        if (refPlane && PlaneFromHostRefPlane(refPlane, plane) && plane) {
            SetDirection(plane->GetNormal());
            delete plane;
            return;
        }
    } else if (r.kind == kestora::kSelSketchSegment) {
        CComQIPtr<IKestoraSketchSegment> segment(r.object);
        long type = -1;
        if (segment)
            segment->QuerySegmentKind(&type);
        ReLineSeg* line = nullptr;
        ReCircleArc* arc = nullptr;
        if (type == 0 && LineSegFromHostSketchLine(segment, line) && line) {
            // The vector is taken before the segment is deleted, and it points from the segment's
            // begin to its end.
            const ReVector<double> d = line->GetEndPoint() - line->GetBeginPoint();
            delete line;
            SetDirection(d);
            return;
        }
        if (type == 1 && CircleArcFromHostSketchArc(segment, arc) && arc) {
            // The arc as a spline that follows it closely: the guide curve.
            std::unique_ptr<ReCircleArc> own(arc);
            ReScanLine points;
            // Angles are in degrees. An arc from 30 to 120 has a sweep of 90, so k = 90 lands on
            // 75. A full circle gets 360 instead, and its point list is then marked closed.
            const double sweep = own->IsComplete() ? 360.0 : own->m_dEndAngle - own->m_dStartAngle;
            for (int k = 0; k <= 180; ++k)
                points.AddPoint(own->PointAtAngle(own->m_dStartAngle + sweep * k / 180.0));
            if (own->IsComplete())
                points.MakeClosed();
            // The second argument scales with the radius, 50 giving 0.0005, and the inner max
            // keeps it above zero for a vanishing radius. If no curve comes back, the arc ends up
            // as an undefined direction.
            if (auto guide = m_Curves.FitCurve(points, 1e-5 * std::max(own->GetRadius(), 1e-9), nullptr, nullptr,
                                               nullptr, nullptr)) {
                m_pRefPointObject.Release();
                m_nRefPointKind = 0;
                SetGuideCurve(std::move(guide));
                return;
            }
        }
        CComPtr<IKestoraCurve> curve;
        ReBCurve* spline = nullptr;
        CComPtr<IKestoraSketch> sketch;
        // The sketch is fetched along with the curve because the conversion needs both. The
        // resulting spline is handed to SetGuideCurve through a unique_ptr, so it must not be
        // deleted here.
        if (type != 0 && type != 1 && segment && segment->QueryCurve(&curve) == S_OK && curve &&
            segment->QueryOwnerSketch(&sketch) == S_OK && BCurveFromHostSketchSpline(curve, sketch, spline) && spline) {
            m_pRefPointObject.Release();
            m_nRefPointKind = 0;
            SetGuideCurve(std::unique_ptr<ReBCurve>(spline));
            return;
        }
    } else {
        // Reached by kinds not handled above, such as edges or other curves, if the object offers
        // the curve interface. A reference point held from a host object is let go only once the
        // conversion has worked.
        CComQIPtr<IKestoraCurve> curve(r.object);
        ReBCurve* guide = nullptr;
        if (curve && BCurveFromHostCurve(curve, guide) && guide) {
            m_pRefPointObject.Release();
            m_nRefPointKind = 0;
            SetGuideCurve(std::unique_ptr<ReBCurve>(guide));
            return;
        }
    }
    SetDefinitionBit(CD_DIRECTION, false);
}

// Builds the rows of the direction list in the order of the references. A pick on vertex 12 of a
// mesh reads Point12@Mesh, while host objects are named by kind alone.
std::vector<std::wstring> uiCurveSectionPage_c::DirectionItems() const
{
    std::vector<std::wstring> items;
    int n = 0;
    for (const DirectionReference_s& r : m_DirectionRefs) {
        if (r.pick.IsValid()) {
            ++n;
            const wchar_t* on = r.pick.owner->IsKindOf(OT_POINTCLOUD) ? L"Point Cloud"
                                : r.pick.owner->IsKindOf(OT_MESH)     ? L"Mesh"
                                                                      : nullptr;
            if (on)
                items.push_back(L"Point" + std::to_wstring(r.pick.index) + L"@" + on);
        } else {
            items.push_back(r.kind == kestora::kSelFace           ? L"Face"
                            : r.kind == kestora::kSelRefPlane     ? L"Plane"
                            : r.kind == kestora::kSelSketchSegment ? L"Sketch Segment"
                            : r.IsPoint()                          ? L"Point"
                                                                   : L"Curve");
        }
    }
    return items;
}

// Draws over the finished model from state that the mouse and pick methods have left, and changes
// none of it. Needles come first, then the legend and curve ends, and the markers last.
void uiCurveSectionPage_c::DrawInView(CDocView* view)
{
    if (m_bHidden || !view)
        return;
    const int w = view->m_anViewport[2], h = view->m_anViewport[3];
    const std::vector<int>& selected = m_Curves.m_SelectedCurves;
    const bool previews = !m_Curves.m_PreviewCurves.empty();

    // Deviation needles, their label and the legend.
    bool anyNeedles = false;
    // Both lists are searched, since either the previews or the computed curves may hold the
    // records. Without a record there is no range to show, so the legend stays away too.
    for (const auto& records : m_Curves.m_Deviation.needles)
        anyNeedles = anyNeedles || !records.empty();
    for (const auto& records : m_Curves.m_PreviewDeviation.needles)
        anyNeedles = anyNeedles || !records.empty();
    if (m_nDeviationOn && m_pWorkingMesh && m_Curves.m_eSourceMode == CSM_SECTION && anyNeedles && !selected.empty()) {
        const CurveDeviationLists& lists = previews ? m_Curves.m_PreviewDeviation : m_Curves.m_Deviation;
        // The saved groups cover what is changed below: lighting, depth test and texture through
        // the enable bit, the shade model through the lighting bit and the width through the line
        // bit. Push and pop must stay paired.
        glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_LIGHTING_BIT | GL_POINT_BIT);
        // Needles may lie inside or behind the model's surface, so the depth test is off to keep
        // them visible.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glShadeModel(GL_SMOOTH);
        glLineWidth(3);
        glBegin(GL_LINES);
        if (previews) {
            for (std::size_t i = 0; i < lists.needles.size(); ++i)
                AddNeedles(lists.needles[i], i < lists.envelopes.size() ? &lists.envelopes[i] : nullptr,
                           i < lists.envelopeIndices.size() ? &lists.envelopeIndices[i] : nullptr);
        } else if (!m_Curves.m_nPreviewFailed) {
            for (int i : selected)
                if (i >= 0 && static_cast<std::size_t>(i) < lists.needles.size())
                    AddNeedles(lists.needles[static_cast<std::size_t>(i)], &lists.envelopes[static_cast<std::size_t>(i)],
                               &lists.envelopeIndices[static_cast<std::size_t>(i)]);
        }
        glEnd();
        glPopAttrib();

        const int ci = m_anHoveredNeedle[0], ni = m_anHoveredNeedle[1];
        // The hovered pair dates from the last mouse move and the lists may have been recomputed
        // since, so both indices are checked against the samples and the needles before use.
        if (ci >= 0 && ni >= 0 && (previews || !m_Curves.m_nPreviewFailed) &&
            static_cast<std::size_t>(ci) < lists.samples.size() && static_cast<std::size_t>(ci) < lists.needles.size() &&
            static_cast<std::size_t>(ni) < lists.samples[static_cast<std::size_t>(ci)].size() &&
            static_cast<std::size_t>(ni) < lists.needles[static_cast<std::size_t>(ci)].size()) {
            uiDrawPointMarker(lists.samples[static_cast<std::size_t>(ci)][static_cast<std::size_t>(ni)], 255, 0, 0);
            const double d = lists.needles[static_cast<std::size_t>(ci)][static_cast<std::size_t>(ni)].deviation;
            if (!(d > kNoData) && view->Renderer()) {
                char number[64];
                // The deviation is divided by the unit factor for display: 1.27 with a factor of
                // 25.4 prints 0.0500, followed by the unit.
                std::snprintf(number, sizeof number, "%.4f", d / m_dUnitFactor);
                const uiPixelFrame frame(w, h);
                glShadeModel(GL_FLAT);
                glColor3ub(255, 255, 255);
                // Window y counts down from the top while this text's y counts up from the bottom.
                // In a view 800 high, a cursor at y = 100 puts the label at 700.
                view->Renderer()->DrawText(m_anCursor[0], h - m_anCursor[1], 0,
                                           std::wstring(number, number + std::char_traits<char>::length(number)) +
                                               m_strUnit,
                                           12);
            }
        }
        // After a failed preview the computed curves no longer match the settings on the page, so
        // legend and end points are left out along with the needles.
        if (!(m_Curves.m_nPreviewFailed && !previews)) {
            if (view->Renderer() && w > 0 && h > 0) {
                const uiPixelFrame frame(w, h);
                glShadeModel(GL_FLAT);
                DrawLegend(*view->Renderer(), w, h, m_Curves.m_dDeviationMin, m_Curves.m_dDeviationMax, m_dUnitFactor,
                           m_strUnit);
            }
            glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_POINT_BIT);
            glDisable(GL_LIGHTING);
            glPointSize(5);
            glColor3ub(0, 0, 255);
            glBegin(GL_POINTS);
            // Emits two vertices into the open GL_POINTS batch, so it may be called only before
            // the glEnd below.
            const auto ends = [](const ReBCurve& c) {
                const RePoint<double> a = c.GetBeginPoint(), b = c.GetEndPoint();
                glVertex3d(a[0], a[1], a[2]);
                glVertex3d(b[0], b[1], b[2]);
            };
            if (previews)
                for (const auto& c : m_Curves.m_PreviewCurves)
                    ends(*c);
            else
                for (int i : selected)
                    if (i >= 0 && i < m_Curves.GetCurveCount())
                        ends(*m_Curves.m_Curves[static_cast<std::size_t>(i)]);
            glEnd();
            glPopAttrib();
        }
    }

    // Markers: the reference point and the picked direction points in grey,
    // the element under the cursor in red.
    if (m_Curves.m_eSourceMode == CSM_SECTION) {
        if (m_pReferencePoint)
            uiDrawPointMarker(*m_pReferencePoint, 128, 128, 128);
        for (const DirectionReference_s& r : m_DirectionRefs)
            if (r.pick.IsValid())
                uiDrawPointMarker(r.pick.GetPosition(), 128, 128, 128);
    }
    // The points of the rows selected in the edit-point list, in red.
    if (m_bShowMarkedRows && m_Curves.m_SelectedCurves.size() == 1) {
        const int c = m_Curves.m_SelectedCurves[0];
        // The polyline is null when the selected curve has none, and the delete and break cases
        // below then draw nothing. Added points don't lie on it and are drawn from their own list.
        const ReScanLine* line = c >= 0 && c < static_cast<int>(m_Curves.m_DiscreteCurves.size())
                                     ? m_Curves.m_DiscreteCurves[static_cast<std::size_t>(c)].get()
                                     : nullptr;
        for (int r : m_MarkedRows) {
            if (m_Curves.m_eEditMode == CEM_ADDPOINT && r >= 0 &&
                r < static_cast<int>(m_Curves.m_AddedPoints.size()))
                uiDrawPointMarker(m_Curves.m_AddedPoints[static_cast<std::size_t>(r)], 255, 0, 0);
            else if ((m_Curves.m_eEditMode == CEM_DELETEPOINT || m_Curves.m_eEditMode == CEM_BREAK) && line &&
                     r >= 0 && r < line->GetNumOfPoints())
                uiDrawPointMarker(line->GetPoint(r), 255, 0, 0);
        }
    }
    // The marker uses m_HoveredPoint and not the element's GetPosition, because an added point is
    // moved into its section plane and a polyline point has no position in a mesh or cloud.
    if ((m_nPickTarget == IDC_CRV_DIRECTION || m_nPickTarget == IDC_CRV_REFPOINT ||
         m_nPickTarget == IDC_CRV_EDIT_POINT_LIST) &&
        m_HoveredElement.IsValid())
        uiDrawPointMarker(m_HoveredPoint, 255, 0, 0);
}
