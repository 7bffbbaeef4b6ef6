#include "pages/uiMeshStash.h"

#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"

#include <filesystem>
#include <new>
#include <vector>

namespace {

void RemoveFile(std::wstring& path)
{
    if (path.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(path), ec);
    path.clear();
}

// The mesh's records move into a new mesh that copies the rest of its state;
// the mesh is left with none.
std::unique_ptr<ReMesh> TakeRecords(ReMesh& mesh)
{
    ReMesh records;
    records.SwapRecords(mesh);
    std::unique_ptr<ReMesh> taken;
    try {
        taken = std::make_unique<ReMesh>(mesh);
    } catch (...) {
        mesh.SwapRecords(records);
        throw;
    }
    taken->SwapRecords(records);
    return taken;
}

// The mesh becomes `from` as it is, taking its records in place of a copy
// of them and a copy of the rest of its state; `from` is left with none.
void GiveRecords(ReMesh& from, ReMesh& mesh)
{
    ReMesh records;
    records.SwapRecords(from);
    try {
        mesh = from;
    } catch (...) {
        from.SwapRecords(records);
        throw;
    }
    mesh.SwapRecords(records);
}

}  // namespace

uiMeshStash_c::uiMeshStash_c(ReMesh* mesh) : m_pMesh(mesh) {}

uiMeshStash_c::~uiMeshStash_c()
{
    RemoveFile(m_strInitialFile);
    RemoveFile(m_strBaseFile);
}

bool uiMeshStash_c::WriteFile(const ReMesh& mesh, std::wstring& path)
{
    RemoveFile(path);
    ReModel scratch;
    return scratch.SaveEntity(const_cast<ReMesh*>(&mesh), path, 0, 0) == 1;
}

// Reads a copy back into the mesh.  A copy that cannot be read (a missing
// file, memory running out) leaves the mesh untouched.
bool uiMeshStash_c::ReadFile(const std::wstring& path)
{
    std::vector<ReEntity*> read;
    bool ok = false;
    try {
        ok = ReModel::RestoreEntity(path, read) == 1 && !read.empty() && read.front()->GetObjectType() == OT_MESH;
        if (ok)
            *m_pMesh = *static_cast<ReMesh*>(read.front());
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    for (ReEntity* e : read)
        delete e;
    return ok;
}

const ReMesh* uiMeshStash_c::RunSource() const
{
    if (m_bLowMemory)
        return nullptr;
    if (!m_bFirstOperation && m_bReapplyFromBase)
        return m_pBaseMesh ? m_pBaseMesh.get() : m_pInitialMesh.get();
    return m_pMesh;
}

void uiMeshStash_c::AdoptResult(ReMesh& result)
{
    if (m_bFirstOperation) {
        m_nStartFaceCount = m_nBaseFaceCount = m_pMesh->GetNumOfFaces();
        m_pInitialMesh = TakeRecords(*m_pMesh);
        m_bFirstOperation = 0;
    }
    m_pMesh->SwapRecords(result);
}

bool uiMeshStash_c::Prepare()
{
    if (!m_bFirstOperation)
        return true;
    m_nStartFaceCount = m_nBaseFaceCount = m_pMesh->GetNumOfFaces();
    if (!m_bLowMemory) {
        try {
            m_pInitialMesh = std::make_unique<ReMesh>(*m_pMesh);
        } catch (const std::bad_alloc&) {
            m_pInitialMesh.reset();
            m_bLowMemory = 1;
        }
    }
    if (m_bLowMemory && !WriteFile(*m_pMesh, m_strInitialFile))
        return false;
    m_bFirstOperation = 0;
    // The mesh is the initial state itself: the first run need not copy it
    // back before it starts.
    m_bReapplyFromBase = 0;
    m_pMesh->ClearSelectedFlag();
    return true;
}

bool uiMeshStash_c::RestartFromBase()
{
    if (!m_bReapplyFromBase)
        return true;
    try {
        if (m_bLowMemory)
            return ReadFile(m_strBaseFile.empty() ? m_strInitialFile : m_strBaseFile);
        if (m_pBaseMesh)
            *m_pMesh = *m_pBaseMesh;
        else if (m_pInitialMesh)
            *m_pMesh = *m_pInitialMesh;
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_pMesh->ClearSelectedFlag();
    return true;
}

void uiMeshStash_c::RunEnded()
{
    m_pMesh->ClearSelectedFlag();
    m_bReapplyFromBase = 1;
}

void uiMeshStash_c::SaveBaseMesh()
{
    if (!m_pMesh)
        return;
    m_bReapplyFromBase = 0;
    if (!m_bLowMemory) {
        try {
            if (m_pBaseMesh)
                *m_pBaseMesh = *m_pMesh;
            else
                m_pBaseMesh = std::make_unique<ReMesh>(*m_pMesh);
        } catch (const std::bad_alloc&) {
            // Both copies move into files.
            m_pBaseMesh.reset();
            m_bLowMemory = 1;
            if (m_pInitialMesh)
                WriteFile(*m_pInitialMesh, m_strInitialFile);
            m_pInitialMesh.reset();
        }
    }
    if (m_bLowMemory)
        WriteFile(*m_pMesh, m_strBaseFile);
    m_nBaseFaceCount = m_pMesh->GetNumOfFaces();
}

bool uiMeshStash_c::RestoreInitialState()
{
    if (!m_pMesh || m_bFirstOperation)
        return true;
    bool ok = true;
    if (m_bLowMemory) {
        ok = ReadFile(m_strInitialFile);
    } else if (m_pInitialMesh) {
        try {
            GiveRecords(*m_pInitialMesh, *m_pMesh);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (ok) {
        m_bFirstOperation = 1;
        m_bReapplyFromBase = 1;
        m_pBaseMesh.reset();
        m_pInitialMesh.reset();
        RemoveFile(m_strInitialFile);
        RemoveFile(m_strBaseFile);
    }
    return ok;
}

void uiMeshStash_c::Commit()
{
    m_pInitialMesh.reset();
    m_pBaseMesh.reset();
    RemoveFile(m_strInitialFile);
    RemoveFile(m_strBaseFile);
    m_bFirstOperation = 1;
    m_bReapplyFromBase = 1;
}
