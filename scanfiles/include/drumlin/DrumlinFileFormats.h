// The outward face of DrumlinFileFormats: the one export and the two
// interfaces it hands out.  Texts are wide; a text that is empty comes back
// as null.  Alignment matrices are 16 doubles stored by rows, row 3 the
// translation.
#pragma once

#include <cstdint>

class IDrumlinModelFile {
public:
    virtual ~IDrumlinModelFile() = default;
    virtual const wchar_t* GetModelName() = 0;
    virtual const wchar_t* GetModelGUID() = 0;
    virtual int GetScanCount() = 0;
    virtual const wchar_t* GetScanGUID(int index) = 0;
    virtual const wchar_t* GetScanFileName(const wchar_t* scanGuid) = 0;
    virtual int GetScanFileType(const wchar_t* scanGuid) = 0;
    virtual bool IsScanAttached(const wchar_t* scanGuid) = 0;
    virtual void GetAlignmentMatrices(const wchar_t* scanGuid, double* out) = 0;
    virtual bool IsScanMerged(const wchar_t* scanGuid) = 0;
    virtual bool IsScanZipper(const wchar_t* scanGuid) = 0;
};

class IDrumlinFileFormats {
public:
    virtual ~IDrumlinFileFormats() = default;
    virtual bool IsVersionSupported(int version) = 0;
    // 0 success, 1 no such file, 5 null argument, 6 failure (reported to the error manager).
    virtual int ReadModelFile(const wchar_t* path, IDrumlinModelFile** out) = 0;
    virtual int WriteModelFile(const wchar_t* path, IDrumlinModelFile* model) = 0;
    virtual int ReleaseModelFile(IDrumlinModelFile* model) = 0;
    virtual int Reserved1(void* first, void* second) = 0;
    virtual int Reserved2(void* first, void* second) = 0;
    virtual int Reserved3(void* first) = 0;
};

extern "C" std::int32_t GetFileFormats(IDrumlinFileFormats** out);
using GetFileFormatsFunction = std::int32_t (*)(IDrumlinFileFormats** out);
