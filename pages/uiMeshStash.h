// uiMeshStash_c: the copies a page keeps of the mesh it changes, so that
// re-applying an operation never compounds and Back and Cancel put the mesh
// back.  It holds the mesh's initial state (as the page first changed it)
// and the base every run restarts from (the initial state until the page
// saves one); copies live in memory, or in files once memory runs out.
#pragma once

#include <memory>
#include <string>

class ReMesh;

class uiMeshStash_c {
public:
    explicit uiMeshStash_c(ReMesh* mesh = nullptr);
    virtual ~uiMeshStash_c();
    uiMeshStash_c(const uiMeshStash_c&) = delete;
    uiMeshStash_c& operator=(const uiMeshStash_c&) = delete;

    void SetMesh(ReMesh* mesh) { m_pMesh = mesh; }
    // Whether a run changed the mesh since the initial state was taken.
    bool Changed() const { return !m_bFirstOperation; }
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

protected:
    // A run that writes its result apart reads this mesh: the base, or the
    // mesh itself on the first run and right after a save.  Null when the
    // copies live in files.
    const ReMesh* RunSource() const;
    // The mesh takes `result`'s records (result is left with none); on the
    // first run the initial state keeps the mesh's own records: nothing is
    // copied whole.  A memory failure changes nothing.
    void AdoptResult(ReMesh& result);
    // A run that changes the mesh in place: the first takes the initial
    // copy (in memory when it fits); false when it cannot be kept.
    bool Prepare();
    // Puts the base back into the mesh before a run in place; false when
    // its copy could not be read back (the mesh is as it was).
    bool RestartFromBase();
    // After a run: the next starts from the base again.
    void RunEnded();

private:
    bool WriteFile(const ReMesh& mesh, std::wstring& path);
    bool ReadFile(const std::wstring& path);
};
