// The decimation behind the sampling step's mesh mode: it keeps the working
// mesh's initial state and the base every run restarts from, so moving a
// slider back and forth never compounds; copies live in memory, or in files
// when memory runs out.  Back and Cancel put the initial state back.
#pragma once

#include "kernel/ReProgress.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ReMesh;

class uiMeshDecimation_c {
public:
    enum class Outcome {
        Nothing,  // the target equals the triangle count, or no region
        Done,
        Stopped,  // the user stopped it; the mesh keeps what was done
        Failed,   // a copy could not be read back: the mesh is as before the run
    };

    explicit uiMeshDecimation_c(ReMesh* mesh = nullptr);
    ~uiMeshDecimation_c();
    uiMeshDecimation_c(const uiMeshDecimation_c&) = delete;
    uiMeshDecimation_c& operator=(const uiMeshDecimation_c&) = delete;

    void SetMesh(ReMesh* mesh) { m_pMesh = mesh; }
    // Reduces the base (the initial state while no base was saved) to
    // `target` triangles over the whole mesh.
    Outcome DecimateMesh(int target, const ReProgress& progress);
    // The same over the listed triangles only, the mesh ending with `target`.
    Outcome DecimateSelection(const std::vector<int>& faces, int target, const ReProgress& progress);
    // Makes the current mesh the base of the next runs.
    void SaveBaseMesh();
    // Puts the mesh back as it was before the first run; false when its copy
    // could not be read back.
    bool RestoreInitialState();
    // Keeps the mesh as it is and drops the copies.
    void Commit();

    ReMesh* m_pMesh = nullptr;  // borrowed
    std::unique_ptr<ReMesh> m_pInitialMesh, m_pBaseMesh;
    int m_bFirstOperation = 1;
    int m_bReapplyFromBase = 1;
    int m_bLowMemory = 0;  // copies live in files
    std::wstring m_strInitialFile, m_strBaseFile;
    int m_nStartFaceCount = 0;
    int m_nBaseFaceCount = 0;

private:
    Outcome Prepare();
    Outcome RestartFromBase();
    Outcome Simplify(const std::vector<int>& faces, int target, const ReProgress& progress);
    std::optional<Outcome> SimplifyApart(const std::vector<int>& faces, int target, const ReProgress& progress);
    bool WriteFile(const ReMesh& mesh, std::wstring& path);
    bool ReadFile(const std::wstring& path);
};
