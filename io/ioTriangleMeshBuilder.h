// Triangle mesh builder: loose triangles become one welded, indexed ReMesh
// with face normals, edges and adjacency.  The weld itself is the kernel's
// (kernel/algo/MeshWeld.h).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "kernel/algo/MeshWeld.h"
#include "kernel/ReLargeArray.h"
#include "kernel/ReProgress.h"

class ReMesh;
struct ioImportContext;

// Makes a mesh from unique positions and triangles whose corners are known to
// be in range: vertices in order, faces with unit normals of (b - a) x (c - a),
// then edges and adjacency (edges with their manifold flags; the vertex flags
// and the manifold tag are left to ReMesh::Analysis or DetectNonManifold).  progress covers the whole build; after a stop
// the result is null.  threads: 0 by size, 1 the calling thread only (the
// records are the same for any count).
ReMesh* MakeIndexedMesh(const std::vector<float>& positions, const std::vector<int>& faces,
                        const ReProgress& progress = ReProgress(), int threads = 0);
// The same mesh from lists the build may consume: each is freed as soon as
// the records hold it, so it does not stay beside the edges being built.
ReMesh* MakeIndexedMesh(std::vector<float>&& positions, std::vector<int>&& faces,
                        const ReProgress& progress = ReProgress(), int threads = 0);
// The same from the readers' large arrays, whose pages pass on to the edges.
ReMesh* MakeIndexedMeshFromLargeArrays(ReLargeArray<float>&& positions, ReLargeArray<int>&& faces,
                                       const ReProgress& progress = ReProgress(), int threads = 0);

// The builder the STL and VRML Switch readers share: welds the triangles (nine
// floats each, file units; the list is emptied) with the readers' weld rule
// (MeshWeldParams::ScaledWithinTolerance at the context's unit factor) and
// returns a new mesh owned by the caller, or null for an empty list.
// Non-finite corners are reported in the context's message; the context's
// progress runs from 0 to 100.
ReMesh* BuildMeshFromTriangles(ioImportContext& ctx, std::vector<float>& triangles);
// As BuildMeshFromTriangles for triangleCount triangles given by corner
// numbers into points (see MeshWeldInput::Indexed); the corner list is freed
// once welded.
ReMesh* BuildMeshFromIndexedTriangles(ioImportContext& ctx, const std::vector<float>& points,
                                      std::unique_ptr<int[]> corners, size_t triangleCount);
// The same, the points freed with the corners once welded: the reader's
// copy of the vertices is not held while the mesh's records are built.
ReMesh* BuildMeshFromIndexedTriangles(ioImportContext& ctx, std::vector<float>&& points,
                                      std::unique_ptr<int[]> corners, size_t triangleCount);
// The mesh of a weld made with the readers' rule: its skips reported in the
// context's message, its progress from 80 to 100; null when the weld was
// refused (the reason goes to the message) or stopped.  The weld's lists are
// consumed (freed as the mesh takes them).
ReMesh* MeshFromReaderWeld(ioImportContext& ctx, MeshWeldResult&& weld);
// The context's progress from `from` to `to` percent.
ReProgress ioContextProgress(ioImportContext& ctx, int from, int to);
