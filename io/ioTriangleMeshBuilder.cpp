#include "io/ioTriangleMeshBuilder.h"

#include <memory>
#include <string>
#include <utility>

#include "io/ioImportContext.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/algo/MeshEdgesFromCorners.h"
#include "platform/text.h"

namespace {

// The build.  freePositions and freeFaces, when given, are the lists
// themselves: the positions are freed once the vertices hold them, the
// faces once the edge builder has read them; nothing reads the lists after
// that.
template <class Positions, class Faces>
ReMesh* BuildIndexedMesh(const Positions& positions, const Faces& faces, const ReProgress& progress, int threads,
                         Positions* freePositions, Faces* freeFaces)
{
    auto mesh = std::make_unique<ReMesh>();
    const int nv = int(positions.size() / 3);
    const int nf = int(faces.size() / 3);
    const std::vector<ReProgress> phase = progress.Phases({25, 25, 50});  // vertices, faces, edges
    // Records are written by the thread that first touches their pages.
    const int T = threads > 0 ? threads : ReThreadsForItems(size_t(nv) + size_t(nf), 100000);
    // Each record is constructed and set in one go (see FillVertexArray).
    ReMesh* owner = mesh.get();
    mesh->FillVertexArray(nv, T, [&](int, int b, int e) {
        ReVertex* v = owner->GetVertexArray();
        for (int i = b; i < e; ++i) {
            const size_t k = 3 * size_t(i);
            v[i].Set(positions[k], positions[k + 1], positions[k + 2]);
            v[i].m_nID = i;
            v[i].SetParentMesh(owner);
        }
    });
    // The faces' normals read the positions from the dense list (the
    // vertices hold the same floats in records five times as wide); the
    // list goes once the faces are made.
    const float* xyz = positions.data();
    if (!phase[0].Done()) return nullptr;
    if (nf > 0) {
        // The calling thread's part reports for the whole.
        // Plain names, not a structured binding: clang before 16 cannot
        // capture a binding in the lambda below (the fuzz build is clang).
        const std::pair<size_t, size_t> part = RePartRange(size_t(nf), T, 0);
        const size_t b = part.first, e = part.second;
        const size_t step = (e - b) / 16 + 1;
        mesh->FillFaceArray(nf, T, [&](int t, int from, int to) {
            ReTriangle* f = owner->GetFaceArray();
            for (size_t i = size_t(from); i < size_t(to); ++i) {
                const int a = faces[3 * i], bb = faces[3 * i + 1], c = faces[3 * i + 2];
                f[i].SetThreeVerticesID(a, bb, c);
                f[i].SetThreeEdgesID(-1, -1, -1);
                f[i].m_nID = int(i);
                f[i].SetParentMesh(owner);
                const float *pa = xyz + 3 * size_t(a), *pb = xyz + 3 * size_t(bb), *pc = xyz + 3 * size_t(c);
                ReVector<float> n = ReVector<float>(pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2])
                                        .Cross(ReVector<float>(pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]));
                n.Normalize();
                f[i].SetNormal(n);
                // The calling thread's share stands for the whole.
                if (t == 0 && (i - b) % step == 0) phase[1].ReportShare(int(100 * (i - b) / (e - b)));
            }
        });
    }
    if (freePositions != nullptr) Positions().swap(*freePositions);
    if (!phase[1].Done()) return nullptr;
    // The vertex flags and the manifold tag wait for the analysis the
    // import runs once the mesh is final (after orientation and clean-up).
    // A list the build may consume gives the edge builder its corners
    // without a pass over the new face records.
    if (freeFaces != nullptr) {
        BuildMeshEdgesFromCorners(*mesh, freeFaces->data(), freeFaces->size(),
                                  [freeFaces] { Faces().swap(*freeFaces); }, phase[2]);
        Faces().swap(*freeFaces);
    } else
        mesh->CalculateEdgesFromFacesAndVertices(phase[2], false);
    if (!phase[2].Done()) return nullptr;
    return mesh.release();
}

}  // namespace

ReMesh* MakeIndexedMesh(const std::vector<float>& positions, const std::vector<int>& faces, const ReProgress& progress,
                        int threads)
{
    return BuildIndexedMesh(positions, faces, progress, threads, static_cast<std::vector<float>*>(nullptr),
                            static_cast<std::vector<int>*>(nullptr));
}

ReMesh* MakeIndexedMesh(std::vector<float>&& positions, std::vector<int>&& faces, const ReProgress& progress,
                        int threads)
{
    return BuildIndexedMesh(positions, faces, progress, threads, &positions, &faces);
}

ReMesh* MakeIndexedMeshFromLargeArrays(ReLargeArray<float>&& positions, ReLargeArray<int>&& faces,
                                       const ReProgress& progress, int threads)
{
    return BuildIndexedMesh(positions, faces, progress, threads, &positions, &faces);
}

ReProgress ioContextProgress(ioImportContext& ctx, int from, int to) { return ReProgress(ctx.m_nProgress, from, to); }

ReMesh* MeshFromReaderWeld(ioImportContext& ctx, MeshWeldResult&& weld)
{
    if (weld.status == ReAlgoStatus::Refused)
        ctx.AddMessage(L"The triangles could not be welded: " + platform::FromUtf8(weld.reason) +
                       L".");
    if (weld.status != ReAlgoStatus::Done) return nullptr;
    if (weld.droppedNonFinite > 0)
        ctx.AddMessage(ioFarTrianglesText(weld.droppedNonFinite));
    std::vector<int>().swap(weld.sources);
    return MakeIndexedMesh(std::move(weld.positions), std::move(weld.faces), ioContextProgress(ctx, 80, 100));
}

ReMesh* BuildMeshFromTriangles(ioImportContext& ctx, std::vector<float>& triangles)
{
    const size_t count = triangles.size() / 9;
    if (count == 0) {
        triangles.clear();
        return nullptr;
    }
    ctx.m_nProgress = 0;
    MeshWeldResult weld = WeldMesh(MeshWeldInput::Corners(triangles.data(), count),
                                   MeshWeldParams::ScaledWithinTolerance(ctx.m_dUnitFactor, ioContextProgress(ctx, 0, 80)));
    std::vector<float>().swap(triangles);
    return MeshFromReaderWeld(ctx, std::move(weld));
}

namespace {

MeshWeldResult WeldIndexed(ioImportContext& ctx, const std::vector<float>& points, const int* corners,
                           size_t triangleCount)
{
    ctx.m_nProgress = 0;
    return WeldMesh(MeshWeldInput::Indexed(points.data(), points.size() / 3, corners, triangleCount),
                    MeshWeldParams::ScaledWithinTolerance(ctx.m_dUnitFactor, ioContextProgress(ctx, 0, 80)));
}

}  // namespace

ReMesh* BuildMeshFromIndexedTriangles(ioImportContext& ctx, const std::vector<float>& points,
                                      std::unique_ptr<int[]> corners, size_t triangleCount)
{
    if (triangleCount == 0) return nullptr;
    MeshWeldResult weld = WeldIndexed(ctx, points, corners.get(), triangleCount);
    corners.reset();
    return MeshFromReaderWeld(ctx, std::move(weld));
}

ReMesh* BuildMeshFromIndexedTriangles(ioImportContext& ctx, std::vector<float>&& points,
                                      std::unique_ptr<int[]> corners, size_t triangleCount)
{
    if (triangleCount == 0) return nullptr;
    MeshWeldResult weld = WeldIndexed(ctx, points, corners.get(), triangleCount);
    corners.reset();
    std::vector<float>().swap(points);
    return MeshFromReaderWeld(ctx, std::move(weld));
}
