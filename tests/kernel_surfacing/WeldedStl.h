// A binary STL file read and welded into a kernel mesh, for tests and
// benches that run the kernel on a real scan without the readers' layer.
#pragma once

#include "kernel/ReMesh.h"
#include "kernel/algo/MeshWeld.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// False (the mesh untouched) when the file is missing or shorter than its
// triangle count says.
inline bool ReadWeldedBinaryStl(const std::string& path, ReMesh& mesh)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::uint32_t n = 0;
    if (bytes.size() >= 84)
        std::memcpy(&n, bytes.data() + 80, 4);
    if (n == 0 || bytes.size() < 84 + std::size_t(n) * 50)
        return false;
    const MeshWeldResult w = WeldMesh(MeshWeldInput::Corners(bytes.data() + 84 + 12, n, 50), MeshWeldParams());
    const int nv = static_cast<int>(w.positions.size() / 3), nf = static_cast<int>(w.faces.size() / 3);
    mesh.SetVertexArraySize(nv);
    for (int i = 0; i < nv; ++i) {
        ReVertex v(w.positions[3 * i], w.positions[3 * i + 1], w.positions[3 * i + 2]);
        v.m_nID = i;
        mesh.SetVertexAt(i, v);
    }
    mesh.SetFaceArraySize(nf);
    for (int i = 0; i < nf; ++i) {
        ReTriangle t;
        t.m_nID = i;
        t.SetThreeVerticesID(w.faces[3 * i], w.faces[3 * i + 1], w.faces[3 * i + 2]);
        mesh.SetFaceAt(i, t);
    }
    return true;
}
