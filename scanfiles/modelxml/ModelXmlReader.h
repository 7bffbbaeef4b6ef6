// Reading a scanner model XML file into a model record: a state machine
// driven by the parser's events, one state per element whose content is read.
#pragma once

#include <string>

#include "records/Records.h"
#include "shared/GenericContainer.h"
#include "shared/XmlParser.h"

class CModelXmlReader : public CRefCounted {
public:
    virtual CRefPtr<IModelRecord> ReadFile(const wchar_t* path);
};

class CModelXmlHandlerV1 : public CRefCounted, public IXmlHandler, public INumberBlockHandler {
public:
    enum EHandlerState {
        eNone = 0, eModel = 1, eModelGuid = 2, eFamily = 3, eFamilyGuid = 4, eScan = 5, eScanGuid = 6,
        eScanFile = 7, eScanFamilyGuid = 8, eScannerGuid = 9, eDatFile = 10, eSettingsFile = 11,
        eFamilyThumbnail = 12, eScanThumbnail = 13, eTexture = 14, eModelInfo = 15, eFlags = 16, eStats = 17,
        eAlignmentError = 18, ePosition = 20, eOrigin = 22, eTransform = 23, eXdir = 24, eYdir = 25,
        eZdir = 26, eTdir = 27, eJoint = 28, eJointPoint = 29, ePins = 30, ePin = 31, ePinPoint = 32,
        eMatches = 33, eViews = 34, eView = 35, eViewThumbnail = 36, eRotation = 37, eDegrees = 38,
        eAxis = 39, eTranslation = 40, eZoom = 41
    };

    CModelXmlHandlerV1();
    void OnStartElement(const wchar_t* name) override;
    void OnEndElement(const wchar_t* name) override;
    void OnAttribute(const wchar_t* name, const wchar_t* value) override;
    void OnCharacters(const wchar_t* text, int length) override;
    void OnIgnorableWhitespace(const wchar_t*, int) override {}
    void HandleNumberGroup(const wchar_t* const* items, unsigned count) override;

    CRefPtr<IModelRecord> GetModelRecord() { return m_pModel; }
    EHandlerState GetState() const { return m_state; }

private:
    void StartElement(const wchar_t* name);
    void EndElement(const wchar_t* name);
    void Attribute(const wchar_t* name, const wchar_t* value);
    void NewMatrix(bool origin);
    bool IsNumberState() const;

    EHandlerState m_state = eNone;
    CRefPtr<CGenericContainer<CGenericSTLVectorAdapter<EHandlerState>>> m_pStates;
    CRefPtr<CGenericContainer<CGenericSTLVectorAdapter<CText>>> m_pNames;
    CRefPtr<IModelRecord> m_pModel;
    CRefPtr<IFamilyRecord> m_pFamily;
    CRefPtr<IScanRecord> m_pScan;
    CRefPtr<IPinCollectionRecord> m_pPins;
    CRefPtr<IPositionRecord> m_pPosition;
    CRefPtr<IMatrixRecord> m_pMatrix;
    CRefPtr<IPinRecord> m_pPin;
    CRefPtr<IViewRecord> m_pView;
    CRefPtr<CNumberBlockParser> m_pNumbers;
    bool m_familyAdded = false;
    int m_jointPoints = 0;
    // Text of the current element gathered over consecutive character events
    // (the XML library may cut one text into several).
    std::wstring m_text;
    bool m_textContinues = false;
};

// Reduces an archive-qualified path to the path inside the archive, with back
// slashes; any other path is copied unchanged.
void RemoveArchivePath(const wchar_t* path, IText& out);
