#include "meshprep/uiMeshDecimation.h"

#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/algo/MeshDecimate.h"

#include <filesystem>
#include <new>
#include <optional>

namespace {

void RemoveFile(std::wstring& path)
{
    if (path.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(path), ec);
    path.clear();
}

}  // namespace

uiMeshDecimation_c::uiMeshDecimation_c(ReMesh* mesh) : m_pMesh(mesh) {}

uiMeshDecimation_c::~uiMeshDecimation_c()
{
    RemoveFile(m_strInitialFile);
    RemoveFile(m_strBaseFile);
}

bool uiMeshDecimation_c::WriteFile(const ReMesh& mesh, std::wstring& path)
{
    RemoveFile(path);
    ReModel scratch;
    return scratch.SaveEntity(const_cast<ReMesh*>(&mesh), path, 0, 0) == 1;
}

// Reads a copy back into the mesh.  A copy that cannot be read (a missing
// file, memory running out) leaves the mesh untouched.
bool uiMeshDecimation_c::ReadFile(const std::wstring& path)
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

// The first run takes the initial copy, in memory when it fits.
uiMeshDecimation_c::Outcome uiMeshDecimation_c::Prepare()
{
    if (!m_bFirstOperation)
        return Outcome::Done;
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
        return Outcome::Failed;
    m_bFirstOperation = 0;
    // The mesh is the initial state itself: the first run need not copy it
    // back before it starts.
    m_bReapplyFromBase = 0;
    m_pMesh->ClearSelectedFlag();
    return Outcome::Done;
}

uiMeshDecimation_c::Outcome uiMeshDecimation_c::RestartFromBase()
{
    if (!m_bReapplyFromBase)
        return Outcome::Done;
    try {
        if (m_bLowMemory)
            return ReadFile(m_strBaseFile.empty() ? m_strInitialFile : m_strBaseFile) ? Outcome::Done
                                                                                       : Outcome::Failed;
        if (m_pBaseMesh)
            *m_pMesh = *m_pBaseMesh;
        else if (m_pInitialMesh)
            *m_pMesh = *m_pInitialMesh;
    } catch (const std::bad_alloc&) {
        return Outcome::Failed;
    }
    m_pMesh->ClearSelectedFlag();
    return Outcome::Done;
}

// The mesh's records move into a new mesh that copies the rest of its state;
// the mesh is left with none.
static std::unique_ptr<ReMesh> TakeRecords(ReMesh& mesh)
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
static void GiveRecords(ReMesh& from, ReMesh& mesh)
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

// In memory, a run reads the base (the mesh itself on the first run or
// right after a save) and writes the reduced mesh apart; the mesh then
// trades records with it, and on the first run the initial state takes the
// mesh's own records: nothing is copied whole.  Empty when the run made no
// collapse, for the copying path to give the outcome it always gave.
std::optional<uiMeshDecimation_c::Outcome> uiMeshDecimation_c::SimplifyApart(const std::vector<int>& faces,
                                                                             int target, const ReProgress& progress)
{
    const ReMesh* source = m_pMesh;
    if (!m_bFirstOperation && m_bReapplyFromBase)
        source = m_pBaseMesh ? m_pBaseMesh.get() : m_pInitialMesh.get();
    if (!source || target >= source->GetNumOfFaces())
        return std::nullopt;
    ReDecimateParams params;
    params.nTargetFaces = target;
    params.faces = faces;
    params.progress = progress;
    ReDecimateResult r;
    ReMesh reduced;
    try {
        r = ::DecimateMesh(*source, reduced, params);
        if (r.nCollapses == 0)
            return std::nullopt;
        if (m_bFirstOperation) {
            m_nStartFaceCount = m_nBaseFaceCount = m_pMesh->GetNumOfFaces();
            m_pInitialMesh = TakeRecords(*m_pMesh);
            m_bFirstOperation = 0;
        }
    } catch (const std::bad_alloc&) {
        // Neither the mesh nor the copies were changed.
        return Outcome::Failed;
    }
    m_pMesh->SwapRecords(reduced);
    return r.status == ReDecimateResult::Status::Stopped ? Outcome::Stopped : Outcome::Done;
}

uiMeshDecimation_c::Outcome uiMeshDecimation_c::Simplify(const std::vector<int>& faces, int target,
                                                         const ReProgress& progress)
{
    target = std::max(target, 2);
    if (!m_bLowMemory)
        if (const std::optional<Outcome> done = SimplifyApart(faces, target, progress)) {
            if (*done != Outcome::Failed) {
                m_pMesh->Analysis(0);
                m_pMesh->ClearSelectedFlag();
                m_bReapplyFromBase = 1;
            }
            return *done;
        }
    if (Outcome o = Prepare(); o != Outcome::Done)
        return o;
    if (Outcome o = RestartFromBase(); o != Outcome::Done)
        return o;
    Outcome outcome = Outcome::Done;
    if (target < m_pMesh->GetNumOfFaces()) {
        ReDecimateParams params;
        params.nTargetFaces = target;
        params.faces = faces;
        params.progress = progress;
        ReDecimateResult r;
        try {
            r = ::DecimateMesh(*m_pMesh, params);
        } catch (const std::bad_alloc&) {
            // The kernel works on its own arrays and writes back at the end:
            // the mesh is the base still.
            return Outcome::Failed;
        }
        if (r.status == ReDecimateResult::Status::Refused)
            outcome = Outcome::Failed;
        else if (r.status == ReDecimateResult::Status::Stopped)
            outcome = Outcome::Stopped;
    }
    m_pMesh->Analysis(0);
    m_pMesh->ClearSelectedFlag();
    m_bReapplyFromBase = 1;
    return outcome;
}

uiMeshDecimation_c::Outcome uiMeshDecimation_c::DecimateMesh(int target, const ReProgress& progress)
{
    if (!m_pMesh || target == m_pMesh->GetNumOfFaces())
        return Outcome::Nothing;
    return Simplify({}, target, progress);
}

uiMeshDecimation_c::Outcome uiMeshDecimation_c::DecimateSelection(const std::vector<int>& faces, int target,
                                                                  const ReProgress& progress)
{
    if (!m_pMesh || faces.empty() || target == m_pMesh->GetNumOfFaces())
        return Outcome::Nothing;
    return Simplify(faces, target, progress);
}

void uiMeshDecimation_c::SaveBaseMesh()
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

bool uiMeshDecimation_c::RestoreInitialState()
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

void uiMeshDecimation_c::Commit()
{
    m_pInitialMesh.reset();
    m_pBaseMesh.reset();
    RemoveFile(m_strInitialFile);
    RemoveFile(m_strBaseFile);
    m_bFirstOperation = 1;
    m_bReapplyFromBase = 1;
}
