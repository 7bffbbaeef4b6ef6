// The deviation page's surface mode: how far each vertex of the reference
// mesh lies from the picked host faces, measured along the face's normal,
// shown as a colour map on the mesh.
#include "deviation/uiDeviationAnalysisPage.h"

#include <platform/mfc.h>

#include <algorithm>
#include <cmath>

#include "common/ResourceModule.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/MeshDeviation.h"

namespace {

// One picked face with what every vertex query needs of it.
struct FaceProbe {
    IKestoraFace* face = nullptr;
    CComPtr<IKestoraSurface> surface;
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool reversed = false;
    bool usable = false;

    // Squared distance from p to the face's box (0 inside).
    double BoxDistance2(const double p[3]) const
    {
        double s = 0;
        for (int k = 0; k < 3; ++k) {
            const double d = p[k] < lo[k] ? lo[k] - p[k] : (p[k] > hi[k] ? p[k] - hi[k] : 0.0);
            s += d * d;
        }
        return s;
    }
};

// An offset counts as over the face when it leaves the face's normal by
// less than this (cosine): a vertex beside the face's boundary projects onto
// the boundary, obliquely, and is not over the face.
constexpr double kOverFaceCosine = 0.9;
// Offsets shorter than this count as 0 (model units): no side to take.
constexpr double kZeroOffset = 1e-9;

}  // namespace

bool uiDeviationAnalysisPage_c::ComputeSurfaceToMesh()
{
    struct WorkMeshScope {
        uiDeviationAnalysisPage_c* page;
        ~WorkMeshScope() { page->EndWorkMesh(); }
    } scope{this};
    ReMesh* ref = BeginWorkMesh();
    if (!ref || ref->GetNumOfVertices() == 0 || ref->GetNumOfFaces() == 0) {
        ShowMessage(kIdsDevNeedReference);
        return false;
    }
    if (m_vecHostFaces.empty()) {
        ShowMessage(kIdsDevStatusPickFaces);
        return false;
    }
    RestoreTargetColours();

    std::vector<FaceProbe> probes(m_vecHostFaces.size());
    for (std::size_t f = 0; f < probes.size(); ++f) {
        FaceProbe& p = probes[f];
        p.face = m_vecHostFaces[f];
        CComVariant box;
        p.face->QueryBox(&box);
        const std::vector<double> b = Doubles(box);
        VARIANT_BOOL reversed = VARIANT_FALSE;
        p.face->QuerySense(&reversed);
        p.reversed = reversed != VARIANT_FALSE;
        p.face->QueryFaceSurface(&p.surface);
        if (b.size() < 6 || !p.surface)
            continue;
        for (int k = 0; k < 3; ++k) {
            p.lo[k] = b[static_cast<std::size_t>(k)];
            p.hi[k] = b[static_cast<std::size_t>(k) + 3];
        }
        p.usable = true;
    }

    CWaitCursor wait;
    const int nv = ref->GetNumOfVertices();
    std::vector<double> deviations(static_cast<std::size_t>(nv), ReNoDeviation);
    std::vector<DeviationPoint> feet(static_cast<std::size_t>(nv)), at(static_cast<std::size_t>(nv));
    std::vector<int> faceOf(static_cast<std::size_t>(nv), -1);
    std::vector<std::size_t> order(probes.size());
    for (int v = 0; v < nv; ++v) {
        const ReVertex& x = ref->GetVertexAt(v);
        const double p[3] = {x.X(), x.Y(), x.Z()};
        at[static_cast<std::size_t>(v)] = {p[0], p[1], p[2]};
        feet[static_cast<std::size_t>(v)] = at[static_cast<std::size_t>(v)];
        if (x.IsDeleted() || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            continue;
        // Faces nearest box first; a face whose box lies farther than the
        // best distance so far cannot do better.
        for (std::size_t f = 0; f < order.size(); ++f)
            order[f] = f;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return probes[a].BoxDistance2(p) < probes[b].BoxDistance2(p);
        });
        double best = ReNoDeviation;
        for (std::size_t f : order) {
            const FaceProbe& face = probes[f];
            if (!face.usable || face.BoxDistance2(p) > best * best)
                continue;
            CComVariant result;
            if (FAILED(face.face->ClosestPoint(p[0], p[1], p[2], &result)))
                continue;
            const std::vector<double> r = Doubles(result);
            if (r.size() < 6 || r[0] != 0)
                continue;
            const double off[3] = {p[0] - r[1], p[1] - r[2], p[2] - r[3]};
            const double d = std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]);
            if (!(d < best))
                continue;
            double signedDistance = 0;
            if (d >= kZeroOffset) {
                CComVariant values;
                face.surface->Evaluate(r[4], r[5], 0, 0, &values);
                const std::vector<double> e = Doubles(values);
                if (e.size() < 6)
                    continue;
                double n[3] = {e[3], e[4], e[5]};
                if (face.reversed)
                    n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
                const double along = n[0] * off[0] + n[1] * off[1] + n[2] * off[2];
                if (std::abs(along) < kOverFaceCosine * d)
                    continue;  // beside the face, not over it
                signedDistance = along < 0 ? -d : d;
            }
            best = d;
            deviations[static_cast<std::size_t>(v)] = signedDistance;
            feet[static_cast<std::size_t>(v)] = {r[1], r[2], r[3]};
            faceOf[static_cast<std::size_t>(v)] = static_cast<int>(f);
        }
    }
    m_vecVertexDeviations = deviations;
    m_vecFootPoints = feet;
    m_vecVertexFace = std::move(faceOf);
    // The reference wears the map: it is the one compared mesh (a mesh
    // built from a reference sub-mesh is drawn in the sub-mesh's place).
    if (m_pBuiltWorkMesh)
        ref = ShowInPlaceOf(m_pRefMesh, std::move(m_pBuiltWorkMesh));
    m_vecTargetMeshes = {ref};
    m_vecTargetDeviations = {std::move(deviations)};
    m_vecTargetFootPoints = {std::move(feet)};
    m_vecTargetVertexPoints = {std::move(at)};
    ColorTargetMeshes(0);
    m_bHasResult = 1;
    if (!m_Callout.bShow)
        ShowMessage(kIdsDevNothingMeasured);
    UpdateButtons();
    m_btnCompute.SetEnabled(false);  // until the inputs or the slider change
    if (m_pHostDoc)
        Services().RedrawViews(m_pHostDoc);
    return true;
}
