// The in-memory records of a scanner model: model, family, scan and view;
// position, texture, pin collection and pin; matrix.
#pragma once

#include "shared/Index.h"
#include "shared/RefCounted.h"
#include "shared/Text.h"
#include "records/TransformMatrix.h"

// Pairs one 4x4 transform with an integer type. The virtual IRefCounted base matters because
// implementing classes also derive from CRefCounted: with virtual inheritance on both sides there
// is one reference-counting base, so the count is the same whichever interface a CRefPtr holds.
class IMatrixRecord : public virtual IRefCounted {
public:
    virtual void AbsorbMatrix(ITransformMatrix<float>* other) = 0;
    // Hands the result back in a CRefPtr, so a caller can keep it independently of this record,
    // unlike the raw pointer from GetTransformMatrix.
    virtual CRefPtr<IMatrixRecord> CopyMatrix() = 0;
    virtual int GetMatrixType() = 0;
    virtual void GetMatrixStrip(int strip, float* a, float* b, float* c, float* d) = 0;
    // Callers can edit the elements through this pointer without going through the strip setters.
    // It carries no reference of its own, so keep a CRefPtr to the record while using it.
    virtual ITransformMatrix<float>* GetTransformMatrix() = 0;
    virtual void SetMatrixType(int type) = 0;
    virtual void SetMatrixStrip(int strip, float a, float b, float c, float d) = 0;
};

// Stores the transform by value, so the elements live and die with the record. The type is a
// separate integer: SetMatrixType neither converts nor rearranges the elements, so a caller that
// changes the type must see to it that the contents still fit.
class CMatrixRecord : public CRefCounted, public IMatrixRecord {
public:
    CMatrixRecord();
    void AbsorbMatrix(ITransformMatrix<float>* other) override;
    CRefPtr<IMatrixRecord> CopyMatrix() override;
    int GetMatrixType() override { return m_matrixType; }
    void GetMatrixStrip(int strip, float* a, float* b, float* c, float* d) override;
    ITransformMatrix<float>* GetTransformMatrix() override { return &m_transform; }
    void SetMatrixType(int type) override { m_matrixType = type; }
    void SetMatrixStrip(int strip, float a, float b, float c, float d) override;
    // Static, so the column depends on the strip number alone and not on any record's type or
    // elements.
    static int GetSpecifiedStripColumn(int strip);

private:
    int m_matrixType = 0;
    // CTransformMatrix's default constructor loads the identity. GetTransformMatrix gives out this
    // member's address, so replacing the member with a pointer would change how long that address
    // stays valid.
    CTransformMatrix<float> m_transform;
};

// Number of joint points a position stores. It sizes m_jointPoints, so the usable values of which
// in the joint point calls are 0 and 1.
constexpr unsigned MAX_JOINT_SIZE = 2;

// Places something in space through two matrix records plus a joint description and some state
// values. Both scans and families hold one through a CRefPtr, so a change made through one holder
// is seen by any other holder of the same position.
class IPositionRecord : public virtual IRefCounted {
public:
    virtual int GetReservedValue() = 0;
    virtual int GetAutofitState() = 0;
    virtual int GetTunedState() = 0;
    virtual bool IsLocked() = 0;
    virtual double GetPrecision() = 0;
    virtual CRefPtr<IMatrixRecord> GetOrigin() = 0;
    virtual CRefPtr<IMatrixRecord> GetTransform() = 0;
    virtual int GetJointType() = 0;
    // The point is written to three separate floats, and which is a zero-based row of the joint
    // point array.
    virtual void GetJointPoint(unsigned which, float* x, float* y, float* z) = 0;
    virtual void SetReservedValue(int v) = 0;
    virtual void SetAutofitState(int v) = 0;
    virtual void SetTunedState(int v) = 0;
    virtual void SetLocked(bool v) = 0;
    virtual void SetPrecision(double v) = 0;
    // Assigns the reference without calling CopyMatrix. A caller that wants to go on editing its
    // own matrix without affecting this position should pass a copy.
    virtual void SetOrigin(const CRefPtr<IMatrixRecord>& m) = 0;
    virtual void SetTransform(const CRefPtr<IMatrixRecord>& m) = 0;
    virtual void SetJointType(int v) = 0;
    virtual void SetJointPoint(unsigned which, float x, float y, float z) = 0;
};

// Plain storage: the inline setters neither validate their values nor update one another. Changing
// the joint type, for instance, leaves the joint points as they were, so related values have to be
// set together by the caller.
class CPositionRecord : public CRefCounted, public IPositionRecord {
public:
    int GetReservedValue() override { return m_reserved; }
    int GetAutofitState() override { return m_autofit; }
    int GetTunedState() override { return m_tuned; }
    bool IsLocked() override { return m_locked; }
    double GetPrecision() override { return m_precision; }
    CRefPtr<IMatrixRecord> GetOrigin() override { return m_origin; }
    CRefPtr<IMatrixRecord> GetTransform() override { return m_transform; }
    int GetJointType() override { return m_jointType; }
    void GetJointPoint(unsigned which, float* x, float* y, float* z) override;
    void SetReservedValue(int v) override { m_reserved = v; }
    void SetAutofitState(int v) override { m_autofit = v; }
    void SetTunedState(int v) override { m_tuned = v; }
    void SetLocked(bool v) override { m_locked = v; }
    void SetPrecision(double v) override { m_precision = v; }
    void SetOrigin(const CRefPtr<IMatrixRecord>& m) override { m_origin = m; }
    void SetTransform(const CRefPtr<IMatrixRecord>& m) override { m_transform = m; }
    void SetJointType(int v) override { m_jointType = v; }
    void SetJointPoint(unsigned which, float x, float y, float z) override;

private:
    int m_reserved = 0;
    int m_autofit = 0;
    int m_tuned = 0;
    bool m_locked = false;
    // A new position reports 1000.0 rather than zero, so code that reads the precision cannot use
    // zero as a sign that it was not set.
    double m_precision = 1000.0;
    // No matrix record is created here for the origin or the transform. Set both before code that
    // expects to dereference them.
    CRefPtr<IMatrixRecord> m_origin;
    CRefPtr<IMatrixRecord> m_transform;
    int m_jointType = 0;
    // One row per joint point, holding x, y and z in that order. The empty braces zero all six
    // floats, so a joint that was never set reads as points at 0, 0, 0.
    float m_jointPoints[MAX_JOINT_SIZE][3] = {};
};

class ITextureRecord : public virtual IRefCounted {
public:
    virtual const wchar_t* GetFileName() = 0;
    virtual int GetReservedValue1() = 0;
    virtual int GetReservedValue2() = 0;
    virtual int GetReservedValue3() = 0;
    virtual int GetReservedValue4() = 0;
    virtual void SetFileName(const wchar_t* name) = 0;
    virtual void SetReservedValue1(int v) = 0;
    virtual void SetReservedValue2(int v) = 0;
    virtual void SetReservedValue3(int v) = 0;
    virtual void SetReservedValue4(int v) = 0;
};

// Holds a file name and four integers. It stores only the name and opens no file, so setting a
// name says nothing about whether the texture exists.
class CTextureRecord : public CRefCounted, public ITextureRecord {
public:
    // The pointer comes from the CText member. Treat it as borrowed: do not free it, and fetch it
    // again after SetFileName or once the record may have been released.
    const wchar_t* GetFileName() override { return m_fileName.GetText(); }
    // Reserved values are numbered from 1 in the interface but from 0 in the array, so value 1 is
    // m_reserved[0] and value 4 is m_reserved[3].
    int GetReservedValue1() override { return m_reserved[0]; }
    int GetReservedValue2() override { return m_reserved[1]; }
    int GetReservedValue3() override { return m_reserved[2]; }
    int GetReservedValue4() override { return m_reserved[3]; }
    void SetFileName(const wchar_t* name) override { m_fileName.SetText(name); }
    void SetReservedValue1(int v) override { m_reserved[0] = v; }
    void SetReservedValue2(int v) override { m_reserved[1] = v; }
    void SetReservedValue3(int v) override { m_reserved[2] = v; }
    void SetReservedValue4(int v) override { m_reserved[3] = v; }

private:
    CText m_fileName;
    int m_reserved[4] = {};
};

// Describes one point on a scan and, through plain integer ids, the pin it is matched with.
// Because the match is an id pair and not a CRefPtr, matched pins do not keep each other alive,
// and a link can outlast the pin it names.
class IPinRecord : public virtual IRefCounted {
public:
    virtual int GetID() = 0;
    virtual const wchar_t* GetGUID() = 0;
    virtual int GetReservedValue1() = 0;
    virtual int GetSlot() = 0;
    virtual int GetColor() = 0;
    virtual float GetPointX() = 0;
    virtual float GetPointY() = 0;
    virtual float GetPointZ() = 0;
    virtual int GetScanID() = 0;
    virtual int GetMatchScanID() = 0;
    // Read this together with GetMatchScanID. Each pin collection has its own id counter starting
    // at 1, so two scans can both have a pin 1 and the pin id alone does not identify the partner.
    virtual int GetMatchPinID() = 0;
    virtual int GetReservedValue2() = 0;
    virtual int GetAlignmentOrder() = 0;
    virtual void SetID(int v) = 0;
    virtual void SetGUID(const wchar_t* v) = 0;
    virtual void SetReservedValue1(int v) = 0;
    virtual void SetSlot(int v) = 0;
    virtual void SetColor(int v) = 0;
    virtual void SetPointX(float v) = 0;
    virtual void SetPointY(float v) = 0;
    virtual void SetPointZ(float v) = 0;
    virtual void SetScanID(int v) = 0;
    virtual void SetMatchScanID(int v) = 0;
    virtual void SetMatchPinID(int v) = 0;
    virtual void SetReservedValue2(int v) = 0;
    virtual void SetAlignmentOrder(int v) = 0;
};

// The setters write single fields with no cross-checks. Matching two pins therefore takes calls on
// both records: setting the match ids here does not update the partner.
class CPinRecord : public CRefCounted, public IPinRecord {
public:
    int GetID() override { return m_id; }
    const wchar_t* GetGUID() override { return m_guid.GetText(); }
    int GetReservedValue1() override { return m_reserved1; }
    int GetSlot() override { return m_slot; }
    int GetColor() override { return m_color; }
    float GetPointX() override { return m_point[0]; }
    float GetPointY() override { return m_point[1]; }
    float GetPointZ() override { return m_point[2]; }
    int GetScanID() override { return m_scanID; }
    int GetMatchScanID() override { return m_matchScanID; }
    int GetMatchPinID() override { return m_matchPinID; }
    int GetReservedValue2() override { return m_reserved2; }
    int GetAlignmentOrder() override { return m_alignmentOrder; }
    // Writes only this field. A pin has no link back to a collection, so renumbering one that was
    // already added is not reported to the index that holds it.
    void SetID(int v) override { m_id = v; }
    void SetGUID(const wchar_t* v) override { m_guid.SetText(v); }
    void SetReservedValue1(int v) override { m_reserved1 = v; }
    void SetSlot(int v) override { m_slot = v; }
    void SetColor(int v) override { m_color = v; }
    void SetPointX(float v) override { m_point[0] = v; }
    void SetPointY(float v) override { m_point[1] = v; }
    void SetPointZ(float v) override { m_point[2] = v; }
    void SetScanID(int v) override { m_scanID = v; }
    void SetMatchScanID(int v) override { m_matchScanID = v; }
    void SetMatchPinID(int v) override { m_matchPinID = v; }
    void SetReservedValue2(int v) override { m_reserved2 = v; }
    void SetAlignmentOrder(int v) override { m_alignmentOrder = v; }

private:
    int m_id = 0;
    CText m_guid;
    int m_slot = 0;
    int m_color = 0;
    int m_reserved1 = 0;
    // Coordinates in x, y, z order, each set on its own. Moving a pin takes three calls, and a
    // reader between them sees a mixture of old and new values.
    float m_point[3] = {};
    int m_scanID = 0;
    int m_matchScanID = 0;
    int m_matchPinID = 0;
    int m_reserved2 = 0;
    int m_alignmentOrder = 0;
};

// Gives access to pins in two ways, by id and by position. Both are plain ints, so the compiler
// will not notice if one is passed for the other.
class IPinCollectionRecord : public virtual IRefCounted {
public:
    // Takes a non-const reference, so the argument must be a named CRefPtr<IPinRecord>. A
    // temporary, or a CRefPtr to the concrete CPinRecord, will not bind.
    virtual int AddPin(CRefPtr<IPinRecord>& pin) = 0;
    virtual void RemovePin(int id) = 0;
    virtual CRefPtr<IPinRecord> GetPin(int id) = 0;
    virtual int GetPinCount() = 0;
    // Expects a position in the collection, not a pin id. With ids 1 and 5 present there are two
    // positions, so an id such as 5 is no use here.
    virtual CRefPtr<IPinRecord> GetPinAtIndex(int position) = 0;
};

// Keeps the pins behind a single index and counts ids separately from the number of pins. After
// removals the two can differ, so do not derive an id from GetPinCount.
class CPinCollectionRecord : public CRefCounted, public IPinCollectionRecord {
public:
    CPinCollectionRecord();
    int AddPin(CRefPtr<IPinRecord>& pin) override;
    void RemovePin(int id) override;
    CRefPtr<IPinRecord> GetPin(int id) override;
    int GetPinCount() override;
    CRefPtr<IPinRecord> GetPinAtIndex(int position) override;

private:
    CRefPtr<CRefPtrIntIndex<IPinRecord>> m_pPins;
    // Starts at 1, which leaves 0, the default id of a fresh CPinRecord, distinct from the first
    // number this counter supplies. The counter belongs to this collection and is not shared
    // between scans.
    int m_nextPinID = 1;
};

// The text goes into a CText supplied by the caller, so there is no returned buffer to free. Keep
// this in step with PinColorFromText, which converts in the other direction.
void PinColorToText(int code, CText& out);
int PinColorFromText(const wchar_t* name);

// Describes a saved viewpoint as separate rotation, translation and zoom values, not as a matrix.
// Nothing here combines them, so the order in which they are applied is up to the code that uses
// the view.
class IViewRecord : public virtual IRefCounted {
public:
    virtual unsigned GetID() = 0;
    virtual const wchar_t* GetName() = 0;
    virtual int GetMode() = 0;
    virtual const wchar_t* GetThumbnail() = 0;
    virtual void GetRotation(float* degrees, float* x, float* y, float* z) = 0;
    virtual void GetTranslation(float* x, float* y, float* z) = 0;
    virtual float GetZoom() = 0;
    virtual void SetID(unsigned id) = 0;
    virtual void SetName(const wchar_t* name) = 0;
    virtual void SetMode(int mode) = 0;
    virtual void SetThumbnail(const wchar_t* name) = 0;
    virtual void SetRotation(float degrees, float x, float y, float z) = 0;
    virtual void SetRotationDegrees(float degrees) = 0;
    virtual void SetRotationAxis(float x, float y, float z) = 0;
    virtual void SetTranslation(float x, float y, float z) = 0;
    virtual void SetZoom(float zoom) = 0;
};

// Stores the numbers exactly as given, with no normalising or range checks. A fresh view has a
// zero axis and a zoom of 0, so set these before building a matrix from it or dividing by the
// zoom.
class CViewRecord : public CRefCounted, public IViewRecord {
public:
    unsigned GetID() override { return m_id; }
    const wchar_t* GetName() override { return m_name.GetText(); }
    int GetMode() override { return m_mode; }
    const wchar_t* GetThumbnail() override { return m_thumbnail.GetText(); }
    // Writes through all four pointers without testing them, so none may be null even if the
    // caller needs only the angle.
    void GetRotation(float* degrees, float* x, float* y, float* z) override
    {
        *degrees = m_degrees;
        *x = m_axis[0];
        *y = m_axis[1];
        *z = m_axis[2];
    }
    void GetTranslation(float* x, float* y, float* z) override
    {
        *x = m_translation[0];
        *y = m_translation[1];
        *z = m_translation[2];
    }
    float GetZoom() override { return m_zoom; }
    void SetID(unsigned id) override { m_id = id; }
    void SetName(const wchar_t* name) override { m_name.SetText(name); }
    void SetMode(int mode) override { m_mode = mode; }
    void SetThumbnail(const wchar_t* name) override { m_thumbnail.SetText(name); }
    // Replaces angle and axis together, while the two setters below change one half and keep the
    // other. After SetRotation(90, 0, 0, 1), SetRotationDegrees(45) leaves the axis at 0, 0, 1.
    void SetRotation(float degrees, float x, float y, float z) override
    {
        m_degrees = degrees;
        // A virtual call, so a derived class that overrides SetRotationAxis also affects
        // SetRotation.
        SetRotationAxis(x, y, z);
    }
    void SetRotationDegrees(float degrees) override { m_degrees = degrees; }
    void SetRotationAxis(float x, float y, float z) override
    {
        m_axis[0] = x;
        m_axis[1] = y;
        m_axis[2] = z;
    }
    void SetTranslation(float x, float y, float z) override
    {
        m_translation[0] = x;
        m_translation[1] = y;
        m_translation[2] = z;
    }
    void SetZoom(float zoom) override { m_zoom = zoom; }

private:
    unsigned m_id = 0;
    CText m_name;
    int m_mode = 0;
    CText m_thumbnail;
    float m_degrees = 0;
    // Kept at whatever length the caller gave: an axis of 0, 0, 2 is returned as 0, 0, 2.
    // CTransformMatrix::SetRotation divides by the axis length, so the all-zero default must be
    // replaced before it is passed there.
    float m_axis[3] = {};
    float m_translation[3] = {};
    float m_zoom = 0;
};

// Groups the description of one scan with three shared sub-records: position, pins and texture.
// The getters return CRefPtr handles to those sub-records, so editing a result changes the scan
// itself, with no need to call the setter again.
class IScanRecord : public virtual IRefCounted {
public:
    virtual CRefPtr<IPositionRecord> GetPosition() = 0;
    virtual CRefPtr<IPinCollectionRecord> GetPins() = 0;
    virtual CRefPtr<ITextureRecord> GetTexture() = 0;
    virtual void SetPosition(const CRefPtr<IPositionRecord>& v) = 0;
    virtual void SetPins(const CRefPtr<IPinCollectionRecord>& v) = 0;
    virtual void SetTexture(const CRefPtr<ITextureRecord>& v) = 0;
    virtual const wchar_t* GetGUID() = 0;
    virtual unsigned GetID() = 0;
    virtual const wchar_t* GetFamilyGUID() = 0;
    virtual unsigned GetFamilyID() = 0;
    virtual int GetFamilyOrder() = 0;
    virtual const wchar_t* GetScannerGUID() = 0;
    virtual const wchar_t* GetFileName() = 0;
    virtual int GetFileType() = 0;
    virtual const wchar_t* GetDatFileName() = 0;
    virtual const wchar_t* GetSettingsFileName() = 0;
    virtual const wchar_t* GetThumbnail() = 0;
    // Typed as IRefCounted, so it can carry any reference-counted record. Callers have to find out
    // the actual interface before using more than the reference count.
    virtual CRefPtr<IRefCounted> GetReservedRecord() = 0;
    virtual float GetReservedFloat1() = 0;
    virtual bool IsAttached() = 0;
    virtual bool GetReservedFlag() = 0;
    virtual int GetKind() = 0;
    virtual int GetReservedValue1() = 0;
    virtual int GetReservedValue2() = 0;
    virtual float GetReservedFloat2() = 0;
    virtual void SetGUID(const wchar_t* v) = 0;
    virtual void SetID(unsigned v) = 0;
    virtual void SetFamilyGUID(const wchar_t* v) = 0;
    virtual void SetFamilyID(unsigned v) = 0;
    virtual void SetFamilyOrder(int v) = 0;
    virtual void SetScannerGUID(const wchar_t* v) = 0;
    virtual void SetFileName(const wchar_t* v) = 0;
    virtual void SetFileType(int v) = 0;
    virtual void SetDatFileName(const wchar_t* v) = 0;
    virtual void SetSettingsFileName(const wchar_t* v) = 0;
    virtual void SetThumbnail(const wchar_t* v) = 0;
    virtual void SetReservedRecord(const CRefPtr<IRefCounted>& v) = 0;
    virtual void SetReservedFloat1(float v) = 0;
    virtual void SetAttached(bool v) = 0;
    virtual void SetReservedFlag(bool v) = 0;
    virtual void SetKind(int v) = 0;
    virtual void SetReservedValue1(int v) = 0;
    virtual void SetReservedValue2(int v) = 0;
    virtual void SetReservedFloat2(float v) = 0;
};

// The inline members only move values in and out. The links to a family and a model are ids and
// texts, so a scan holds no reference to its owners and creates no ownership cycle with them.
class CScanRecord : public CRefCounted, public IScanRecord {
public:
    CScanRecord();
    CRefPtr<IPositionRecord> GetPosition() override { return m_position; }
    CRefPtr<IPinCollectionRecord> GetPins() override { return m_pins; }
    CRefPtr<ITextureRecord> GetTexture() override { return m_texture; }
    void SetPosition(const CRefPtr<IPositionRecord>& v) override { m_position = v; }
    // Replaces the whole collection and not its contents. Code that kept the earlier CRefPtr goes
    // on working with the old pins, which this scan no longer uses.
    void SetPins(const CRefPtr<IPinCollectionRecord>& v) override { m_pins = v; }
    void SetTexture(const CRefPtr<ITextureRecord>& v) override { m_texture = v; }
    const wchar_t* GetGUID() override { return m_guid.GetText(); }
    unsigned GetID() override { return m_id; }
    const wchar_t* GetFamilyGUID() override { return m_familyGuid.GetText(); }
    unsigned GetFamilyID() override { return m_familyID; }
    int GetFamilyOrder() override { return m_familyOrder; }
    const wchar_t* GetScannerGUID() override { return m_scannerGuid.GetText(); }
    const wchar_t* GetFileName() override { return m_fileName.GetText(); }
    int GetFileType() override { return m_fileType; }
    const wchar_t* GetDatFileName() override { return m_datFileName.GetText(); }
    const wchar_t* GetSettingsFileName() override { return m_settingsFileName.GetText(); }
    const wchar_t* GetThumbnail() override { return m_thumbnail.GetText(); }
    CRefPtr<IRefCounted> GetReservedRecord() override { return m_reservedRecord; }
    float GetReservedFloat1() override { return m_reservedFloat1; }
    bool IsAttached() override { return m_attached; }
    bool GetReservedFlag() override { return m_reservedFlag; }
    int GetKind() override { return m_kind; }
    int GetReservedValue1() override { return m_reservedValue1; }
    int GetReservedValue2() override { return m_reservedValue2; }
    float GetReservedFloat2() override { return m_reservedFloat2; }
    void SetGUID(const wchar_t* v) override { m_guid.SetText(v); }
    void SetID(unsigned v) override { m_id = v; }
    void SetFamilyGUID(const wchar_t* v) override { m_familyGuid.SetText(v); }
    // Changes only the scan's side of the link. The family keeps its own set of scan ids, so
    // moving a scan also needs RemoveScan on the old family and AddScan on the new one, and the
    // family GUID here is set separately.
    void SetFamilyID(unsigned v) override { m_familyID = v; }
    void SetFamilyOrder(int v) override { m_familyOrder = v; }
    void SetScannerGUID(const wchar_t* v) override { m_scannerGuid.SetText(v); }
    void SetFileName(const wchar_t* v) override { m_fileName.SetText(v); }
    void SetFileType(int v) override { m_fileType = v; }
    void SetDatFileName(const wchar_t* v) override { m_datFileName.SetText(v); }
    void SetSettingsFileName(const wchar_t* v) override { m_settingsFileName.SetText(v); }
    void SetThumbnail(const wchar_t* v) override { m_thumbnail.SetText(v); }
    void SetReservedRecord(const CRefPtr<IRefCounted>& v) override { m_reservedRecord = v; }
    void SetReservedFloat1(float v) override { m_reservedFloat1 = v; }
    // Sets this flag alone. A scan does not know its model or family, so their attached and
    // detached id sets do not follow and have to be updated through MarkScan.
    void SetAttached(bool v) override { m_attached = v; }
    void SetReservedFlag(bool v) override { m_reservedFlag = v; }
    void SetKind(int v) override { m_kind = v; }
    void SetReservedValue1(int v) override { m_reservedValue1 = v; }
    void SetReservedValue2(int v) override { m_reservedValue2 = v; }
    void SetReservedFloat2(float v) override { m_reservedFloat2 = v; }

private:
    CText m_guid;
    unsigned m_id = 0;
    CText m_familyGuid;
    unsigned m_familyID = 0;
    int m_familyOrder = 0;
    CText m_scannerGuid;
    CText m_fileName;
    int m_fileType = 0;
    CText m_datFileName;
    CText m_settingsFileName;
    CText m_thumbnail;
    CRefPtr<IPinCollectionRecord> m_pins;
    CRefPtr<IPositionRecord> m_position;
    CRefPtr<ITextureRecord> m_texture;
    CRefPtr<IRefCounted> m_reservedRecord;
    float m_reservedFloat1 = 0;
    bool m_attached = false;
    bool m_reservedFlag = false;
    // Starts at 1, unlike the zero defaults around it. Code that creates scans without calling
    // SetKind depends on this value.
    int m_kind = 1;
    int m_reservedValue1 = 0;
    int m_reservedValue2 = 0;
    float m_reservedFloat2 = 0;
};

using CIdSet = CBasicIndex<unsigned int, bool>;

// Groups scans by id and gives the group a position of its own. The mark argument selects which
// scans are counted or listed, so use the same mark for GetScanCount and GetScanAtIndex when
// walking through them.
class IFamilyRecord : public virtual IRefCounted {
public:
    virtual int AddScan(unsigned id) = 0;
    virtual void MarkScan(unsigned id, int mark) = 0;
    virtual void RemoveScan(unsigned id) = 0;
    virtual int GetScanCount(int mark) = 0;
    // Returns a scan id, not a record. Pass the id to the model's GetScanWithID to reach the scan.
    virtual unsigned GetScanAtIndex(int position, int mark) = 0;
    virtual bool IsScanInFamily(unsigned id) = 0;
    virtual unsigned GetID() = 0;
    virtual const wchar_t* GetGUID() = 0;
    virtual CRefPtr<IPositionRecord> GetPosition() = 0;
    virtual bool IsAttached() = 0;
    virtual int GetType() = 0;
    virtual const wchar_t* GetThumbnail() = 0;
    virtual int GetReservedValue() = 0;
    virtual void SetID(unsigned v) = 0;
    virtual void SetGUID(const wchar_t* v) = 0;
    virtual void SetAttached(bool v) = 0;
    virtual void SetType(int v) = 0;
    virtual void SetPosition(const CRefPtr<IPositionRecord>& v) = 0;
    virtual void SetThumbnail(const wchar_t* v) = 0;
    virtual void SetReservedValue(int v) = 0;
};

// Holds ids only, so a family does not keep its scans alive, and removing a scan from the model
// does not by itself tell the family. Attached state exists at two levels: m_attached describes
// the family, while the id sets describe its scans.
class CFamilyRecord : public CRefCounted, public IFamilyRecord {
public:
    CFamilyRecord();
    int AddScan(unsigned id) override;
    void MarkScan(unsigned id, int mark) override;
    void RemoveScan(unsigned id) override;
    int GetScanCount(int mark) override;
    unsigned GetScanAtIndex(int position, int mark) override;
    bool IsScanInFamily(unsigned id) override;
    unsigned GetID() override { return m_id; }
    const wchar_t* GetGUID() override { return m_guid.GetText(); }
    CRefPtr<IPositionRecord> GetPosition() override { return m_position; }
    bool IsAttached() override { return m_attached; }
    int GetType() override { return m_type; }
    const wchar_t* GetThumbnail() override { return m_thumbnail.GetText(); }
    int GetReservedValue() override { return m_reserved; }
    // Writes only the field. Scans carry their own copy of the family id, and a model indexes
    // families by id, so changing it after either has been set up leaves them with the old number.
    void SetID(unsigned v) override { m_id = v; }
    void SetGUID(const wchar_t* v) override { m_guid.SetText(v); }
    void SetAttached(bool v) override { m_attached = v; }
    void SetType(int v) override { m_type = v; }
    void SetPosition(const CRefPtr<IPositionRecord>& v) override { m_position = v; }
    void SetThumbnail(const wchar_t* v) override { m_thumbnail.SetText(v); }
    void SetReservedValue(int v) override { m_reserved = v; }

private:
    // Returns a reference to a CRefPtr and not a copy. Calls through it act on the family's own
    // set, and assigning to it would replace that set, so keep assignments out of code that only
    // reads.
    CRefPtr<CIdSet>& SetFor(int mark);

    // Every scan id that is added, removed or marked has to leave these three sets consistent,
    // since counting and listing take a mark that chooses between them.
    CRefPtr<CIdSet> m_scans;
    CRefPtr<CIdSet> m_attachedScans;
    CRefPtr<CIdSet> m_detachedScans;
    CText m_guid;
    unsigned m_id = 0;
    bool m_attached = false;
    // Like a scan's kind, the type starts at 1 and not 0.
    int m_type = 1;
    CRefPtr<IPositionRecord> m_position;
    CText m_thumbnail;
    int m_reserved = 0;
};

// The root of the record tree: it gives out scans, families and views, each with its own id range.
// Scans and families can be found by id, GUID or marked position, views by id or position only.
class IModelRecord : public virtual IRefCounted {
public:
    // Needs a modifiable CRefPtr<IScanRecord>, so a caller holding a CRefPtr<CScanRecord> must
    // first make one of the interface type. AddFamily and AddView have the same requirement for
    // their types.
    virtual void AddScan(CRefPtr<IScanRecord>& scan) = 0;
    virtual void MarkScan(unsigned id, int mark) = 0;
    virtual void RemoveScan(unsigned id) = 0;
    virtual int GetScanCount(int mark) = 0;
    // Position counts within the scans selected by mark, so the same position can mean a different
    // scan under another mark. Use GetScanWithID for a lookup that does not depend on position.
    virtual CRefPtr<IScanRecord> GetScanAtIndex(int position, int mark) = 0;
    virtual CRefPtr<IScanRecord> GetScanWithID(unsigned id) = 0;
    virtual CRefPtr<IScanRecord> GetScanWithGUID(const wchar_t* guid) = 0;
    virtual void AddFamily(CRefPtr<IFamilyRecord>& family) = 0;
    virtual void MarkFamily(unsigned id, int mark) = 0;
    virtual void RemoveFamily(unsigned id) = 0;
    virtual int GetFamilyCount(int mark) = 0;
    virtual CRefPtr<IFamilyRecord> GetFamilyAtIndex(int position, int mark) = 0;
    virtual CRefPtr<IFamilyRecord> GetFamilyWithID(unsigned id) = 0;
    virtual CRefPtr<IFamilyRecord> GetFamilyWithGUID(const wchar_t* guid) = 0;
    // Returns an int, while RemoveView and GetViewWithID take unsigned ids. Check for a negative
    // result before passing it on, because the conversion would turn -1 into 4294967295.
    virtual int AddView(CRefPtr<IViewRecord>& view) = 0;
    virtual void RemoveView(unsigned id) = 0;
    virtual int GetViewCount() = 0;
    virtual CRefPtr<IViewRecord> GetViewAtIndex(int position) = 0;
    virtual CRefPtr<IViewRecord> GetViewWithID(unsigned id) = 0;
    virtual int GetReservedValue() = 0;
    virtual const wchar_t* GetName() = 0;
    virtual const wchar_t* GetReservedText1() = 0;
    virtual const wchar_t* GetReservedText2() = 0;
    virtual const wchar_t* GetReservedText3() = 0;
    virtual const wchar_t* GetGUID() = 0;
    virtual int GetPointCount() = 0;
    virtual int GetTriangleCount() = 0;
    virtual float GetAverageAlignmentError() = 0;
    virtual float GetMaxAlignmentError() = 0;
    virtual void SetReservedValue(int v) = 0;
    virtual void SetName(const wchar_t* v) = 0;
    virtual void SetGUID(const wchar_t* v) = 0;
    virtual void SetReservedText1(const wchar_t* v) = 0;
    virtual void SetReservedText2(const wchar_t* v) = 0;
    virtual void SetReservedText3(const wchar_t* v) = 0;
    virtual void SetPointCount(int v) = 0;
    virtual void SetTriangleCount(int v) = 0;
    virtual void SetAverageAlignmentError(float v) = 0;
    virtual void SetMaxAlignmentError(float v) = 0;
};

// Keeps several indexes over the same records, so adding, removing or marking must update all the
// ones concerned. A record left in one index but not another would be found by one lookup and
// missed by the next.
class CModelRecord : public CRefCounted, public IModelRecord {
public:
    CModelRecord();
    void AddScan(CRefPtr<IScanRecord>& scan) override;
    void MarkScan(unsigned id, int mark) override;
    void RemoveScan(unsigned id) override;
    int GetScanCount(int mark) override;
    CRefPtr<IScanRecord> GetScanAtIndex(int position, int mark) override;
    CRefPtr<IScanRecord> GetScanWithID(unsigned id) override;
    CRefPtr<IScanRecord> GetScanWithGUID(const wchar_t* guid) override;
    void AddFamily(CRefPtr<IFamilyRecord>& family) override;
    void MarkFamily(unsigned id, int mark) override;
    void RemoveFamily(unsigned id) override;
    int GetFamilyCount(int mark) override;
    CRefPtr<IFamilyRecord> GetFamilyAtIndex(int position, int mark) override;
    CRefPtr<IFamilyRecord> GetFamilyWithID(unsigned id) override;
    CRefPtr<IFamilyRecord> GetFamilyWithGUID(const wchar_t* guid) override;
    int AddView(CRefPtr<IViewRecord>& view) override;
    void RemoveView(unsigned id) override;
    int GetViewCount() override;
    CRefPtr<IViewRecord> GetViewAtIndex(int position) override;
    CRefPtr<IViewRecord> GetViewWithID(unsigned id) override;
    int GetReservedValue() override { return m_reservedValue; }
    const wchar_t* GetName() override { return m_name.GetText(); }
    const wchar_t* GetReservedText1() override { return m_reservedText[0].GetText(); }
    const wchar_t* GetReservedText2() override { return m_reservedText[1].GetText(); }
    const wchar_t* GetReservedText3() override { return m_reservedText[2].GetText(); }
    const wchar_t* GetGUID() override { return m_guid.GetText(); }
    // Returns the stored number and does not add anything up from the scans. The triangle count
    // and both alignment errors work the same way.
    int GetPointCount() override { return m_pointCount; }
    int GetTriangleCount() override { return m_triangleCount; }
    float GetAverageAlignmentError() override { return m_averageError; }
    float GetMaxAlignmentError() override { return m_maxError; }
    void SetReservedValue(int v) override { m_reservedValue = v; }
    void SetName(const wchar_t* v) override { m_name.SetText(v); }
    void SetGUID(const wchar_t* v) override { m_guid.SetText(v); }
    void SetReservedText1(const wchar_t* v) override { m_reservedText[0].SetText(v); }
    void SetReservedText2(const wchar_t* v) override { m_reservedText[1].SetText(v); }
    void SetReservedText3(const wchar_t* v) override { m_reservedText[2].SetText(v); }
    void SetPointCount(int v) override { m_pointCount = v; }
    void SetTriangleCount(int v) override { m_triangleCount = v; }
    void SetAverageAlignmentError(float v) override { m_averageError = v; }
    void SetMaxAlignmentError(float v) override { m_maxError = v; }

private:
    // Static, so a warning can be raised without touching the model's state. The line number is
    // passed in by the caller.
    static void Warn(const wchar_t* message, int line);
    // Fills the caller's CText, which can then supply the key for the GUID indexes.
    void NewGuid(CText& out);

    // Scans are held under both GUID and id. The keys are separate from the fields inside the
    // scan, which cannot notify the model, so calling SetGUID or SetID on a scan already added
    // does not move its entries.
    CRefPtr<CRefPtrStringIndex<IScanRecord>> m_pScansByGUID;
    CRefPtr<CRefPtrUIntIndex<IScanRecord>> m_pScansByID;
    CRefPtr<CRefPtrStringIndex<IFamilyRecord>> m_pFamiliesByGUID;
    CRefPtr<CRefPtrUIntIndex<IFamilyRecord>> m_pFamiliesByID;
    // The attached and detached sets store ids, not references. The records themselves are kept by
    // the indexes above, so an id left here after its record is removed would lead nowhere.
    CRefPtr<CIdSet> m_pAttachedScans;
    CRefPtr<CIdSet> m_pDetachedScans;
    CRefPtr<CIdSet> m_pAttachedFamilies;
    CRefPtr<CIdSet> m_pDetachedFamilies;
    // Views have no GUID and no attached state, so this one index is enough for them.
    CRefPtr<CRefPtrUIntIndex<IViewRecord>> m_pViewsByID;
    CText m_guid;
    CText m_name;
    CText m_reservedText[3];
    int m_pointCount = 0;
    int m_triangleCount = 0;
    float m_averageError = 0;
    float m_maxError = 0;
    int m_reservedValue = 0;
    // Scans, families and views count separately from 1, so scan 1, family 1 and view 1 can exist
    // together. An id is meaningful only with its kind, and 0, the default id of a new record, is
    // not the first number issued.
    unsigned m_nextScanID = 1;
    unsigned m_nextFamilyID = 1;
    unsigned m_nextViewID = 1;
};
