// Writing a model record as a scanner model XML file: fixed layout with tab
// indentation, fixed comments, UTF-8 with CR LF line ends.
#pragma once

#include <string>

#include "records/Records.h"
#include "shared/Platform.h"

class CModelXmlWriter : public CRefCounted {
public:
    void WriteFile(const wchar_t* path, CRefPtr<IModelRecord> record);
    void WriteModelToFile(IPlatformFile* file, IModelRecord* model);
    void WriteFamilyToFile(IPlatformFile* file, IFamilyRecord* family, IModelRecord* model, const std::wstring& indent);
    void WriteScanToFile(IPlatformFile* file, IScanRecord* scan, const std::wstring& indent);
    void WritePositionToFile(IPlatformFile* file, IPositionRecord* position, const std::wstring& indent);
    void WriteOriginMatrixToFile(IPlatformFile* file, IMatrixRecord* matrix, const std::wstring& indent);
    void WriteMatrixToFile(IPlatformFile* file, IMatrixRecord* matrix, const wchar_t* name, const std::wstring& indent);
    void WritePinsToFile(IPlatformFile* file, IPinCollectionRecord* pins, const std::wstring& indent);
    void WritePinRecordToFile(IPlatformFile* file, IPinRecord* pin, const std::wstring& indent);
    void WriteViewsToFile(IPlatformFile* file, IModelRecord* model);
    void WriteViewRecordToFile(IPlatformFile* file, IViewRecord* view, const std::wstring& indent);
    void WriteModelInfoToFile(IPlatformFile* file, IModelRecord* model);

private:
    void Put(IPlatformFile* file, const wchar_t* format, ...);
};

// Text made safe for XML content and attribute values (&, <, >, ", and
// line breaks and tabs as character references).
std::wstring EscapeXml(const wchar_t* text);
