// The mesh's display data: the lighter copy drawn while the view moves and
// the generation count the views follow.
#include "kernel/ReMesh.h"
#include "kernel/algo/MeshDisplayCopy.h"

// Returns the new copy's face count, or 0 when the build fails, and then any earlier copy is
// dropped as well. The counts and the digest are stored beside the copy so that a later check can
// tell whether the mesh has changed since.
int ReMesh::CreatSimplifiedToHalfMesh()
{
    ReDisplayCopyResult copy = BuildMeshDisplayCopy(*this);
    if (copy.status != ReDisplayCopyResult::Status::Done) {
        SetSimplifiedValidity(0);
        return 0;
    }
    m_SimplifiedFaces = std::move(copy.faces);
    m_SimplifiedNormals = std::move(copy.normals);
    m_SimplifiedPairs = std::move(copy.edges);
    m_bSimplifiedBuilt = true;
    m_nSimplifiedForFaces = m_nNumOfFaces;
    m_nSimplifiedForVertices = m_nNumOfVertices;
    m_nSimplifiedDigest = MeshConnectivityDigest(*this);
    return GetNumOfSimplifiedFaces();
}

// Compares counts only, which keeps it cheap. An edit that rewires faces but keeps both counts
// still passes here; the digest in RefreshSimplifiedCopy catches that one.
int ReMesh::GetSimplifiedValidity() const
{
    return m_bSimplifiedBuilt && m_nSimplifiedForFaces == m_nNumOfFaces && m_nSimplifiedForVertices == m_nNumOfVertices
               ? 1
               : 0;
}

void ReMesh::SetSimplifiedValidity(int valid)
{
    if (valid) {
        if (!GetSimplifiedValidity())
            CreatSimplifiedToHalfMesh();
        return;
    }
    m_bSimplifiedBuilt = false;
    m_SimplifiedFaces = {};
    m_SimplifiedNormals = {};
    m_SimplifiedPairs = {};
}

void ReMesh::UpdateSimplifiedNormal()
{
    if (GetSimplifiedValidity())
        ComputeDisplayCopyNormals(*this, m_SimplifiedFaces, m_SimplifiedNormals);
}

void ReMesh::UpdateDisplayData()
{
    ++m_nDisplayGeneration;
    RefreshSimplifiedCopy();
}

void ReMesh::RefreshSimplifiedCopy()
{
    if (!m_bSimplifiedBuilt)
        return;
    // Unchanged connectivity leaves the copy's faces usable, so new normals are enough. Otherwise
    // the copy is dropped, not rebuilt; a later SetSimplifiedValidity(1) builds it again.
    if (GetSimplifiedValidity() && MeshConnectivityDigest(*this) == m_nSimplifiedDigest)
        UpdateSimplifiedNormal();
    else
        SetSimplifiedValidity(0);
}
