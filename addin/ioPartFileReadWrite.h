// ioPartFileReadWrite_c: the reader object bound to a part document.  A
// caller makes one on the stack, binds it to the part's model, feature
// manager and part with SetDocument, runs one entry point and destroys it.
// The readers and writers it runs work on the model alone (ioFileReadWrite_c
// and the format files of io/); what the part and its features need happens
// here.
#pragma once

#include "io/ioFileReadWrite.h"

class CKestoraREFeatureManager;
class CKestoraPart;
struct IUnknown;
struct IStream;

class ioPartFileReadWrite_c : public ioFileReadWrite_c {
public:
    ioPartFileReadWrite_c() = default;
    ~ioPartFileReadWrite_c() override;

    void SetDocument(CTalvexModel* model, CKestoraREFeatureManager* featureManager, CKestoraPart* part);

    // Imports one data file into the bound part (see ioImportFile).
    int ImportFile(const wchar_t* path, int unit, int option, int reserved = 0);
    // The worker thread's function; param is the object.
    static UINT ReadFileByExtension(void* param);
    int LoadModelFromStream(IStream* stream);
    // Faces the last LoadModelFromStream left out because they named a
    // vertex their mesh does not hold.
    long long m_nDroppedFaces = 0;
    // Writers of the bound model in the part's export unit.  Each shows the
    // message its writer leaves and returns the writer's result.
    int WriteXyzFile(const wchar_t* path);
    int WriteVrmlFile(const wchar_t* path);
    int WriteStlFile(const wchar_t* path);
    int Write3dsFile(const wchar_t* path);
    int WriteObjFile(const wchar_t* path);
    // The STL export command's writer: non-zero on success.
    int ExportStlFile(const wchar_t* path);

    // The host objects of a legacy model's tree: features, reference planes,
    // bodies and sketches, and a folder for each group.
    void RebuildHostFeatures(mgTreeNode_s* first, int inGroup) override;

    CKestoraREFeatureManager* m_pFeatureManager = nullptr;
    CKestoraPart* m_pPart = nullptr;
    IUnknown* m_pFirstGroupFeature = nullptr;  // one reference held
    void* m_pGroupEnd = nullptr;
};
