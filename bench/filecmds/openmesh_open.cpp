// The peer of File > Open in run_file_open_bench.sh: OpenMesh reads a mesh
// file into its array-kernel triangle mesh and says what it holds.
// Usage: openmesh_open FILE
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: openmesh_open FILE\n");
        return 2;
    }
    OpenMesh::TriMesh_ArrayKernelT<> mesh;
    if (!OpenMesh::IO::read_mesh(mesh, argv[1])) {
        std::fprintf(stderr, "OpenMesh cannot read %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu vertices, %zu faces, %zu edges\n", argv[1], mesh.n_vertices(), mesh.n_faces(),
                mesh.n_edges());
    return 0;
}
