// The deviation page in its part's views: the probe that follows the mouse
// over the results, and the legend strip.
#include "deviation/uiDeviationAnalysisPage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/ResourceModule.h"
#include "kernel/ReCurve.h"
#include "kernel/ReParallel.h"
#include "view/CDocView.h"
#include "view/uiGL.h"
#include "view/uiOverlay.h"
#include "view/uiOpenGLRender.h"

namespace {

constexpr double kPickPixels = 7;
constexpr double kNoneLimit = 999999995904.0;  // 1e12 in single precision

// The point of `lists` within the pick square of (x, y) nearest the viewer:
// (list, index), or (-1, -1).
std::pair<int, int> PickPoint(const CDocView& view, const std::vector<std::vector<DeviationPoint>>& lists, int x, int y)
{
    std::pair<int, int> best{-1, -1};
    double bestDepth = 2;
    for (std::size_t l = 0; l < lists.size(); ++l)
        for (std::size_t i = 0; i < lists[l].size(); ++i) {
            const DeviationPoint& p = lists[l][i];
            const auto w = view.ModelToWindow(p[0], p[1], p[2]);
            if (std::abs(w[0] - x) > kPickPixels || std::abs(w[1] - y) > kPickPixels || w[2] < -1 || w[2] > 1)
                continue;
            if (w[2] < bestDepth) {
                bestDepth = w[2];
                best = {static_cast<int>(l), static_cast<int>(i)};
            }
        }
    return best;
}

bool LightTextOn(int band)
{
    const ReColor& c = s_DeviationColors[band];
    return (c.GetRed() + c.GetGreen() + c.GetBlue()) / 3 < 60;
}



}  // namespace

void DeviationPageMouseMove(IKestoraPageHandler5* page, CDocView* view, int x, int y)
{
    if (page && view)
        static_cast<uiDeviationAnalysisPage_c*>(static_cast<uiBaseWizardPage_c*>(page))->OnViewMouseMove(view, x, y);
}

// The statistics of the last computation in a box at the view's top left:
// maximum, minimum, average and standard deviation in the document's unit,
// each row with a leader to where it lies (the maximum's place, the
// minimum's, and the third place for the last two).
void uiDeviationAnalysisPage_c::DrawStatisticsCallout(CDocView* view)
{
    m_vecCalloutRows.clear();
    if (!view || !view->Renderer() || !m_bHasResult || !m_Callout.bShow)
        return;
    const int w = view->m_anViewport[2], h = view->m_anViewport[3];
    if (w < 200 || h < 100)
        return;
    const double values[4] = {m_Callout.dMax, m_Callout.dMin, m_Callout.dAverage, m_Callout.dStdDev};
    const unsigned labels[4] = {kIdsDevCalloutMaximum, kIdsDevCalloutMinimum, kIdsDevCalloutAverage,
                                kIdsDevCalloutStdDev};
    const DeviationPoint* places[4] = {&m_Callout.maxAt, &m_Callout.minAt, &m_Callout.thirdAt, &m_Callout.thirdAt};
    for (int row = 0; row < 4; ++row) {
        char number[64];
        std::snprintf(number, sizeof number, "%.4f", values[row] / m_dUnitFactor);
        m_vecCalloutRows.push_back(mgLoadResourceString(labels[row]) + L": " +
                                   std::wstring(number, number + std::char_traits<char>::length(number)) + L" " +
                                   m_strUnit);
    }
    std::array<std::array<double, 3>, 4> targets{};
    for (int row = 0; row < 4; ++row) {
        const DeviationPoint& p = *places[row];
        targets[static_cast<std::size_t>(row)] = view->ModelToWindow(p[0], p[1], p[2]);
    }
    const uiPixelFrame frame(w, h);
    const double left = 8, top = h - 8.0, rowHeight = 16, width = 210, height = 4 * rowHeight + 6;
    // Leaders first, so that the box covers their starts.
    glColor3ub(40, 40, 40);
    glBegin(GL_LINES);
    for (int row = 0; row < 4; ++row) {
        const auto& t = targets[static_cast<std::size_t>(row)];
        if (t[2] < -1 || t[2] > 1)
            continue;  // behind the viewer or beyond the far plane
        glVertex2d(left + width, top - 3 - rowHeight * (row + 0.5));
        glVertex2d(t[0], h - t[1]);
    }
    glEnd();
    glColor3ub(255, 255, 225);
    glBegin(GL_QUADS);
    glVertex2d(left, top - height);
    glVertex2d(left + width, top - height);
    glVertex2d(left + width, top);
    glVertex2d(left, top);
    glEnd();
    glColor3ub(40, 40, 40);
    glBegin(GL_LINE_LOOP);
    glVertex2d(left, top - height);
    glVertex2d(left + width, top - height);
    glVertex2d(left + width, top);
    glVertex2d(left, top);
    glEnd();
    glColor3ub(0, 0, 0);
    for (int row = 0; row < 4; ++row)
        view->Renderer()->DrawText(left + 5, top - rowHeight * (row + 1), 0, m_vecCalloutRows[static_cast<std::size_t>(row)],
                                   12);
}

void DeviationPageDraw(IKestoraPageHandler5* page, CDocView* view)
{
    if (page && view)
        static_cast<uiDeviationAnalysisPage_c*>(static_cast<uiBaseWizardPage_c*>(page))->DrawInView(view);
}

void uiDeviationAnalysisPage_c::OnViewMouseMove(CDocView* view, int x, int y)
{
    if (!view || !m_pRefMesh || !m_bHasResult)
        return;
    int index = -1, owner = -1;
    if (m_bCurveMode) {
        const auto hit = PickPoint(*view, m_vecGridPoints, x, y);
        owner = hit.first;
        index = hit.second;
        if (index == m_nProbeIndex && owner == m_nProbeCurve)
            return;
        m_nProbeCurve = owner;
    } else {
        // Mesh and surface mode: a vertex of a coloured mesh.
        if (m_vecTargetVertexPoints.empty())
            return;
        const auto hit = PickPoint(*view, m_vecTargetVertexPoints, x, y);
        owner = hit.first;
        index = hit.second;
        if (index == m_nProbeIndex && owner == m_nProbeMesh)
            return;
        m_nProbeMesh = owner;
    }
    m_nProbeIndex = index;
    m_ptProbeCursor[0] = x;
    m_ptProbeCursor[1] = y;
    if (m_pHostDoc)
        Services().RedrawViews(m_pHostDoc);
}

// Each face's picture: its triangles in the colours of their points'
// bands, smooth between them; a triangle with a point that shows nothing in
// the colour of no value.  Drawn a little in front of the face itself, from
// vertex arrays a block of triangles at a time (a million triangles one
// call per vertex cost more than the rest of the frame); the colours are
// given as the floats the fixed-function pipeline makes of byte colours.
void uiDeviationAnalysisPage_c::DrawFacePictures() const
{
    if (!m_bHasResult || !m_bSurfaceMode || !m_SurfaceResult.IsDone())
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_POLYGON_BIT | GL_TRANSFORM_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glDisable(GL_LIGHTING);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-1.0f, -2.0f);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The pictures' chords lie up to their sag inside a curved face, where
    // the face's own drawing would show through them: they are drawn that
    // much (and a little more) toward the viewer, along the view's axis,
    // which leaves the picture where it was on the screen.
    double sag = 0;
    for (const DeviationFacePicture_s& face : m_SurfaceResult.pictures)
        sag = std::max(sag, face.dSag);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    if (sag > 0) {
        double m[16];
        glGetDoublev(GL_MODELVIEW_MATRIX, m);
        const double toEye[3] = {m[2], m[6], m[10]};
        const double n = std::sqrt(toEye[0] * toEye[0] + toEye[1] * toEye[1] + toEye[2] * toEye[2]);
        if (n > 0 && std::isfinite(n)) {
            const double lift = 2 * sag / n;
            glTranslated(lift * toEye[0], lift * toEye[1], lift * toEye[2]);
        }
    }
    constexpr std::size_t kBlock = 16384;  // triangles a draw call
    // Each face's point colours first, the faces side by side.
    const std::vector<DeviationFacePicture_s>& faces = m_SurfaceResult.pictures;
    std::vector<std::vector<std::uint8_t>> bands(faces.size());
    std::size_t points = 0;
    for (const DeviationFacePicture_s& face : faces)
        points += face.displayPoints.size();
    const double stepPos = m_Range.PositiveStep(), stepNeg = m_Range.NegativeStep();
    ReForEachPiece(ReThreadsForItems(points, 50000), faces.size(), [&](std::size_t f) {
        const DeviationFacePicture_s& face = faces[f];
        if (face.displayTriangles.empty())
            return;
        std::vector<std::uint8_t>& band = bands[f];
        band.resize(face.displayPoints.size());
        for (std::size_t i = 0; i < band.size(); ++i) {
            const double d = i < face.displayDeviations.size() ? face.displayDeviations[i] : ReNoDeviation;
            band[i] = static_cast<std::uint8_t>(d < ReNoDeviationLimit ? m_Range.GetColorBand(d, stepPos, stepNeg) : DB_NONE);
        }
    });
    // The arrays filled in place a block at a time.
    std::vector<double> positions(9 * kBlock);
    std::vector<float> colours(9 * kBlock);
    std::size_t filled = 0;  // floats (and doubles) written
    glVertexPointer(3, GL_DOUBLE, 0, positions.data());
    glColorPointer(3, GL_FLOAT, 0, colours.data());
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    float lastColour[3] = {0, 0, 0};
    bool drawn = false;
    const auto flush = [&] {
        if (filled == 0)
            return;
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(filled / 3));
        std::copy(colours.begin() + static_cast<std::ptrdiff_t>(filled) - 3,
                  colours.begin() + static_cast<std::ptrdiff_t>(filled), lastColour);
        drawn = true;
        filled = 0;
    };
    std::array<std::array<float, 3>, kDeviationColorCount> rgb;
    for (std::size_t c = 0; c < rgb.size(); ++c)
        rgb[c] = {static_cast<float>(s_DeviationColors[c].GetRed()) / 255.0f,
                  static_cast<float>(s_DeviationColors[c].GetGreen()) / 255.0f,
                  static_cast<float>(s_DeviationColors[c].GetBlue()) / 255.0f};
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const DeviationFacePicture_s& face = faces[f];
        if (face.displayTriangles.empty())
            continue;
        const std::vector<std::uint8_t>& band = bands[f];
        for (const auto& t : face.displayTriangles) {
            const std::size_t i0 = static_cast<std::size_t>(t[0]), i1 = static_cast<std::size_t>(t[1]),
                              i2 = static_cast<std::size_t>(t[2]);
            const bool none = band[i0] == DB_NONE || band[i1] == DB_NONE || band[i2] == DB_NONE;
            for (const std::size_t i : {i0, i1, i2}) {
                const auto& c = rgb[none ? std::size_t(DB_NONE) : band[i]];
                const auto& p = face.displayPoints[i];
                std::copy(c.begin(), c.end(), colours.begin() + static_cast<std::ptrdiff_t>(filled));
                std::copy(p.begin(), p.end(), positions.begin() + static_cast<std::ptrdiff_t>(filled));
                filled += 3;
            }
            if (filled >= 9 * kBlock)
                flush();
        }
    }
    // The current colour is left at the last point's, as drawing point by point leaves it.
    const float last[3] = {filled == 0 ? lastColour[0] : colours[filled - 3],
                           filled == 0 ? lastColour[1] : colours[filled - 2],
                           filled == 0 ? lastColour[2] : colours[filled - 1]};
    flush();
    glPopMatrix();
    glPopClientAttrib();
    if (drawn)
        glColor3fv(last);
    glPopAttrib();
}

void uiDeviationAnalysisPage_c::DrawInView(CDocView* view)
{
    if (!view || !view->Renderer())
        return;
    DrawFacePictures();
    uiOpenGLRender_c& renderer = *view->Renderer();
    const int w = view->m_anViewport[2], h = view->m_anViewport[3];

    // The legend strip: the bands from the top down at the right edge, the
    // three labels beside it; above it the swatches of the colours above and
    // at the upper bound, below it those at and below the lower bound.
    // Where the page shows the legend in its own control, the view leaves it out.
    if (m_bHasResult && !LegendOnPage() && !m_Legend.colors.empty() && w > 120 && h > 120) {
        const uiPixelFrame frame(w, h);
        const double left = w - 110.0, right = w - 94.0, swatch = 10, gap = 3;
        const auto quad = [&](const ReColor& c, double y0, double y1) {
            glColor3ub(c.GetRed(), c.GetGreen(), c.GetBlue());
            glVertex2d(left, y0);
            glVertex2d(right, y0);
            glVertex2d(right, y1);
            glVertex2d(left, y1);
        };
        const double areaTop = h - 20.0, areaBottom = std::max(20.0, h * 0.35);
        // The special colours' swatches are the page's own where it shows them.
        const bool swatches = !SwatchesOnPage();
        const bool lowerSwatches = swatches && m_bCurveMode == 0;
        const double top = swatches ? areaTop - 2 * (swatch + gap) - 2 : areaTop;
        const double bottom = lowerSwatches ? areaBottom + 2 * (swatch + gap) + 2 : areaBottom;
        const int n = static_cast<int>(m_Legend.colors.size());
        const double step = (top - bottom) / n;
        glBegin(GL_QUADS);
        if (swatches) {
            quad(s_DeviationColors[DB_ABOVE_MAX], areaTop - swatch, areaTop);
            quad(s_DeviationColors[DB_AT_MAX], areaTop - 2 * swatch - gap, areaTop - swatch - gap);
        }
        for (int i = 0; i < n; ++i) {
            const std::uint32_t c = m_Legend.colors[static_cast<std::size_t>(i)];
            quad(ReColor(static_cast<unsigned char>(c & 0xFF), static_cast<unsigned char>((c >> 8) & 0xFF),
                         static_cast<unsigned char>((c >> 16) & 0xFF)),
                 top - step * (i + 1), top - step * i);
        }
        if (lowerSwatches) {
            quad(s_DeviationColors[DB_AT_MIN], areaBottom + swatch + gap, areaBottom + 2 * swatch + gap);
            quad(s_DeviationColors[DB_BELOW_MIN], areaBottom, areaBottom + swatch);
        }
        glEnd();
        // The swatches are outlined so that white and black ones show on any background.
        glColor3ub(96, 96, 96);
        const auto outline = [&](double y0, double y1) {
            glBegin(GL_LINE_LOOP);
            glVertex2d(left, y0);
            glVertex2d(right, y0);
            glVertex2d(right, y1);
            glVertex2d(left, y1);
            glEnd();
        };
        if (swatches) {
            outline(areaTop - swatch, areaTop);
            outline(areaTop - 2 * swatch - gap, areaTop - swatch - gap);
        }
        if (lowerSwatches) {
            outline(areaBottom + swatch + gap, areaBottom + 2 * swatch + gap);
            outline(areaBottom, areaBottom + swatch);
        }
        glColor3ub(0, 0, 0);
        renderer.DrawText(right + 4, top - 6, 0, m_Legend.top, 12);
        renderer.DrawText(right + 4, (top + bottom) / 2 - 4, 0, m_Legend.middle, 12);
        renderer.DrawText(right + 4, bottom, 0, m_Legend.bottom, 12);
    }

    DrawStatisticsCallout(view);

    // The probe.
    m_strProbeLabel.clear();
    const int p = m_nProbeIndex;
    if (p < 0 || !m_bHasResult)
        return;
    const DeviationPoint* at = nullptr;
    double d = 1e16;
    bool light = false;
    if (m_bCurveMode) {
        const int i = m_nProbeCurve;
        if (i < 0 || i >= static_cast<int>(m_vecGridPoints.size()) || i >= static_cast<int>(m_vecCurveNeedles.size()) ||
            p >= static_cast<int>(m_vecGridPoints[static_cast<std::size_t>(i)].size()) ||
            p >= static_cast<int>(m_vecCurveNeedles[static_cast<std::size_t>(i)].size()))
            return;
        at = &m_vecGridPoints[static_cast<std::size_t>(i)][static_cast<std::size_t>(p)];
        d = m_vecCurveNeedles[static_cast<std::size_t>(i)][static_cast<std::size_t>(p)].deviation;
    } else {
        const int t = m_nProbeMesh;
        if (t < 0 || t >= static_cast<int>(m_vecTargetVertexPoints.size()) ||
            t >= static_cast<int>(m_vecTargetDeviations.size()) ||
            p >= static_cast<int>(m_vecTargetVertexPoints[static_cast<std::size_t>(t)].size()) ||
            p >= static_cast<int>(m_vecTargetDeviations[static_cast<std::size_t>(t)].size()))
            return;
        d = m_vecTargetDeviations[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)];
        // A vertex without a deviation gets neither marker nor label.
        if (d > kNoneLimit)
            return;
        at = &m_vecTargetVertexPoints[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)];
        if (t < static_cast<int>(m_vecNodeBands.size()) && p < static_cast<int>(m_vecNodeBands[static_cast<std::size_t>(t)].size()))
            light = LightTextOn(m_vecNodeBands[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)]);
    }
    uiDrawPointMarker(*at, 255, 0, 0);
    if (d > kNoneLimit)
        return;
    char number[64];
    std::snprintf(number, sizeof number, "%.4f", d / m_dUnitFactor);
    m_strProbeLabel = std::wstring(number, number + std::char_traits<char>::length(number)) + m_strUnit;
    const uiPixelFrame frame(w, h);
    if (light)
        glColor3ub(250, 250, 250);
    else
        glColor3ub(0, 0, 0);
    renderer.DrawText(m_ptProbeCursor[0], h - m_ptProbeCursor[1], 0, m_strProbeLabel, 14);
}
