// The library's own classes behind the exported interfaces.
#pragma once

#include "drumlin/DrumlinFileFormats.h"
#include "records/Records.h"

// Declares the concrete classes behind the interfaces: a model wrapper that holds one model record
// and answers questions about its scans by GUID, a formats object that hands such models out and
// takes them back with integer status codes, and an application object that holds the formats
// object. Callers reach the formats object through the application object, then work through the
// interface pointers alone.
class CModelFileWrapper : public IDrumlinModelFile {
public:
    const wchar_t* GetModelName() override;
    const wchar_t* GetModelGUID() override;
    int GetScanCount() override;
    const wchar_t* GetScanGUID(int index) override;
    const wchar_t* GetScanFileName(const wchar_t* scanGuid) override;
    int GetScanFileType(const wchar_t* scanGuid) override;
    bool IsScanAttached(const wchar_t* scanGuid) override;
    void GetAlignmentMatrices(const wchar_t* scanGuid, double* out) override;
    bool IsScanMerged(const wchar_t* scanGuid) override;
    bool IsScanZipper(const wchar_t* scanGuid) override;

    void SetModelRecord(const CRefPtr<IModelRecord>& record);
    CRefPtr<IModelRecord> GetModelRecord();
    void ConvertMatrixRecord(CRefPtr<IMatrixRecord> record, double* out);

private:
    CRefPtr<IScanRecord> FindScan(const wchar_t* scanGuid);
    CRefPtr<IModelRecord> m_pModel;
};

class CExternalFileFormats : public IDrumlinFileFormats {
public:
    bool IsVersionSupported(int version) override;
    int ReadModelFile(const wchar_t* path, IDrumlinModelFile** out) override;
    int WriteModelFile(const wchar_t* path, IDrumlinModelFile* model) override;
    int ReleaseModelFile(IDrumlinModelFile* model) override;
    // The interface declares these slots pure virtual, so they must be overridden for the class to
    // be instantiable. They ignore their arguments.
    int Reserved1(void*, void*) override { return 7; }
    int Reserved2(void*, void*) override { return 7; }
    int Reserved3(void*) override { return 7; }
};

class CDrumlinFileFormatsApp {
public:
    CDrumlinFileFormatsApp();
    ~CDrumlinFileFormatsApp();
    // A copy would share the raw pointer, and both destructors would then run over it.
    CDrumlinFileFormatsApp(const CDrumlinFileFormatsApp&) = delete;
    CDrumlinFileFormatsApp& operator=(const CDrumlinFileFormatsApp&) = delete;
    IDrumlinFileFormats* GetFileFormats() { return m_pFileFormats; }

private:
    IDrumlinFileFormats* m_pFileFormats = nullptr;
};

CDrumlinFileFormatsApp& DrumlinFileFormatsApp();
