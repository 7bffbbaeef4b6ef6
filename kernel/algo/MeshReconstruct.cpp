// Reconstruction on CGAL's advancing-front surface reconstruction.
#include "kernel/algo/MeshReconstruct.h"

#include <CGAL/Advancing_front_surface_reconstruction.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <array>
#include <vector>

#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;

struct StopRequested {};

// CGAL's own facet ranking, asking for the stop every few thousand facets
// (the front has no other place to be stopped from).
struct StoppablePriority {
    const ReProgress* progress;
    mutable unsigned calls = 0;

    template <typename Front, typename Cell>
    double operator()(const Front& front, Cell& c, const int& index) const
    {
        if ((++calls & 4095) == 0 && progress->Stopped()) throw StopRequested{};
        return front.smallest_radius_delaunay_sphere(c, index);
    }
};

}  // namespace

ReReconstructResult ReconstructMesh(const RePointCloud& cloud, ReMesh& mesh, const ReReconstructParams& params)
{
    ReReconstructResult r;
    std::vector<K::Point_3> points;
    std::vector<int> source;
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i) {
        const RePointCloudPoint& p = cloud.GetPointAt(i);
        if (p.IsDeleted()) continue;
        points.emplace_back(p.X(), p.Y(), p.Z());
        source.push_back(i);
    }
    if (points.size() < 4) {
        r.reason = "fewer than four live points";
        return r;
    }
    const std::vector<ReProgress> phases = params.progress.Phases({90, 10});
    std::vector<std::array<std::size_t, 3>> facets;
    try {
        if (!phases[0].Report(phases[0].From())) throw StopRequested{};
        StoppablePriority priority{&phases[0]};
        CGAL::advancing_front_surface_reconstruction(points.begin(), points.end(), std::back_inserter(facets), priority,
                                                     params.dRadiusRatioBound, params.dBeta);
    } catch (const StopRequested&) {
        r.status = ReReconstructResult::Status::Stopped;
        return r;
    }
    if (facets.empty()) {
        r.reason = "no surface was found through the points";
        return r;
    }
    if (!phases[0].Done()) {
        r.status = ReReconstructResult::Status::Stopped;
        return r;
    }

    // Only the points the surface uses become vertices, in cloud order.
    std::vector<int> vertexOf(points.size(), -1);
    for (const auto& f : facets)
        for (std::size_t i : f) vertexOf[i] = 0;
    ReMesh out;
    int n = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (vertexOf[i] == 0) vertexOf[i] = n++;
    out.SetVertexArraySize(n);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (vertexOf[i] < 0) continue;
        ReVertex v(float(points[i].x()), float(points[i].y()), float(points[i].z()));
        v.SetID(vertexOf[i]);
        out.SetVertexAt(vertexOf[i], v);
    }
    out.SetFaceArraySize(static_cast<int>(facets.size()));
    for (std::size_t f = 0; f < facets.size(); ++f) {
        ReTriangle t;
        t.m_nID = static_cast<int>(f);
        t.SetThreeVerticesID(vertexOf[facets[f][0]], vertexOf[facets[f][1]], vertexOf[facets[f][2]]);
        out.SetFaceAt(static_cast<int>(f), t);
    }
    out.ReCalculateFaceNormal();
    out.CalculateEdgesFromFacesAndVertices(nullptr, false);
    out.AdjustFaceNormal();
    r.bClosed = out.IsClosed();
    if (r.bClosed) out.MakeNormalOutward();
    out.CalculateBox();
    r.nFaces = out.GetNumOfFaces();
    r.nVertices = n;
    r.nUnusedPoints = static_cast<int>(points.size()) - n;
    if (!phases[1].Done()) {
        r.status = ReReconstructResult::Status::Stopped;
        return r;
    }
    mesh = out;
    r.status = ReReconstructResult::Status::Done;
    return r;
}
