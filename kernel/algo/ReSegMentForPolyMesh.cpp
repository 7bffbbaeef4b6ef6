// The segmenter's state between the steps of automatic surfacing.
#include "kernel/algo/ReSegMentForPolyMesh.h"

#include <algorithm>
#include <cmath>

#include "kernel/algo/HalfEdgeConversion.h"
#include "kernel/ReSurface.h"

// Carries automatic surfacing from a triangle mesh to fitted surfaces: conversion to half-edges,
// feature regions, a patch layout over them, then one surface per patch. Each segmenter step reads
// what the one before it stored, so the order is GenerateRegionHEMesh, GeneratePatchHEMesh,
// GenerateSurfaces. Setting another mesh or segmenting again drops the later results. Steps that
// return a pointer give null on failure and leave the cause in m_strReason, while GenerateSurfaces
// just leaves its list empty. The progress base class maps each step's share onto the caller's
// bar.
ReHEMesh* ReMeshHEMeshAdapter::ConvertToHEMesh()
{
    m_strReason.clear();
    if (m_pMesh == nullptr) {
        m_strReason = "no mesh to convert";
        return nullptr;
    }
    HalfEdgeConversionResult r = ConvertMeshToHalfEdge(*m_pMesh);
    if (r.status != ReAlgoStatus::Done) {
        m_strReason = r.status == ReAlgoStatus::Stopped ? "stopped" : r.reason;
        return nullptr;
    }
    // Ownership passes to the caller.
    return r.mesh.release();
}

// --- Regions -------------------------------------------------------------------

ReHESubRegionManager::ReHESubRegionManager(ReHEMesh* mesh, std::vector<int> faceRegion, double featureAngle)
    : m_pMesh(mesh), m_dFeatureAngle(featureAngle)
{
    SetFaceRegions(std::move(faceRegion));
}

ReHESubRegionManager::~ReHESubRegionManager()
{
    DropRegions();
}

// The submeshes belong to the manager, so pointers obtained from GetRegions dangle once the labels
// are replaced or the manager is destroyed.
void ReHESubRegionManager::DropRegions()
{
    for (ReHESubMesh* s : m_Regions) delete s;
    m_Regions.clear();
}

int ReHESubRegionManager::GetRegionOfFace(int f) const
{
    return f >= 0 && f < static_cast<int>(m_FaceRegion.size()) ? m_FaceRegion[static_cast<size_t>(f)] : -1;
}

void ReHESubRegionManager::SetFaceRegions(std::vector<int> faceRegion)
{
    DropRegions();
    m_FaceRegion = std::move(faceRegion);
    // GetRegions uses the labels as indices into a list of m_nRegions entries, so they must be
    // renumbered before it runs. Negative labels mean no region.
    m_nRegions = CanonicalizeLabels(m_FaceRegion);
}

const std::vector<ReHESubMesh*>& ReHESubRegionManager::GetRegions()
{
    // Built on the first request and kept until the labels change; a manager used only for its
    // labels never pays for the submeshes.
    if (m_Regions.empty() && m_nRegions > 0) {
        std::vector<std::vector<int>> faces(static_cast<size_t>(m_nRegions));
        for (int f = 0; f < static_cast<int>(m_FaceRegion.size()); ++f)
            if (m_FaceRegion[f] >= 0) faces[m_FaceRegion[f]].push_back(f);
        // The faces are ascending and live: their half-edges are 3f .. 3f + 2.
        for (auto& fs : faces) {
            auto* region = new ReHESubMesh();
            region->SetParent(m_pMesh);
            region->m_HalfEdges.reserve(fs.size() * 3);
            for (int f : fs)
                for (int k = 0; k < 3; ++k) region->m_HalfEdges.push_back(3 * f + k);
            // The move empties fs, so it has to come after the half-edge loop; the box is computed
            // once both lists are filled.
            region->m_Faces = std::move(fs);
            region->CalculateBox();
            m_Regions.push_back(region);
        }
    }
    return m_Regions;
}

// --- Progress ------------------------------------------------------------------

void ReHEMeshAlgOp::SetProgressBar(ReProgressCallback callback, double from, double to)
{
    m_pCallback = callback;
    // The callback and the progress object exclude each other: each setter clears the other
    // source, and StepProgress prefers the object when there is one.
    m_Progress.reset();
    m_dBarFrom = from;
    m_dBarTo = to;
}

void ReHEMeshAlgOp::SetProgress(const ReProgress& progress)
{
    m_pCallback = nullptr;
    m_Progress = progress;
    m_dBarFrom = 0.0;
    m_dBarTo = 100.0;
}

// Maps a step's percentages onto the part of the bar this operation was given. With a bar from 20
// to 60, a step from 0 to 50 becomes 20 to 40, since 20 + 40 * 50 / 100 = 40. Values outside 0 to
// 100 are clamped first, so a step cannot leave its part.
ReProgress ReHEMeshAlgOp::StepProgress(double from, double to) const
{
    const auto at = [&](double t) {
        return static_cast<int>(std::lround(m_dBarFrom + (m_dBarTo - m_dBarFrom) * std::clamp(t, 0.0, 100.0) / 100.0));
    };
    if (m_Progress) return m_Progress->Sub(at(from), at(to));
    return ReProgress(m_pCallback, at(from), at(to));
}

// --- Segmenter -------------------------------------------------------------------

namespace {

// Appends `from` to `to` in slices, asking between them whether to go on
// (the layout's progress is at its end by then): a copy of a large mesh's
// elements takes a second or more (most of it first touches of fresh
// pages), which a Cancel should not wait for.
template <class T>
bool AppendInSlices(const std::vector<T>& from, std::vector<T>& to, const ReProgress& progress)
{
    constexpr size_t kSlice = size_t(1) << 16;
    // Reserved in one go, so that no later slice sets off a reallocation that copies everything
    // appended so far.
    to.reserve(from.size());
    // 150000 elements go over in three slices, ending at 65536, 131072 and 150000; std::min cuts
    // the last one short. An empty source succeeds without asking.
    for (size_t at = 0; at < from.size(); at += kSlice) {
        if (!progress.Done()) return false;
        to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
                  from.begin() + static_cast<std::ptrdiff_t>(std::min(from.size(), at + kSlice)));
    }
    return true;
}

// The patch mesh's elements: a copy of the segmented mesh's (the copy
// constructor's result, without its attributes and patches).  False, with
// `to` left empty, when stopped.
bool CopyElements(const ReHEMesh& from, ReHEMesh& to, const ReProgress& progress)
{
    // Assigns only the ReEntity base part; the element lists follow in slices so that they can be
    // interrupted.
    static_cast<ReEntity&>(to) = from;
    if (!AppendInSlices(from.m_Vertices, to.m_Vertices, progress) ||
        !AppendInSlices(from.m_HalfEdges, to.m_HalfEdges, progress) ||
        !AppendInSlices(from.m_Faces, to.m_Faces, progress)) {
        to.Clear();
        return false;
    }
    to.RepointElements();
    return true;
}

}  // namespace

ReSegMentForPolyMesh::~ReSegMentForPolyMesh() = default;

void ReSegMentForPolyMesh::SetHEMesh(ReHEMesh* mesh)
{
    // The stored regions point at the old mesh and the layout holds its vertex and face indices,
    // so none of it may outlive the change.
    ReHEMeshAlgOp::SetHEMesh(mesh);
    m_pRegions.reset();
    m_Layout = PatchLayoutResult();
    m_Surfaces = PatchSurfaceResult();
}

void ReSegMentForPolyMesh::set_sliderfactor(double factor)
{
    // A NaN would pass through std::clamp unchanged, hence the finite test first. A factor of 0
    // becomes 0.06 and an infinite one 0.5.
    m_dDetail = std::isfinite(factor) ? std::clamp(factor, 0.06, 1.0) : 0.5;
}

ReHESubRegionManager* ReSegMentForPolyMesh::GenerateRegionHEMesh(const std::vector<int>* faces,
                                                                 std::vector<ReHESubMesh*>& regions, double from,
                                                                 double to)
{
    regions.clear();
    m_strReason.clear();
    // Dropped before anything can fail, so after a failed call GeneratePatchHEMesh reports missing
    // regions instead of working on old ones. Region pointers from the previous call become
    // invalid here.
    m_pRegions.reset();
    m_Layout = PatchLayoutResult();
    m_Surfaces = PatchSurfaceResult();
    if (m_pMesh == nullptr) {
        m_strReason = "no half-edge mesh";
        return nullptr;
    }
    FeatureRegionParams p;
    p.detail = m_dDetail;
    p.progress = StepProgress(from, to);
    FeatureRegionResult r = SegmentFeatureRegions(*m_pMesh, p);
    if (r.status != ReAlgoStatus::Done) {
        m_strReason = r.status == ReAlgoStatus::Stopped ? "stopped" : r.reason;
        return nullptr;
    }
    // The whole mesh is segmented first and the list only masks the labels, so borders between
    // listed faces do not depend on the selection. A null list keeps every face, an empty one
    // leaves none in a region.
    if (faces != nullptr) {
        // Faces outside the list take no part.
        std::vector<char> keep(r.faceRegion.size(), 0);
        for (int f : *faces)
            if (f >= 0 && f < static_cast<int>(keep.size())) keep[f] = 1;
        for (size_t f = 0; f < keep.size(); ++f)
            if (!keep[f]) r.faceRegion[f] = -1;
    }
    m_pRegions = std::make_unique<ReHESubRegionManager>(m_pMesh, std::move(r.faceRegion), r.angle);
    // The pointers and the returned manager stay owned by the segmenter; the caller must not
    // delete them.
    regions = m_pRegions->GetRegions();
    return m_pRegions.get();
}

ReHEMesh* ReSegMentForPolyMesh::GeneratePatchHEMesh(double from, double to)
{
    m_strReason.clear();
    if (m_pMesh == nullptr || !m_pRegions) {
        m_strReason = "no regions";
        return nullptr;
    }
    PatchLayoutParams p;
    p.detail = m_dDetail;
    p.progress = StepProgress(from, to);
    // Kept in a local at first: if the layout fails or is stopped, the previous m_Layout and
    // m_Surfaces are still in place.
    PatchLayoutResult layout = BuildPatchLayout(*m_pMesh, m_pRegions->GetFaceRegions(), p);
    if (layout.status != ReAlgoStatus::Done) {
        m_strReason = layout.status == ReAlgoStatus::Stopped ? "stopped" : layout.reason;
        return nullptr;
    }
    // The copy and the samples below take a while on a large mesh: a stop
    // asked during the layout's last steps is heard first.
    if (!p.progress.Done()) {
        m_strReason = "stopped";
        return nullptr;
    }
    // From here the old results are gone, and a later stop clears the new layout as well, so
    // GenerateSurfaces does not work on a layout whose patch mesh was never delivered.
    m_Layout = std::move(layout);
    m_Surfaces = PatchSurfaceResult();
    auto patchMesh = std::make_unique<ReHEMesh>();
    if (!CopyElements(*m_pMesh, *patchMesh, p.progress)) {
        m_Layout = PatchLayoutResult();
        m_strReason = "stopped";
        return nullptr;
    }
    patchMesh->SetFacePatches(m_Layout.facePatch, static_cast<int>(m_Layout.patches.size()));
    ReHEObjectAttribute* samples = patchMesh->register_attribute(RE_FACE_SAMPLE_POINTS, RE_HE_FACE_ATTRIBUTE);
    for (int i = 0; i < static_cast<int>(m_Layout.patches.size()); ++i) {
        if (!p.progress.Done()) {
            m_Layout = PatchLayoutResult();
            m_strReason = "stopped";
            return nullptr;
        }
        const SurfacePatch& P = m_Layout.patches[i];
        auto s = std::make_unique<ReHEPatchSamples>();
        s->m_nPatch = i;
        std::vector<int> verts;
        for (int f : P.faces) {
            int a, b, c;
            if (m_pMesh->get_three_vertices(f, a, b, c)) verts.insert(verts.end(), {a, b, c});
        }
        // Neighbouring triangles share vertices, so each is reduced to one sample: faces (0, 1, 2)
        // and (2, 1, 3) list six indices but give four points.
        std::sort(verts.begin(), verts.end());
        verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
        for (int v : verts) s->m_Points.push_back(m_pMesh->GetVertex(v).GetPoint());
        for (int v : P.corners) s->m_Corners.push_back(m_pMesh->GetVertex(v).GetPoint());
        // The whole patch's samples are stored under its first face, which requires each patch to
        // have at least one face. The unique_ptr gives up ownership in the same call.
        samples->SetValue(P.faces.front(), s.release());
    }
    return patchMesh.release();
}

void ReSegMentForPolyMesh::GenerateSurfaces(std::vector<ReBSurface*>& surfaces, double from, double to)
{
    surfaces.clear();
    if (m_pMesh == nullptr || m_Layout.patches.empty()) return;
    PatchSurfaceParams p;
    p.tolerance = m_dTolerance;
    p.progress = StepProgress(from, to);
    m_Surfaces = FitPatchSurfaces(*m_pMesh, m_Layout, p);
    // A fit that stopped or failed yields an empty list, not a partial one.
    if (m_Surfaces.status != ReAlgoStatus::Done) return;
    for (size_t i = 0; i < m_Layout.patches.size(); ++i) {
        // The caller receives a clone and m_Surfaces keeps its own. A patch without a fitted
        // surface gets a plane below, so entry i of the output belongs to patch i.
        if (m_Surfaces.surfaces[i]) {
            surfaces.push_back(m_Surfaces.surfaces[i]->Clone());
            continue;
        }
        std::vector<RePoint<double>> pts;
        // Vertices are added once per face without removing repeats, so those shared by more faces
        // weigh more in the plane fit.
        for (int f : m_Layout.patches[i].faces) {
            int a, b, c;
            if (m_pMesh->get_three_vertices(f, a, b, c))
                for (int v : {a, b, c}) pts.push_back(m_pMesh->GetVertex(v).GetPoint());
        }
        double rms = 0, worst = 0;
        ReBSurface* plane = ReBSurface::s_MakeLeastSquarePlane(pts, rms, worst, 1e-9);
        if (plane == nullptr) {
            // A patch on one line: keep the count, a plane through it all the same.
            plane = new ReBSurface();
        }
        surfaces.push_back(plane);
    }
}

void ReSegMentForPolyMesh::GetPatchBoundaries(std::vector<std::vector<RePoint<double>>>& lines) const
{
    lines.clear();
    if (m_pMesh == nullptr) return;
    for (const LabelBorder& b : m_Layout.borders.borders) {
        std::vector<RePoint<double>> line;
        for (int v : b.vertices) line.push_back(m_pMesh->GetVertex(v).GetPoint());
        // A closed border lists its start only once, so the first point is repeated to close the
        // line: three vertices give four points.
        if (b.closed && !b.vertices.empty()) line.push_back(m_pMesh->GetVertex(b.vertices.front()).GetPoint());
        lines.push_back(std::move(line));
    }
}

void ReSegMentForPolyMesh::GetPatchBoundaries(const std::vector<int>& flags,
                                              std::vector<std::vector<std::vector<RePoint<double>>>>& loops) const
{
    loops.clear();
    if (m_pMesh == nullptr) return;
    // Patches with a nonzero flag, or beyond the end of the flags, are left out. Output entries
    // follow the selected patches, not the patch numbers: flags 0, 1, 0 give two entries, for
    // patches 0 and 2.
    for (size_t i = 0; i < m_Layout.patches.size() && i < flags.size(); ++i) {
        if (flags[i] != 0) continue;
        std::vector<RePoint<double>> loop;
        for (int v : m_Layout.patches[i].border) loop.push_back(m_pMesh->GetVertex(v).GetPoint());
        if (!loop.empty()) loop.push_back(loop.front());
        // Each selected patch adds one entry holding a single loop, even when its border is empty,
        // which keeps the entries in step with the selection.
        loops.push_back({std::move(loop)});
    }
}
