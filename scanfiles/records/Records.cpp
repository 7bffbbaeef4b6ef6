/*
 * Keeps a scanned model in memory: scans grouped into families, with their pins and positions,
 * plus views and matrices. The model record is the hub: it indexes scans and families by both GUID
 * and ID, and views by ID, and numbers those that arrive with ID 0. AddScan leads into much of the
 * rest, as it finds or creates the family and then marks the scan. That mark (1 attached, 2
 * detached) is held in the scan, in the model's sets and in the family's sets, so change it
 * through CModelRecord::MarkScan, which updates them together.
 */
#include "records/Records.h"

#include <climits>

#include "shared/DrumlinSystem.h"
#include "shared/Platform.h"
#include "shared/WinFormat.h"

// ---------------------------------------------------------------------------
// Matrix record.

CMatrixRecord::CMatrixRecord()
{
    DRUMLIN_TRY
    m_transform.LoadIdentity();
    DRUMLIN_CATCH_LOG(CMatrixRecordError, L"Tried to construct in method CMatrixRecord()")
}

// Turns a 1-based strip number into the 0-based index that both strip methods pass as the row to
// GetElementPointer: strip 1 gives 0 and strip 4 gives 3. Anything outside 1 to 4 throws, so
// neither method can address an element beyond the 4 by 4 matrix.
int CMatrixRecord::GetSpecifiedStripColumn(int strip)
{
    DRUMLIN_TRY
    if (strip < 1 || strip > 4) {
        CError* e = new CMatrixRecordError(nullptr, nullptr);
        e->SetMessage(L"Invalid strip ID given.");
        throw e;
    }
    return strip - 1;
    DRUMLIN_CATCH(CMatrixRecordError, L"Tried to return the specified matrix strip in method CMatrixRecord::GetSpecifiedStripColumn()")
}

// Reads the four elements of one row, so strip 2 fills a to d from row 1, columns 0 to 3. A caller
// that wants only some of them may pass null for the others.
void CMatrixRecord::GetMatrixStrip(int strip, float* a, float* b, float* c, float* d)
{
    DRUMLIN_TRY
    int row = GetSpecifiedStripColumn(strip);
    float* out[4] = {a, b, c, d};
    for (int column = 0; column < 4; ++column)
        if (out[column])
            *out[column] = *m_transform.GetElementPointer(row, column);
    DRUMLIN_CATCH(CMatrixRecordError, L"Tried to get the matrix strip in method GetMatrixStrip()")
}

// Writes the whole row at once. There is no way to leave an element as it was, so to change one
// value read the strip first and pass the other three back.
void CMatrixRecord::SetMatrixStrip(int strip, float a, float b, float c, float d)
{
    DRUMLIN_TRY
    int row = GetSpecifiedStripColumn(strip);
    float in[4] = {a, b, c, d};
    for (int column = 0; column < 4; ++column)
        *m_transform.GetElementPointer(row, column) = in[column];
    DRUMLIN_CATCH(CMatrixRecordError, L"Tried to setup a matrix strip in method SetMatrixStrip()")
}

CRefPtr<IMatrixRecord> CMatrixRecord::CopyMatrix()
{
    DRUMLIN_TRY
    CMatrixRecord* copy = new CMatrixRecord();
    CRefPtr<IMatrixRecord> result(copy);
    // The new record starts as the identity from its constructor; this overwrites it with the
    // current values.
    copy->AbsorbMatrix(&m_transform);
    return result;
    DRUMLIN_CATCH(CMatrixRecordError, L"Tried to copy this matrix in method CMatrixRecord::CopyMatrix()")
}

void CMatrixRecord::AbsorbMatrix(ITransformMatrix<float>* other)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(other);
    m_transform.CopyFrom(other);
    DRUMLIN_CATCH(CMatrixRecordError, L"Tried to copy all data from one transform matrix to another in method CMatrixRecord::AbsorbMatrix()")
}

// ---------------------------------------------------------------------------
// Position record.

namespace {
// Joint points are numbered from 1 to MAX_JOINT_SIZE. Zero has to be refused here because the
// callers index with which - 1, and on an unsigned 0 that wraps round to a huge index.
void CheckJointPoint(unsigned which)
{
    if (which == 0 || which > MAX_JOINT_SIZE)
        throw static_cast<CError*>(
            new CError(nullptr, L"Assumption (( uiWhichPoint > 0 ) && ( uiWhichPoint <= MAX_JOINT_SIZE )) failed."));
}
}  // namespace

// All three output pointers are written without a null test, so the caller must supply each of
// them, unlike in GetMatrixStrip.
void CPositionRecord::GetJointPoint(unsigned which, float* x, float* y, float* z)
{
    DRUMLIN_TRY
    CheckJointPoint(which);
    *x = m_jointPoints[which - 1][0];
    *y = m_jointPoints[which - 1][1];
    *z = m_jointPoints[which - 1][2];
    DRUMLIN_CATCH(CPositionRecordError, L"Tried to return the specified joint point %din method GetJointPoint()", which)
}

void CPositionRecord::SetJointPoint(unsigned which, float x, float y, float z)
{
    DRUMLIN_TRY
    CheckJointPoint(which);
    m_jointPoints[which - 1][0] = x;
    m_jointPoints[which - 1][1] = y;
    m_jointPoints[which - 1][2] = z;
    DRUMLIN_CATCH(CPositionRecordError, L"Tried to set the specified joint point %d in method SetJointPoint()", which)
}

// ---------------------------------------------------------------------------
// Pins.

namespace {
const wchar_t* const kPinColors[] = {L"red", L"yellow", L"blue", L"green", L"magenta",
                                     L"cyan", L"purple", L"darkgreen", L"darkblue"};
}

// Codes run from 1 to 9 and index the table at code - 1, so 3 gives "blue". Zero, negative and
// larger codes give "unknown". The order of the table is therefore part of the meaning of a stored
// code: append new colors at the end and widen the limits here and in PinColorFromText.
void PinColorToText(int code, CText& out)
{
    out.SetText(code >= 1 && code <= 9 ? kPinColors[code - 1] : L"unknown");
}

// Reverse of PinColorToText, ignoring case: "Blue" gives 3. Null and names not in the table give
// 0, and so does "unknown", which means an out-of-range code such as 12 comes back as 0 after a
// round trip.
int PinColorFromText(const wchar_t* name)
{
    if (!name)
        return 0;
    for (int i = 0; i < 9; ++i)
        if (drumlin::CompareNoCase(name, kPinColors[i]) == 0)
            return i + 1;
    return 0;
}

CPinCollectionRecord::CPinCollectionRecord()
{
    DRUMLIN_TRY
    m_pPins.Assign(new CRefPtrIntIndex<IPinRecord>(), false);
    DRUMLIN_CATCH_LOG(CPinCollectionRecordError, L"Tried to init in method CPinCollectionRecord()")
}

// Stores the pin under its own ID, or under the next free number if its ID is 0, and returns the
// ID used. The pin passed in is changed: the ID, and a GUID if it had none, are written into it.
// The counter only moves up: with the next ID at 5, adding pin 9 moves it to 10, and adding pin 3
// after that leaves it at 10.
int CPinCollectionRecord::AddPin(CRefPtr<IPinRecord>& pin)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(pin.Get());
    int id = pin->GetID();
    if (id == 0)
        id = m_nextPinID;
    // The largest id leaves the next id as it is rather than overflowing.
    if (id != INT_MAX && id + 1 > m_nextPinID)
        m_nextPinID = id + 1;
    pin->SetID(id);
    // Only a missing GUID is filled in, so a pin that arrives with one keeps its identity.
    if (!pin->GetGUID()) {
        CRefPtr<IPlatformFactory> factory = LookupPlatformFactory();
        VALIDATE_POINTER_DRUMLIN(factory.Get());
        CText guid;
        factory->CreateGuid(guid, 1);
        pin->SetGUID(guid.GetText());
    }
    VALIDATE_POINTER_DRUMLIN(m_pPins.Get());
    m_pPins->Add(id, pin);
    return id;
    DRUMLIN_CATCH(CPinCollectionRecordError, L"Tried to add pin in method AddPin()")
}

// An ID that is not in the collection is ignored. CModelRecord::RemoveScan benefits from this when
// the matching pin on the other scan has already gone.
void CPinCollectionRecord::RemovePin(int id)
{
    DRUMLIN_TRY
    if (GetPin(id))
        m_pPins->Remove(id);
    DRUMLIN_CATCH(CPinCollectionRecordError, L"Tried to remove pin %d in method RemovePin()", id)
}

CRefPtr<IPinRecord> CPinCollectionRecord::GetPin(int id)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pPins.Get());
    return m_pPins->Get(id);
    DRUMLIN_CATCH(CPinCollectionRecordError, L"Tried to get pin %d in method GetPin()", id)
}

int CPinCollectionRecord::GetPinCount()
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pPins.Get());
    return m_pPins->GetCount();
    DRUMLIN_CATCH(CPinCollectionRecordError, L"Tried to get the # of pins in method GetPinCount()")
}

// Takes a position from 0 to GetPinCount() - 1, not a pin ID. The two differ as soon as IDs have
// gaps, so use GetPin when an ID is at hand.
CRefPtr<IPinRecord> CPinCollectionRecord::GetPinAtIndex(int position)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pPins.Get());
    return m_pPins->GetAtIndex(position);
    DRUMLIN_CATCH(CPinCollectionRecordError, L"Tried to get the pin at index %d in method GetPinAtIndex()", position)
}

// ---------------------------------------------------------------------------
// Scan record.

CScanRecord::CScanRecord()
{
    DRUMLIN_TRY
    m_pins.Assign(new CPinCollectionRecord(), false);
    m_position.Assign(new CPositionRecord(), false);
    m_texture.Assign(new CTextureRecord(), false);
    DRUMLIN_CATCH_LOG(CScanRecordError, L"Tried to init in method CScanRecord()")
}

// ---------------------------------------------------------------------------
// Family record.

CFamilyRecord::CFamilyRecord()
{
    DRUMLIN_TRY
    m_scans.Assign(new CIdSet(), false);
    m_attachedScans.Assign(new CIdSet(), false);
    m_detachedScans.Assign(new CIdSet(), false);
    m_position.Assign(new CPositionRecord(), false);
    DRUMLIN_CATCH_LOG(CFamilyRecordError, L"Tried to init in method CFamilyRecord()")
}

// Picks the set for a mark: 1 attached, 2 detached, and any other value, normally 0, the full set
// of scans.
CRefPtr<CIdSet>& CFamilyRecord::SetFor(int mark)
{
    if (mark == 1)
        return m_attachedScans;
    if (mark == 2)
        return m_detachedScans;
    return m_scans;
}

// Returns the number of scans after the addition, which CModelRecord::AddScan stores as the scan's
// order in the family. A new scan joining two others therefore gets 3.
int CFamilyRecord::AddScan(unsigned id)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_scans.Get());
    m_scans->Add(id, true);
    return m_scans->GetCount();
    DRUMLIN_CATCH(CFamilyRecordError, L"Tried to add a scan %d to this family in method CFamilyRecord::AddScan()", id)
}

// Moves the ID into one of the two marked sets and out of the other, so that it is never left in
// both. Marks other than 1 and 2 change nothing. The full set is not touched, so marking does not
// make a scan a member; AddScan does that.
void CFamilyRecord::MarkScan(unsigned id, int mark)
{
    DRUMLIN_TRY
    if (mark != 1 && mark != 2)
        return;
    CRefPtr<CIdSet>& into = mark == 1 ? m_attachedScans : m_detachedScans;
    CRefPtr<CIdSet>& from = mark == 1 ? m_detachedScans : m_attachedScans;
    VALIDATE_POINTER_DRUMLIN(into.Get());
    VALIDATE_POINTER_DRUMLIN(from.Get());
    into->Add(id, true);
    if (from->Contains(id))
        from->Remove(id);
    DRUMLIN_CATCH(CFamilyRecordError, L"Tried to mark a scan in method CFamilyRecord::MarkScan()")
}

// Clears the ID from the full set and both marked sets, skipping those that lack it. Leaving it in
// a marked set would make the counts by mark disagree with the full count.
void CFamilyRecord::RemoveScan(unsigned id)
{
    DRUMLIN_TRY
    for (CIdSet* set : {m_scans.Get(), m_detachedScans.Get(), m_attachedScans.Get()}) {
        VALIDATE_POINTER_DRUMLIN(set);
        if (set->Contains(id))
            set->Remove(id);
    }
    DRUMLIN_CATCH(CFamilyRecordError, L"Tried to remove a scan from the family in method CFamilyRecord::RemoveScan()")
}

int CFamilyRecord::GetScanCount(int mark)
{
    DRUMLIN_TRY
    CIdSet* set = SetFor(mark).Get();
    VALIDATE_POINTER_DRUMLIN(set);
    return set->GetCount();
    DRUMLIN_CATCH(CFamilyRecordError, L"Tried to get the # of scans in method GetScanCount()")
}

unsigned CFamilyRecord::GetScanAtIndex(int position, int mark)
{
    DRUMLIN_TRY
    CIdSet* set = SetFor(mark).Get();
    VALIDATE_POINTER_DRUMLIN(set);
    return set->KeyAt(position);
    DRUMLIN_CATCH(CFamilyRecordError, L"Tried to get the scan at index %d in method GetScanAtIndex()", position)
}

bool CFamilyRecord::IsScanInFamily(unsigned id)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_scans.Get());
    return m_scans->Contains(id);
    DRUMLIN_CATCH(CFamilyRecordError, L"Tried to see if a scan was inside the family in method IsScanInFamily()")
}

// ---------------------------------------------------------------------------
// Model record.

CModelRecord::CModelRecord()
{
    DRUMLIN_TRY
    m_pScansByGUID.Assign(new CRefPtrStringIndex<IScanRecord>(), false);
    m_pScansByID.Assign(new CRefPtrUIntIndex<IScanRecord>(), false);
    m_pFamiliesByGUID.Assign(new CRefPtrStringIndex<IFamilyRecord>(), false);
    m_pFamiliesByID.Assign(new CRefPtrUIntIndex<IFamilyRecord>(), false);
    m_pAttachedScans.Assign(new CIdSet(), false);
    m_pDetachedScans.Assign(new CIdSet(), false);
    m_pAttachedFamilies.Assign(new CIdSet(), false);
    m_pDetachedFamilies.Assign(new CIdSet(), false);
    m_pViewsByID.Assign(new CRefPtrUIntIndex<IViewRecord>(), false);
    DRUMLIN_CATCH_LOG(CModelRecordError, L"Tried to setup internal data structures in method CModelRecord()")
}

// Reports a broken assumption without throwing: the error object is local and the caller carries
// on, so each caller must repair the clash itself where one matters. The line is passed in because
// __LINE__ written here would name this method instead of the check.
void CModelRecord::Warn(const wchar_t* message, int line)
{
    CError warning(nullptr, message);
    warning.SetLine(line);
    warning.SetFile(DRUMLIN_SOURCE_FILE);
    warning.Warn(L"warning", L"Unknown");
}

// Has no catch block of its own, so a failure surfaces in the calling method's handler and is
// reported with that method's message.
void CModelRecord::NewGuid(CText& out)
{
    CRefPtr<IPlatformFactory> factory = LookupPlatformFactory();
    VALIDATE_POINTER_DRUMLIN(factory.Get());
    factory->CreateGuid(out, 1);
}

namespace {
// Gives the larger of next and id + 1: next 4 with id 7 gives 8, next 8 with id 2 stays 8. For the
// highest unsigned value id + 1 wraps to 0, which is never greater than next, so the counter is
// kept.
unsigned NextAfter(unsigned next, unsigned id) { return id + 1 > next ? id + 1 : next; }
}  // namespace

// Settles the scan's GUID and ID first, then indexes it, then places it in a family, and marks it
// last. Each stage uses what the one before it stored. The scan passed in is updated along the
// way, so callers should read its ID and GUID after the call rather than rely on the values they
// set.
void CModelRecord::AddScan(CRefPtr<IScanRecord>& scan)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(scan.Get());
    if (!scan->GetGUID()) {
        CText guid;
        NewGuid(guid);
        scan->SetGUID(guid.GetText());
    }
    if (scan->GetID() == 0)
        scan->SetID(m_nextScanID);
    unsigned id = scan->GetID();
    // Example: with scans 1, 2 and 5 held, the counter stands at 6. Another scan arriving as 5
    // causes a warning, is renumbered 6, and the counter moves on to 7.
    if (!m_pScansByID->Get(id).IsNull()) {
        Warn(L"Assumption (m_pScansByID->GetElement(uiScanID).IsNull()) failed.", __LINE__);
        // A taken id would leave two scans under one id in one index and one
        // in the other: the newcomer gets the next free id instead.
        while (!m_pScansByID->Get(m_nextScanID).IsNull())
            ++m_nextScanID;
        id = m_nextScanID;
        scan->SetID(id);
    }
    if (!m_pScansByGUID->Get(CText(scan->GetGUID())).IsNull()) {
        Warn(L"Assumption (m_pScansByGUID->GetElement(scan GUID).IsNull()) failed.", __LINE__);
        // Likewise a GUID that another scan holds: the newcomer gets a new one.
        CText guid;
        NewGuid(guid);
        scan->SetGUID(guid.GetText());
    }
    // Uses the final ID, after any renumbering, so that the counter ends up past the ID really
    // stored.
    m_nextScanID = NextAfter(m_nextScanID, id);
    m_pScansByGUID->Add(CText(scan->GetGUID()), scan);
    m_pScansByID->Add(id, scan);
    // A family GUID on the scan decides where it goes. Scans that share one end up in the same
    // family, whichever of them is added first.
    if (scan->GetFamilyGUID()) {
        CRefPtr<IFamilyRecord> family = m_pFamiliesByGUID->Get(CText(scan->GetFamilyGUID()));
        if (!family) {
            family.Assign(new CFamilyRecord(), false);
            // Set before AddFamily, which would otherwise generate a GUID that the next scan
            // naming this family could not find.
            family->SetGUID(scan->GetFamilyGUID());
            AddFamily(family);
        }
        // The family's ID is read only now because a family created just above gets it in
        // AddFamily.
        int order = family->AddScan(id);
        scan->SetFamilyID(family->GetID());
        scan->SetFamilyOrder(order);
    } else {
        CRefPtr<IFamilyRecord> family(new CFamilyRecord());
        int order = family->AddScan(id);
        // AddFamily supplies the new family's ID and GUID, so it has to run before these are
        // copied into the scan below.
        AddFamily(family);
        scan->SetFamilyGUID(family->GetGUID());
        scan->SetFamilyID(family->GetID());
        scan->SetFamilyOrder(order);
    }
    // Has to come last: MarkScan looks up the scan by ID and then its family by the family ID
    // stored in the scan, and a family ID of 0 throws.
    MarkScan(id, scan->IsAttached() ? 1 : 2);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to add a new scan in method AddScan()")
}

// Keeps the three holders of the mark in step: the scan's own flag, the model's sets and the sets
// of the scan's family. A mark other than 1 or 2 changes none of them, though the scan and its
// family must still exist. The family's own attached flag is left alone.
void CModelRecord::MarkScan(unsigned id, int mark)
{
    DRUMLIN_TRY
    CRefPtr<IScanRecord> scan = GetScanWithID(id);
    VALIDATE_POINTER_DRUMLIN(scan.Get());
    if (mark == 1 || mark == 2) {
        scan->SetAttached(mark == 1);
        CIdSet* into = mark == 1 ? m_pAttachedScans.Get() : m_pDetachedScans.Get();
        CIdSet* from = mark == 1 ? m_pDetachedScans.Get() : m_pAttachedScans.Get();
        into->Add(id, true);
        if (from->Contains(id))
            from->Remove(id);
    }
    CRefPtr<IFamilyRecord> family = GetFamilyWithID(scan->GetFamilyID());
    VALIDATE_POINTER_DRUMLIN(family.Get());
    family->MarkScan(id, mark);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to mark a scan in method CModelRecord::MarkScan()")
}

// Removes the scan and also the pins on other scans that were matched to its pins, so that no pin
// is left pointing at a scan that has gone. The family remains in the model even when this was its
// last scan.
void CModelRecord::RemoveScan(unsigned id)
{
    DRUMLIN_TRY
    CRefPtr<IScanRecord> scan = GetScanWithID(id);
    VALIDATE_POINTER_DRUMLIN(scan.Get());
    CRefPtr<IPinCollectionRecord> pins = scan->GetPins();
    VALIDATE_POINTER_DRUMLIN(pins.Get());
    for (int p = 0; p < pins->GetPinCount(); ++p) {
        CRefPtr<IPinRecord> pin = pins->GetPinAtIndex(p);
        VALIDATE_POINTER_DRUMLIN(pin.Get());
        // Both IDs must be set for a pin to count as matched; zero in either means there is no
        // partner to remove.
        if (pin->GetMatchScanID() != 0 && pin->GetMatchPinID() != 0) {
            CRefPtr<IScanRecord> other = GetScanWithID(static_cast<unsigned>(pin->GetMatchScanID()));
            VALIDATE_POINTER_DRUMLIN(other.Get());
            CRefPtr<IPinCollectionRecord> otherPins = other->GetPins();
            VALIDATE_POINTER_DRUMLIN(otherPins.Get());
            otherPins->RemovePin(pin->GetMatchPinID());
        }
    }
    CRefPtr<IFamilyRecord> family = GetFamilyWithID(scan->GetFamilyID());
    VALIDATE_POINTER_DRUMLIN(family.Get());
    family->RemoveScan(id);
    // The local scan pointer still holds the record after this, which the next line needs in order
    // to read its GUID.
    m_pScansByID->Remove(id);
    m_pScansByGUID->Remove(CText(scan->GetGUID()));
    if (m_pDetachedScans->Contains(id))
        m_pDetachedScans->Remove(id);
    if (m_pAttachedScans->Contains(id))
        m_pAttachedScans->Remove(id);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to remove a scan from the model record in method CModelRecord::RemoveScan()")
}

int CModelRecord::GetScanCount(int mark)
{
    DRUMLIN_TRY
    if (mark == 1)
        return m_pAttachedScans->GetCount();
    if (mark == 2)
        return m_pDetachedScans->GetCount();
    return m_pScansByGUID->GetCount();
    DRUMLIN_CATCH(CModelRecordError, L"Tried to return the # of scans in method GetScanCount()")
}

// The position counts within the collection chosen by mark, and the unmarked case walks the GUID
// index rather than IDs. A position obtained for one mark is therefore no use with another, and
// removing or re-marking scans during a walk changes the collection being walked.
CRefPtr<IScanRecord> CModelRecord::GetScanAtIndex(int position, int mark)
{
    DRUMLIN_TRY
    if (mark == 1)
        return GetScanWithID(m_pAttachedScans->KeyAt(position));
    if (mark == 2)
        return GetScanWithID(m_pDetachedScans->KeyAt(position));
    return m_pScansByGUID->GetAtIndex(position);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to get a scan at the given location %d in method GetScanAtIndex()", position)
}

// Zero stands for "no ID yet" in AddScan, so a lookup with it is treated as an error rather than
// as a scan not found.
CRefPtr<IScanRecord> CModelRecord::GetScanWithID(unsigned id)
{
    DRUMLIN_TRY
    if (id == 0)
        throw static_cast<CError*>(new CModelRecordError(nullptr, L"A zero scan ID was passed to the model record."));
    return m_pScansByID->Get(id);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to get the scan with ID %d in method GetScanWithID()", id)
}

CRefPtr<IScanRecord> CModelRecord::GetScanWithGUID(const wchar_t* guid)
{
    DRUMLIN_TRY
    return m_pScansByGUID->Get(CText(guid));
    DRUMLIN_CATCH(CModelRecordError, L"Tried to get the scan for guid \"%s\" in method GetScanWithGUID()", guid)
}

// Follows the same steps as AddScan: fill in the GUID and ID, resolve clashes, index, then mark.
// Only the family itself is registered; scan IDs already in it are not looked at.
void CModelRecord::AddFamily(CRefPtr<IFamilyRecord>& family)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(family.Get());
    if (!family->GetGUID()) {
        CText guid;
        NewGuid(guid);
        family->SetGUID(guid.GetText());
    }
    if (family->GetID() == 0)
        family->SetID(m_nextFamilyID);
    unsigned id = family->GetID();
    if (!m_pFamiliesByID->Get(id).IsNull()) {
        Warn(L"Assumption (m_pFamiliesByID->GetElement(uiFamilyID).IsNull()) failed.", __LINE__);
        while (!m_pFamiliesByID->Get(m_nextFamilyID).IsNull())
            ++m_nextFamilyID;
        id = m_nextFamilyID;
        family->SetID(id);
    }
    // The family already held keeps the GUID, and later scans that name it join that one, not the
    // newcomer.
    if (!m_pFamiliesByGUID->Get(CText(family->GetGUID())).IsNull()) {
        Warn(L"Assumption (m_pFamiliesByGUID->GetElement(family GUID).IsNull()) failed.", __LINE__);
        CText guid;
        NewGuid(guid);
        family->SetGUID(guid.GetText());
    }
    m_nextFamilyID = NextAfter(m_nextFamilyID, id);
    m_pFamiliesByGUID->Add(CText(family->GetGUID()), family);
    m_pFamiliesByID->Add(id, family);
    // Every family belongs in both indexes, so their counts should agree. A difference is only
    // reported and the family stays added.
    if (m_pFamiliesByGUID->GetCount() != m_pFamiliesByID->GetCount())
        Warn(L"Assumption (m_pFamiliesByGUID->GetElementCount() == m_pFamiliesByID->GetElementCount()) failed.", __LINE__);
    MarkFamily(id, family->IsAttached() ? 1 : 2);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to add a new family in method CModelRecord::AddFamily()")
}

// Sets the family's flag and moves its ID between the model's two family sets. The marks of the
// scans inside are not changed; they go through MarkScan.
void CModelRecord::MarkFamily(unsigned id, int mark)
{
    DRUMLIN_TRY
    CRefPtr<IFamilyRecord> family = GetFamilyWithID(id);
    VALIDATE_POINTER_DRUMLIN(family.Get());
    if (mark == 1 || mark == 2) {
        family->SetAttached(mark == 1);
        CIdSet* into = mark == 1 ? m_pAttachedFamilies.Get() : m_pDetachedFamilies.Get();
        CIdSet* from = mark == 1 ? m_pDetachedFamilies.Get() : m_pAttachedFamilies.Get();
        into->Add(id, true);
        if (from->Contains(id))
            from->Remove(id);
    }
    DRUMLIN_CATCH(CModelRecordError, L"Tried to mark a family in method CModelRecord::MarkFamily()")
}

// Removes the scans before the family, because RemoveScan looks the family up by ID and needs it
// still indexed.
void CModelRecord::RemoveFamily(unsigned id)
{
    DRUMLIN_TRY
    CRefPtr<IFamilyRecord> family = GetFamilyWithID(id);
    VALIDATE_POINTER_DRUMLIN(family.Get());
    // The count is taken once and position 0 is removed each time, since every RemoveScan shortens
    // the set. With scans 4, 7 and 9, three passes take 4, 7 and 9; stepping the position along
    // would take 4, then 9, and miss 7.
    int n = family->GetScanCount(0);
    for (int i = 0; i < n; ++i)
        RemoveScan(family->GetScanAtIndex(0, 0));
    m_pFamiliesByID->Remove(id);
    m_pFamiliesByGUID->Remove(CText(family->GetGUID()));
    if (m_pDetachedFamilies->Contains(id))
        m_pDetachedFamilies->Remove(id);
    if (m_pAttachedFamilies->Contains(id))
        m_pAttachedFamilies->Remove(id);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to remove the family and all scans inside in method CModelRecord::RemoveFamily()")
}

int CModelRecord::GetFamilyCount(int mark)
{
    DRUMLIN_TRY
    if (mark == 1)
        return m_pAttachedFamilies->GetCount();
    if (mark == 2)
        return m_pDetachedFamilies->GetCount();
    return m_pFamiliesByGUID->GetCount();
    DRUMLIN_CATCH(CModelRecordError, L"Tried to get the total # of families in method CModelRecord::GetFamilyCount()")
}

// As with scans, the position belongs to the collection that mark selects: the GUID index for the
// unmarked case, a set of IDs for 1 and 2.
CRefPtr<IFamilyRecord> CModelRecord::GetFamilyAtIndex(int position, int mark)
{
    DRUMLIN_TRY
    if (mark == 1)
        return GetFamilyWithID(m_pAttachedFamilies->KeyAt(position));
    if (mark == 2)
        return GetFamilyWithID(m_pDetachedFamilies->KeyAt(position));
    return m_pFamiliesByGUID->GetAtIndex(position);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to get the family at index %d in method CModelRecord::GetFamilyAtIndex()", position)
}

CRefPtr<IFamilyRecord> CModelRecord::GetFamilyWithID(unsigned id)
{
    DRUMLIN_TRY
    if (id == 0)
        throw static_cast<CError*>(new CModelRecordError(nullptr, L"A zero family ID was passed to the model record."));
    return m_pFamiliesByID->Get(id);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to get the family with ID %d in method CModelRecord::GetFamilyWithID()", id)
}

CRefPtr<IFamilyRecord> CModelRecord::GetFamilyWithGUID(const wchar_t* guid)
{
    DRUMLIN_TRY
    return m_pFamiliesByGUID->Get(CText(guid));
    DRUMLIN_CATCH(CModelRecordError, L"Tried to get the family with GUID %s in method CModelRecord::GetFamilyWithGUID()", guid)
}

// Views have neither GUIDs nor marks here, so only the ID needs settling: zero takes the next
// number, and a taken one is replaced after a warning. The return value is what the index's Add
// reports, so read the view's ID from the view itself.
int CModelRecord::AddView(CRefPtr<IViewRecord>& view)
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(view.Get());
    if (view->GetID() == 0)
        view->SetID(m_nextViewID);
    unsigned id = view->GetID();
    if (!m_pViewsByID->Get(id).IsNull()) {
        Warn(L"Assumption (m_pViewsByID->GetElement(uiViewID).IsNull()) failed.", __LINE__);
        while (!m_pViewsByID->Get(m_nextViewID).IsNull())
            ++m_nextViewID;
        id = m_nextViewID;
        view->SetID(id);
    }
    m_nextViewID = NextAfter(m_nextViewID, id);
    return m_pViewsByID->Add(id, view);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to add a new view to the model in method AddView()")
}

// Stricter than RemovePin: the view must exist, and an ID of 0 throws in GetViewWithID.
void CModelRecord::RemoveView(unsigned id)
{
    DRUMLIN_TRY
    CRefPtr<IViewRecord> view = GetViewWithID(id);
    VALIDATE_POINTER_DRUMLIN(view.Get());
    m_pViewsByID->Remove(id);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to remove view with ID %d in method RemoveView()", id)
}

int CModelRecord::GetViewCount()
{
    DRUMLIN_TRY
    return m_pViewsByID->GetCount();
    DRUMLIN_CATCH(CModelRecordError, L"Tried to get the total # of views from the model record in method GetViewCount()")
}

// Turns the position into an ID and goes through GetViewWithID, so the zero check there applies
// here too.
CRefPtr<IViewRecord> CModelRecord::GetViewAtIndex(int position)
{
    DRUMLIN_TRY
    return GetViewWithID(m_pViewsByID->KeyAt(position));
    DRUMLIN_CATCH(CModelRecordError, L"Tried to get the view at index %d in method GetViewAtIndex()", position)
}

CRefPtr<IViewRecord> CModelRecord::GetViewWithID(unsigned id)
{
    DRUMLIN_TRY
    if (id == 0)
        throw static_cast<CError*>(new CModelRecordError(nullptr, L"A zero view ID was passed to the model record."));
    return m_pViewsByID->Get(id);
    DRUMLIN_CATCH(CModelRecordError, L"Tried to get the view with ID %d in method GetViewWithID()", id)
}
