// Overlap detection and merging of scans: closest-point queries against a
// triangle tree of each input, then a surface rebuilt over the kept vertices.
#include "kernel/algo/MeshMerge.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "kernel/ReEdgeIndex.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/MeshReconstruct.h"
#include "kernel/algo/TriangleTree.h"

namespace {

// Faces overlap only while their normals agree within 60 degrees: the two
// sides of a thin wall are not one surface.
constexpr double kMinNormalCos = 0.5;

// Ids read from a face serve as array indexes without further checks, so the loops over faces here
// call this first; a face with one id out of range is passed over like a deleted one.
bool LiveFace(const ReMesh& m, int f)
{
    const ReTriangle& t = m.GetFaceAt(f);
    if (t.IsDeleted())
        return false;
    for (int v : t.m_nVertexID)
        if (v < 0 || v >= m.GetNumOfVertices())
            return false;
    return true;
}

// What the queries need of one input: its tree, its border, its face normals.
struct Input {
    // Not owned: the caller's mesh has to outlive this record, since later queries read its faces
    // and vertices through the pointer.
    const ReMesh* mesh = nullptr;
    ReTriangleTree tree;
    std::vector<char> borderVertex;  // vertex on an edge with one live face
    std::vector<char> usedVertex;    // vertex of a live face
};

void Prepare(Input& in, const ReMesh& m)
{
    in.mesh = &m;
    in.tree = ReTriangleTree(m);
    const int nv = m.GetNumOfVertices();
    // Both arrays are sized and zeroed before anything can fail. If the edge index is not built,
    // borderVertex stays all zero and OnBorder then finds no border on this input.
    in.borderVertex.assign(static_cast<std::size_t>(nv), 0);
    in.usedVertex.assign(static_cast<std::size_t>(nv), 0);
    std::vector<char> use(static_cast<std::size_t>(m.GetNumOfFaces()), 0);
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        if (!LiveFace(m, f))
            continue;
        use[static_cast<std::size_t>(f)] = 1;
        for (int v : m.GetFaceAt(f).m_nVertexID)
            in.usedVertex[static_cast<std::size_t>(v)] = 1;
    }
    // The faces chosen name only vertices in range: the index is built.
    ReEdgeIndex edges;
    if (edges.Build(m, {}, &use).IsDone())
        in.borderVertex = edges.BoundaryVertices();
}

// An edge shared by two live faces is measured once from each, so it weighs twice as much as a
// border edge: two triangles with a common edge give six lengths, not five. Returns 0 when there
// is no live face, which CheckInputs has ruled out before Detect calls this.
double MeanEdgeLength(const std::vector<const ReMesh*>& meshes)
{
    double sum = 0;
    std::int64_t n = 0;
    for (const ReMesh* m : meshes)
        for (int f = 0; f < m->GetNumOfFaces(); ++f) {
            if (!LiveFace(*m, f))
                continue;
            const auto& id = m->GetFaceAt(f).m_nVertexID;
            for (int k = 0; k < 3; ++k) {
                const ReVertex& a = m->GetVertexAt(id[k]);
                const ReVertex& b = m->GetVertexAt(id[(k + 1) % 3]);
                sum += std::sqrt(double(a.X() - b.X()) * (a.X() - b.X()) + double(a.Y() - b.Y()) * (a.Y() - b.Y()) +
                                 double(a.Z() - b.Z()) * (a.Z() - b.Z()));
                ++n;
            }
        }
    return n ? sum / double(n) : 0;
}

// Whether the closest point found on `on` lies on its open border (a point
// beyond the border projects there without being covered).
bool OnBorder(const Input& on, const ReClosestOnMesh& c)
{
    // A hit inside a face cannot be on the border. The callers test bFound first, because nFace
    // and nCorner are used as indexes below.
    if (c.feature == ReTriangleFeature::Face)
        return false;
    const auto& id = on.mesh->GetFaceAt(c.nFace).m_nVertexID;
    // nCorner is the vertex hit, or the corner where the edge hit starts; the edge ends at the
    // next corner, so corner 2 leads back to corner 0.
    const int a = id[c.nCorner], b = id[(c.nCorner + 1) % 3];
    if (c.feature == ReTriangleFeature::Vertex)
        return on.borderVertex[a] != 0;
    // An edge is on the border when its ends are and it has one live face;
    // two border ends is a close enough test for scans (a border chord is rare).
    return on.borderVertex[a] && on.borderVertex[b];
}

// Takes the cross product of the two edges leaving the first corner, so the direction follows the
// order of the face's vertices. Coordinates are widened to double before they are subtracted.
ReVector<double> FaceNormal(const ReMesh& m, int f)
{
    const auto& id = m.GetFaceAt(f).m_nVertexID;
    const ReVertex& a = m.GetVertexAt(id[0]);
    const ReVertex& b = m.GetVertexAt(id[1]);
    const ReVertex& c = m.GetVertexAt(id[2]);
    const ReVector<double> u(double(b.X()) - a.X(), double(b.Y()) - a.Y(), double(b.Z()) - a.Z());
    const ReVector<double> v(double(c.X()) - a.X(), double(c.Y()) - a.Y(), double(c.Z()) - a.Z());
    return u.Cross(v).Normalized();
}

// Returns null when the inputs can be used, else the text that Detect hands on as the reason.
// Detect runs it before it dereferences a mesh or builds a tree.
const char* CheckInputs(const std::vector<const ReMesh*>& meshes)
{
    if (meshes.size() < 2)
        return "fewer than two meshes";
    for (const ReMesh* m : meshes) {
        if (!m)
            return "a mesh is missing";
        bool live = false;
        for (int f = 0; f < m->GetNumOfFaces() && !live; ++f)
            live = LiveFace(*m, f);
        if (!live)
            return "a mesh has no triangle";
    }
    return nullptr;
}

// Classes of the faces of input j against input i (i != j): faces covered
// by i get `mark` unless they already carry a class.  True when any did.
bool ClassifyAgainst(const Input& i, const Input& j, double tol, std::uint8_t mark, std::vector<std::uint8_t>& classes,
                     const ReProgress& progress)
{
    const ReMesh& m = *j.mesh;
    const int nf = m.GetNumOfFaces();
    const int parts = ReThreadsFor(nf, 16, 20000);
    // One slot per part, so no two threads write the same element. With std::vector<bool>
    // neighbouring slots would share a byte and the writes would race.
    std::vector<char> any(static_cast<std::size_t>(parts), 0);
    ReRunParts(parts, [&](int t) {
        const auto [lo, hi] = RePartRange(static_cast<std::size_t>(nf), parts, t);
        for (std::size_t f = lo; f < hi; ++f) {
            // The stop is polled at every 4096th face index, not at every face. A part that
            // returns here leaves its remaining faces unclassified, and Detect reports the run as
            // stopped.
            if ((f & 0xFFF) == 0 && progress.Stopped())
                return;
            if (!LiveFace(m, static_cast<int>(f)))
                continue;
            const auto& id = m.GetFaceAt(static_cast<int>(f)).m_nVertexID;
            // The face is judged by its centroid alone: one query decides for the whole face,
            // however large it is.
            double c[3] = {0, 0, 0};
            for (int v : id) {
                const ReVertex& p = m.GetVertexAt(v);
                c[0] += p.X() / 3.0;
                c[1] += p.Y() / 3.0;
                c[2] += p.Z() / 3.0;
            }
            const ReClosestOnMesh hit = i.tree.Closest(c, tol);
            if (!hit.bFound || OnBorder(i, hit))
                continue;
            if (std::abs(FaceNormal(m, static_cast<int>(f)).Dot(FaceNormal(*i.mesh, hit.nFace))) < kMinNormalCos)
                continue;
            any[static_cast<std::size_t>(t)] = 1;
            // A drop overwrites whatever is there, while a keep only fills a free face. With three
            // inputs, a face of input 1 dropped in pair (0, 1) stays dropped when pair (1, 2)
            // would mark it kept. The part still counts as having found an overlap.
            if (classes[f] == kOverlapFree || mark == kOverlapDropped)
                classes[f] = mark;
        }
    });
    return std::any_of(any.begin(), any.end(), [](char c) { return c != 0; });
}

// Whether a border vertex of j lies on the border of i (the two meet there).
bool Touch(const Input& i, const Input& j, double eps)
{
    const ReMesh& m = *j.mesh;
    for (int v = 0; v < m.GetNumOfVertices(); ++v) {
        if (!j.borderVertex[static_cast<std::size_t>(v)])
            continue;
        const ReVertex& p = m.GetVertexAt(v);
        const double q[3] = {p.X(), p.Y(), p.Z()};
        // eps is also the search radius, so a found point is already close enough. The border test
        // remains necessary because a vertex may meet the inside of a face of i.
        const ReClosestOnMesh hit = i.tree.Closest(q, eps);
        if (hit.bFound && OnBorder(i, hit))
            return true;
    }
    return false;
}

// Keeps the prepared inputs beside the result, so that MergeMeshes can query the same trees and
// border marks without building them again.
struct Detection {
    ReOverlapResult result;
    std::vector<Input> inputs;
};

Detection Detect(const std::vector<const ReMesh*>& meshes, double tolerance, const ReProgress& progress)
{
    Detection d;
    ReOverlapResult& r = d.result;
    // The status keeps its initial value here. MergeMeshes looks for Refused before it uses the
    // inputs, which are still empty at this point.
    if (const char* why = CheckInputs(meshes)) {
        r.reason = why;
        return d;
    }
    const std::size_t n = meshes.size();
    // A tolerance of zero or less selects the mean edge length of all inputs together. The value
    // used is stored in the result, and MergeMeshes reads it from there.
    r.dTolerance = tolerance > 0 ? tolerance : MeanEdgeLength(meshes);
    d.inputs.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        Prepare(d.inputs[k], *meshes[k]);
    r.faceClasses.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        r.faceClasses[k].assign(static_cast<std::size_t>(meshes[k]->GetNumOfFaces()), kOverlapFree);

    // At least two inputs are present, so the divisor is not zero. Four inputs make 6 pairs,
    // reported as 0, 16, 33, 50, 66 and 83 percent.
    const std::size_t pairs = n * (n - 1) / 2;
    std::size_t done = 0;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) {
            // The break leaves only the inner loop; the report is asked again for the next a, and
            // the status is settled after both loops.
            if (!progress.ReportShare(static_cast<int>(100 * done++ / pairs)))
                break;
            // b's faces on a yield to a; a's faces on b are the copy kept.
            const bool ab = ClassifyAgainst(d.inputs[a], d.inputs[b], r.dTolerance, kOverlapDropped,
                                            r.faceClasses[b], progress);
            // Both directions run before either result is tested. Calling this inside the
            // condition below would skip it whenever ab is true and leave a's faces unmarked.
            const bool ba =
                ClassifyAgainst(d.inputs[b], d.inputs[a], r.dTolerance, kOverlapKept, r.faceClasses[a], progress);
            if (ab || ba)
                r.overlapping.emplace_back(int(a), int(b));
            else if (Touch(d.inputs[a], d.inputs[b], 1e-3 * r.dTolerance))
                r.touching.emplace_back(int(a), int(b));
        }
    r.status = progress.Stopped() ? ReOverlapResult::Status::Stopped : ReOverlapResult::Status::Done;
    return d;
}

} // namespace

ReOverlapResult DetectMeshOverlap(const std::vector<const ReMesh*>& meshes, const ReOverlapParams& params)
{
    // Only the result is taken; the trees and border marks go away with the temporary.
    ReOverlapResult r = Detect(meshes, params.dTolerance, params.progress).result;
    if (r.status == ReOverlapResult::Status::Done)
        params.progress.Done();
    return r;
}

// Detects the related inputs, joins them into groups, gathers each group's uncovered vertices into
// one cloud and reconstructs a mesh from it. The face classes are not read here: coverage is
// tested again for each vertex. The output lists are filled in only at the end, so a stop or a
// failed group returns none of the meshes built before it.
ReMeshMergeResult MergeMeshes(const std::vector<const ReMesh*>& meshes, const ReMeshMergeParams& params)
{
    ReMeshMergeResult r;
    const std::vector<ReProgress> phase = params.progress.Phases({30, 70});
    Detection d = Detect(meshes, params.dTolerance, phase[0]);
    if (d.result.status == ReOverlapResult::Status::Refused) {
        r.reason = d.result.reason;
        return r;
    }
    if (d.result.status == ReOverlapResult::Status::Stopped) {
        r.status = ReMeshMergeResult::Status::Stopped;
        r.reason = "stopped";
        return r;
    }
    const int n = static_cast<int>(meshes.size());
    const double tol = d.result.dTolerance;

    // Groups: inputs joined by overlap or touch.
    std::vector<int> root(static_cast<std::size_t>(n));
    std::iota(root.begin(), root.end(), 0);
    const auto find = [&](int x) {
        // Each step points x at its grandparent, which shortens the chain for later lookups.
        while (root[x] != x)
            x = root[x] = root[root[x]];
        return x;
    };
    // Relations chain: overlap (0, 1) and touch (1, 2) set root[1] = 0 and root[2] = 0, so all
    // three are rebuilt together although 0 and 2 were never paired.
    for (const auto* list : {&d.result.overlapping, &d.result.touching})
        for (const auto& [a, b] : *list)
            root[find(b)] = find(a);
    std::vector<std::vector<int>> groups;
    // Indexed by root, not by input. Groups are numbered by their smallest member and list members
    // in ascending order: four inputs with the single pair (1, 3) give {0}, {1, 3}, {2}.
    std::vector<int> groupOf(static_cast<std::size_t>(n), -1);
    for (int k = 0; k < n; ++k) {
        const int g = find(k);
        if (groupOf[g] < 0) {
            groupOf[g] = static_cast<int>(groups.size());
            groups.emplace_back();
        }
        groups[groupOf[g]].push_back(k);
    }

    // An input without an entry counts as 1, so it sorts after the inputs marked 0.
    const auto processing = [&](int k) {
        return k < static_cast<int>(params.processing.size()) ? params.processing[k] : 1;
    };
    std::vector<std::unique_ptr<ReMesh>> merged;
    std::vector<std::vector<int>> mergedGroups;
    std::vector<int> unchanged;
    // Counts the groups that need a rebuild, to share out the progress. It is used as a divisor
    // only inside such a group, hence never as zero.
    std::size_t many = 0;
    for (const auto& g : groups)
        many += g.size() > 1;
    std::size_t built = 0;
    for (const auto& g : groups) {
        if (g.size() == 1) {
            unchanged.push_back(g[0]);
            continue;
        }
        const ReProgress step = phase[1].Sub(int(100 * built / many), int(100 * (built + 1) / many));
        ++built;
        // Fixed inputs first, then input order; each later input gives up
        // the vertices an earlier one covers, and those that duplicate a
        // point near an earlier border.
        std::vector<int> order = g;
        // Stability keeps input order among equals: processing {1, 0, 1} gives the order 1, 0, 2,
        // so input 1 keeps all its used vertices and input 2 yields to both others.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return processing(a) < processing(b); });
        RePointCloud cloud;
        const double nearPoint = 0.3 * tol;
        for (std::size_t oi = 0; oi < order.size(); ++oi) {
            const Input& in = d.inputs[order[oi]];
            const ReMesh& m = *in.mesh;
            for (int v = 0; v < m.GetNumOfVertices(); ++v) {
                // A vertex that no live face uses would otherwise enter the cloud as a stray point
                // and affect the reconstruction.
                if (!in.usedVertex[static_cast<std::size_t>(v)])
                    continue;
                const ReVertex& p = m.GetVertexAt(v);
                const double q[3] = {p.X(), p.Y(), p.Z()};
                bool covered = false;
                for (std::size_t ej = 0; ej < oi && !covered; ++ej) {
                    const Input& earlier = d.inputs[order[ej]];
                    const ReClosestOnMesh hit = earlier.tree.Closest(q, tol);
                    // With tol 1, a vertex 0.5 from the inside of an earlier surface is covered,
                    // one 0.5 from its border is kept, and one 0.2 from its border is covered as a
                    // near duplicate.
                    covered = hit.bFound && (hit.dDistance < nearPoint || !OnBorder(earlier, hit));
                }
                if (!covered)
                    cloud.AddPoint(RePointCloudPoint(p.X(), p.Y(), p.Z()));
            }
            if (step.Stopped())
                break;
        }
        // The break above leaves the cloud incomplete, so the stop has to be tested again before
        // anything is reconstructed from it.
        if (step.Stopped()) {
            r.status = ReMeshMergeResult::Status::Stopped;
            r.reason = "stopped";
            return r;
        }
        ReReconstructParams rp;
        rp.progress = step;
        auto mesh = std::make_unique<ReMesh>();
        const ReReconstructResult rr = ReconstructMesh(cloud, *mesh, rp);
        if (rr.status == ReReconstructResult::Status::Stopped) {
            r.status = ReMeshMergeResult::Status::Stopped;
            r.reason = "stopped";
            return r;
        }
        if (rr.status != ReReconstructResult::Status::Done) {
            r.status = ReMeshMergeResult::Status::Refused;
            r.bReconstructionFailed = true;
            r.reason = rr.reason;
            return r;
        }
        // Pushed together with the group, so that entry k of merged was built from the inputs in
        // entry k of groups.
        merged.push_back(std::move(mesh));
        mergedGroups.push_back(g);
    }
    // With no related inputs both lists are empty, every input index is in unchanged, and the
    // status is still Done.
    r.merged = std::move(merged);
    r.groups = std::move(mergedGroups);
    r.unchanged = std::move(unchanged);
    r.status = ReMeshMergeResult::Status::Done;
    params.progress.Done();
    return r;
}
