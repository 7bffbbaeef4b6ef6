/*
 * Builds a model record from the parser's XML events. ReadFile runs the parser with a
 * CModelXmlHandlerV1 and then collects the finished model. In the handler, m_state says which
 * element is open; StartElement pushes it and moves to the child's state, and EndElement pops it
 * again. Attributes and text carry no element name of their own, so they are assigned by m_state
 * alone. Coordinates take a longer way: text goes to the number parser, which calls back
 * HandleNumberGroup with separated items. Records under construction sit in members such as
 * m_pScan and m_pPin until their end tag adds them to their owner.
 */
#include "modelxml/ModelXmlReader.h"

#include <string>

#include "shared/DrumlinSystem.h"
#include "shared/Platform.h"
#include "shared/WinFormat.h"

namespace {
// Compares tags and attribute values without regard to case. A null first argument counts as no
// match; the second is not checked, and callers pass literals there.
bool Is(const wchar_t* a, const wchar_t* b) { return a && drumlin::CompareNoCase(a, b) == 0; }
}  // namespace

// Asks the file manager whether the path is archive-qualified and, if so, lets it split off the
// inner path. A failed split is raised as an error rather than returned as an empty text, so a
// caller never stores a half-resolved name.
void RemoveArchivePath(const wchar_t* path, IText& out)
{
    DRUMLIN_TRY
    CRefPtr<IPlatformFileManager> files = LookupFileManager();
    VALIDATE_POINTER_DRUMLIN(files.Get());
    if (!files->IsArchivePath(path)) {
        // The path is passed as an argument, not as the format, because a percent sign in a file
        // name would otherwise be taken as a directive. A null path becomes an empty text.
        out.Format(L"%s", path ? path : L"");
        return;
    }
    int type = 0;
    CText inner;
    if (!files->ExtractArchiveTypeAndPath(path, type, inner)) {
        CError* e = new CRemoveArchivePathError(nullptr, nullptr);
        e->SetMessage(L"Unable to extract archive informations from full path \"%s\"", path);
        throw e;
    }
    std::wstring p = inner.GetText() ? inner.GetText() : L"";
    // Works on a copy of the inner path, so scans/pan1.xml becomes scans\pan1.xml without touching
    // the text owned by inner.
    for (wchar_t& c : p)
        if (c == L'/')
            c = L'\\';
    out.Format(L"%s", p.c_str());
    DRUMLIN_CATCH(CRemoveArchivePathError, L"Attempted to remove archive path from input \"%s\"", path)
}

// Parses the whole file first and only then takes the model from the handler, because the handler
// creates it when it meets the Model element. The handler is local to the call, so no state
// carries over from one file to the next.
CRefPtr<IModelRecord> CModelXmlReader::ReadFile(const wchar_t* path)
{
    DRUMLIN_TRY
    CRefPtr<CModelXmlHandlerV1> handler(new CModelXmlHandlerV1());
    CRefPtr<CXmlParser> parser(new CXmlParser());
    VALIDATE_POINTER_DRUMLIN(handler.Get());
    VALIDATE_POINTER_DRUMLIN(parser.Get());
    parser->ParseFile(CRefPtr<IXmlHandler>(handler), path);
    CRefPtr<IModelRecord> model = handler->GetModelRecord();
    CRefPtr<IPlatformFileManager> files = LookupFileManager();
    VALIDATE_POINTER_DRUMLIN(files.Get());
    CText folder;
    files->ExtractFilePath(path, folder);
    // A document without a Model element is not a model.
    VALIDATE_POINTER_DRUMLIN(model.Get());
    // The record keeps the path it was read from and, in the second text, the folder part of that
    // path.
    model->SetReservedText1(path);
    model->SetReservedText2(folder.GetText());
    return model;
    DRUMLIN_CATCH(CModelXmlReaderError, L"Tried to read a model from file \"%s\" in method ReadFile()", path)
}

// Creates the number parser and the two stacks that StartElement and EndElement keep in step. The
// stacks start empty and m_state starts at eNone, where Model is the one tag that is recognised.
CModelXmlHandlerV1::CModelXmlHandlerV1()
{
    DRUMLIN_TRY
    m_pNumbers.Assign(new CNumberBlockParser(), false);
    m_pStates.Assign(new CGenericContainer<CGenericSTLVectorAdapter<EHandlerState>>(0), false);
    m_pNames.Assign(new CGenericContainer<CGenericSTLVectorAdapter<CText>>(0), false);
    DRUMLIN_CATCH_LOG(CModelXmlHandlerV1Error, L"Tried to init in method CModelXmlHandlerV1()")
}

// Creates the matrix for the Position being read and makes it the target of the following rows.
// With origin true it becomes the position's origin, otherwise its transform.
void CModelXmlHandlerV1::NewMatrix(bool origin)
{
    CRefPtr<IMatrixRecord> matrix(new CMatrixRecord());
    matrix->SetMatrixType(2);
    // Starting from identity matters for the short form of Origin, which holds three numbers only:
    // they fill strip 4 and strips 1 to 3 keep their identity values.
    matrix->GetTransformMatrix()->LoadIdentity();
    // HandleNumberGroup fills the matrix through this member after it has been given to the
    // position, so both must refer to the same object for the rows to arrive there.
    m_pMatrix = matrix;
    VALIDATE_POINTER_DRUMLIN(m_pPosition.Get());
    if (origin)
        m_pPosition->SetOrigin(matrix);
    else
        m_pPosition->SetTransform(matrix);
}

// Tells OnCharacters which states send their text to the number parser. A new coordinate element
// has to be added here, to the flushing cases in EndElement, to HandleNumberGroup, and to
// StartElement with a call of setup. eTransform is absent because its numbers stand in child
// elements.
bool CModelXmlHandlerV1::IsNumberState() const
{
    switch (m_state) {
    case eOrigin: case eXdir: case eYdir: case eZdir: case eTdir:
    case eJointPoint: case ePinPoint: case eAxis: case eTranslation:
        return true;
    default:
        return false;
    }
}

void CModelXmlHandlerV1::OnStartElement(const wchar_t* name)
{
    // A new element ends the text gathered so far, so the next characters replace m_text instead
    // of being appended to it.
    m_textContinues = false;
    DRUMLIN_TRY
    StartElement(name);
    DRUMLIN_CATCH_LOG(CModelXmlHandlerV1Error, L"Tried to respond to the start of element '%s' in method OnStartElement()", name)
}

// Chooses the next state from the current state and the tag together, which is why one tag can
// mean different things: Guid leads to eModelGuid, eFamilyGuid or eScanGuid depending on its
// parent. A tag that is not known in the current state leaves m_state as it is.
void CModelXmlHandlerV1::StartElement(const wchar_t* name)
{
    VALIDATE_POINTER_DRUMLIN(m_pStates.Get());
    VALIDATE_POINTER_DRUMLIN(m_pNames.Get());
    // State and name are pushed before the switch and for unknown tags too, so that each end tag
    // finds its own pair to pop. Pushing only recognised tags would shift the stacks at the first
    // unknown one.
    m_pStates->AddLast(m_state);
    m_pNames->AddLast(CText(name));
    // Prepares the number parser before the element's text arrives, with the 3 that matches the
    // three items HandleNumberGroup needs. The state changes last, so it stays as it was if the
    // parser is missing.
    auto setup = [this](EHandlerState next) {
        VALIDATE_POINTER_DRUMLIN(m_pNumbers.Get());
        m_pNumbers->SetupParser(3);
        m_state = next;
    };
    switch (m_state) {
    case eNone:
        if (Is(name, L"Model")) {
            m_pModel.Assign(new CModelRecord(), false);
            m_state = eModel;
        }
        break;
    case eModel:
        if (Is(name, L"Scan") || Is(name, L"Zipper")) {
            m_pScan.Assign(new CScanRecord(), false);
            // Kind 2 stands for Zipper and 1 for Scan; the writer turns 2 back into the Zipper
            // tag.
            m_pScan->SetKind(Is(name, L"Zipper") ? 2 : 1);
            m_state = eScan;
        } else if (Is(name, L"Family")) {
            m_pFamily.Assign(new CFamilyRecord(), false);
            m_pFamily->SetType(1);
            // The family is not in the model yet. It is added when its first Scan or Zipper
            // starts, and this flag keeps later scans from adding it again.
            m_familyAdded = false;
            m_state = eFamily;
        } else if (Is(name, L"Guid")) {
            m_state = eModelGuid;
        } else if (Is(name, L"Views")) {
            m_state = eViews;
        } else if (Is(name, L"ModelInfo")) {
            m_state = eModelInfo;
        }
        break;
    case eFamily:
        if (Is(name, L"Guid")) {
            // The GUID is taken only while the family is not yet in the model. A Guid that follows
            // the first scan leaves the state at eFamily, where text is ignored.
            if (!m_familyAdded)
                m_state = eFamilyGuid;
        } else if (Is(name, L"Scan") || Is(name, L"Zipper")) {
            VALIDATE_POINTER_DRUMLIN(m_pFamily.Get());
            VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
            if (!m_familyAdded) {
                m_familyAdded = true;
                // Added before the scan record is created, so the family is in the model ahead of
                // its scans, which are added at their own end tags.
                m_pModel->AddFamily(m_pFamily);
            }
            m_pScan.Assign(new CScanRecord(), false);
            // Copies the GUID as known at this moment, so the family's Guid element has to precede
            // its scans. A FamilyGuid element inside the scan can still replace it.
            m_pScan->SetFamilyGUID(m_pFamily->GetGUID());
            m_pScan->SetKind(Is(name, L"Zipper") ? 2 : 1);
            m_state = eScan;
        } else if (Is(name, L"Position")) {
            VALIDATE_POINTER_DRUMLIN(m_pFamily.Get());
            // m_pPosition serves families and scans alike and refers to whichever opened a
            // Position last. The states below ePosition therefore need not know the owner.
            m_pPosition = m_pFamily->GetPosition();
            VALIDATE_POINTER_DRUMLIN(m_pPosition.Get());
            m_state = ePosition;
        } else if (Is(name, L"Thumbnail")) {
            m_state = eFamilyThumbnail;
        }
        break;
    case eScan:
        if (Is(name, L"Guid")) m_state = eScanGuid;
        else if (Is(name, L"ScanFile")) m_state = eScanFile;
        else if (Is(name, L"ScannerGuid")) m_state = eScannerGuid;
        else if (Is(name, L"FamilyGuid")) m_state = eScanFamilyGuid;
        else if (Is(name, L"DatFile")) m_state = eDatFile;
        else if (Is(name, L"SettingsFile")) m_state = eSettingsFile;
        else if (Is(name, L"Thumbnail")) m_state = eScanThumbnail;
        else if (Is(name, L"Texture")) m_state = eTexture;
        else if (Is(name, L"Pins")) {
            // The collection is fetched from the current scan at each Pins element, so finished
            // pins go to that scan and not to the one before.
            VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
            m_pPins = m_pScan->GetPins();
            VALIDATE_POINTER_DRUMLIN(m_pPins.Get());
            m_state = ePins;
        } else if (Is(name, L"Position")) {
            VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
            m_pPosition = m_pScan->GetPosition();
            m_state = ePosition;
        }
        break;
    case eModelInfo:
        if (Is(name, L"Flags")) m_state = eFlags;
        else if (Is(name, L"Stats")) m_state = eStats;
        else if (Is(name, L"AlignmentError")) m_state = eAlignmentError;
        break;
    case ePosition:
        // Transform and Matrix are two tags for the same thing; both fill the position's
        // transform.
        if (Is(name, L"Transform") || Is(name, L"Matrix")) {
            NewMatrix(false);
            m_state = eTransform;
        } else if (Is(name, L"Origin")) {
            NewMatrix(true);
            // Origin may hold three numbers directly or rows as child elements. The number parser
            // is set up here for the direct form; a child row sets it up again for itself.
            setup(eOrigin);
        } else if (Is(name, L"Joint")) {
            // Points are numbered within their joint, so the count restarts with each Joint
            // element.
            m_jointPoints = 0;
            m_state = eJoint;
        }
        break;
    case eOrigin:
    case eTransform:
        // Rows are read the same way under Origin and Transform. The translation row may be tagged
        // Tdir or Origin, so an Origin inside an Origin is a row and not a new matrix.
        if (Is(name, L"Xdir")) setup(eXdir);
        else if (Is(name, L"Ydir")) setup(eYdir);
        else if (Is(name, L"Zdir")) setup(eZdir);
        else if (Is(name, L"Tdir") || Is(name, L"Origin")) setup(eTdir);
        break;
    case eJoint:
        if (Is(name, L"Point")) setup(eJointPoint);
        break;
    case ePins:
        if (Is(name, L"Pin")) {
            m_pPin.Assign(new CPinRecord(), false);
            VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
            // Uses the scan's ID as read so far. The id attribute stands on the scan's start tag
            // and so comes before any Pin child.
            m_pPin->SetScanID(static_cast<int>(m_pScan->GetID()));
            m_state = ePin;
        }
        break;
    case ePin:
        if (Is(name, L"Point")) setup(ePinPoint);
        else if (Is(name, L"Matches")) m_state = eMatches;
        break;
    case eViews:
        if (Is(name, L"View")) {
            m_pView.Assign(new CViewRecord(), false);
            m_state = eView;
        }
        break;
    case eView:
        if (Is(name, L"Thumbnail")) m_state = eViewThumbnail;
        else if (Is(name, L"Rotation")) m_state = eRotation;
        else if (Is(name, L"Translation")) setup(eTranslation);
        else if (Is(name, L"Zoom")) m_state = eZoom;
        break;
    case eRotation:
        if (Is(name, L"Degrees")) m_state = eDegrees;
        else if (Is(name, L"Axis")) setup(eAxis);
        break;
    default:
        break;
    }
}

void CModelXmlHandlerV1::OnEndElement(const wchar_t* name)
{
    // Text after this end tag belongs to the parent and must not be appended to the text of the
    // closed child.
    m_textContinues = false;
    DRUMLIN_TRY
    EndElement(name);
    DRUMLIN_CATCH_LOG(CModelXmlHandlerV1Error, L"Tried to respond to the end of element '%s' in method OnEndElement()", name)
}

// Finishes the current element while m_state still describes it, then returns to the parent's
// state. The order matters, since flushing numbers calls HandleNumberGroup, which looks at
// m_state.
void CModelXmlHandlerV1::EndElement(const wchar_t* name)
{
    switch (m_state) {
    case eFamily:
        // An unknown child leaves the state at eFamily, so its end tag arrives here as well. The
        // name check keeps such a tag from closing the family early; the Scan, Pin and View cases
        // check for the same reason.
        if (Is(name, L"Family")) {
            m_pFamily.Reset();
            m_familyAdded = false;
        }
        break;
    case eScan:
        if (Is(name, L"Scan") || Is(name, L"Zipper")) {
            VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
            VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
            // The scan goes to the model only now, when its ID, files, position and pins have been
            // read. The member is then cleared so that later events cannot change it.
            m_pModel->AddScan(m_pScan);
            m_pScan.Reset();
        }
        break;
    case eOrigin: case eXdir: case eYdir: case eZdir: case eTdir:
    case eJointPoint: case ePinPoint: case eAxis: case eTranslation:
        VALIDATE_POINTER_DRUMLIN(m_pNumbers.Get());
        // The last number has nothing after it to mark its end, so the parser is told to deliver
        // what it still holds. In \"1 2 3\" that is the group that ends with 3.
        m_pNumbers->FlushParser(this);
        break;
    case ePin:
        if (Is(name, L"Pin")) {
            VALIDATE_POINTER_DRUMLIN(m_pPins.Get());
            VALIDATE_POINTER_DRUMLIN(m_pPin.Get());
            m_pPins->AddPin(m_pPin);
            m_pPin.Reset();
        }
        break;
    case eView:
        if (Is(name, L"View")) {
            VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
            VALIDATE_POINTER_DRUMLIN(m_pView.Get());
            m_pModel->AddView(m_pView);
            m_pView.Reset();
        }
        break;
    default:
        break;
    }
    VALIDATE_POINTER_DRUMLIN(m_pStates.Get());
    VALIDATE_POINTER_DRUMLIN(m_pNames.Get());
    // Both stacks are popped together. Leaving Xdir inside Transform, for example, brings back
    // eTransform, ready for Ydir.
    m_state = m_pStates->Pop();
    CText expected = m_pNames->Pop();
    if (!expected.EqualsNoCase(name)) {
        CText notice;
        notice.Format(L"Encountered the end of element <\"%s\"> when looking for <\"%s\">.This means that the tag <\"%s\"> is likely missing.",
                      name, expected.GetText() ? expected.GetText() : L"", expected.GetText() ? expected.GetText() : L"");
        OnIgnorableWhitespace(notice.GetText(), 3);
        // When the end tag does not match the one that was opened, content is ignored from here
        // until a later end tag pops an outer state, or a Model tag starts a new model.
        m_state = eNone;
    }
}

void CModelXmlHandlerV1::OnAttribute(const wchar_t* name, const wchar_t* value)
{
    DRUMLIN_TRY
    Attribute(name, value);
    DRUMLIN_CATCH_LOG(CModelXmlHandlerV1Error, L"Tried to respond to attribute name \"%s\" in method OnAttribute()", name)
}

// Relies on StartElement having set the state for the tag that carries the attribute. Unknown
// attribute names are passed over, and the values already in the record stay.
void CModelXmlHandlerV1::Attribute(const wchar_t* name, const wchar_t* value)
{
    auto number = [value] { return drumlin::WideToInt(value); };
    auto decimal = [value] { return static_cast<float>(drumlin::WideToDouble(value)); };
    // Returns the text by value. Callers keep it in a local variable because the pointer from
    // GetText must stay valid while the setter runs.
    auto archiveFree = [value] {
        CText out;
        RemoveArchivePath(value, out);
        return out;
    };
    switch (m_state) {
    case eModel:
        if (Is(name, L"name")) {
            VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
            m_pModel->SetName(value);
        }
        break;
    case eFamily:
        VALIDATE_POINTER_DRUMLIN(m_pFamily.Get());
        // Any type other than merged is taken as 1, which the writer calls turntable. For attached
        // only true has an effect; other values leave the record as it was created.
        if (Is(name, L"id")) m_pFamily->SetID(static_cast<unsigned>(number()));
        else if (Is(name, L"type")) m_pFamily->SetType(Is(value, L"merged") ? 2 : 1);
        else if (Is(name, L"attached") && Is(value, L"true")) m_pFamily->SetAttached(true);
        break;
    case eScan:
        VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
        if (Is(name, L"id")) m_pScan->SetID(static_cast<unsigned>(number()));
        else if (Is(name, L"attached") && Is(value, L"true")) m_pScan->SetAttached(true);
        break;
    case eScanFile:
        VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
        if (Is(name, L"filename")) {
            CText path = archiveFree();
            m_pScan->SetFileName(path.GetText());
        } else if (Is(name, L"type")) {
            // Unknown types become 0. The writer puts a question mark for such a type, and that
            // reads back as 0 again.
            m_pScan->SetFileType(Is(value, L"xml") ? 1 : Is(value, L"obj") ? 2 : Is(value, L"bin") ? 3 : 0);
        }
        break;
    case eDatFile:
        VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
        if (Is(name, L"filename")) m_pScan->SetDatFileName(value);
        break;
    case eSettingsFile:
        VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
        if (Is(name, L"filename")) m_pScan->SetSettingsFileName(value);
        break;
    case eFamilyThumbnail:
        VALIDATE_POINTER_DRUMLIN(m_pFamily.Get());
        if (Is(name, L"filename")) {
            CText path = archiveFree();
            m_pFamily->SetThumbnail(path.GetText());
        }
        break;
    case eScanThumbnail:
        VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
        if (Is(name, L"filename")) {
            CText path = archiveFree();
            m_pScan->SetThumbnail(path.GetText());
        }
        break;
    case eTexture:
        if (Is(name, L"filename")) {
            VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
            CRefPtr<ITextureRecord> texture = m_pScan->GetTexture();
            VALIDATE_POINTER_DRUMLIN(texture.Get());
            texture->SetFileName(value);
        }
        break;
    case eFlags:
        if (Is(name, L"aligned"))
            (void)Is(value, L"true");  // read and not kept
        break;
    case eStats:
        VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
        if (Is(name, L"points")) m_pModel->SetPointCount(number());
        else if (Is(name, L"triangles")) m_pModel->SetTriangleCount(number());
        break;
    case eAlignmentError:
        VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
        if (Is(name, L"average")) m_pModel->SetAverageAlignmentError(decimal());
        else if (Is(name, L"max")) m_pModel->SetMaxAlignmentError(decimal());
        break;
    case ePosition:
        VALIDATE_POINTER_DRUMLIN(m_pPosition.Get());
        if (Is(name, L"alignment")) {
            // One alignment value sets all three properties that autofit, tuned and locked set
            // singly: preview and final act like autofit redo, and user like tuned fine plus
            // locked. If a tag has both styles, the attribute delivered later wins.
            if (Is(value, L"preview") || Is(value, L"final")) {
                m_pPosition->SetAutofitState(2);
                m_pPosition->SetTunedState(0);
                m_pPosition->SetLocked(false);
            } else if (Is(value, L"user")) {
                m_pPosition->SetAutofitState(0);
                m_pPosition->SetTunedState(2);
                m_pPosition->SetLocked(true);
            } else {
                m_pPosition->SetAutofitState(0);
                m_pPosition->SetTunedState(0);
                m_pPosition->SetLocked(false);
            }
        } else if (Is(name, L"autofit")) {
            m_pPosition->SetAutofitState(Is(value, L"done") ? 1 : Is(value, L"redo") ? 2 : 0);
        } else if (Is(name, L"tuned")) {
            m_pPosition->SetTunedState(Is(value, L"coarse") ? 1 : Is(value, L"fine") ? 2 : 0);
        } else if (Is(name, L"locked")) {
            m_pPosition->SetLocked(Is(value, L"true"));
        } else if (Is(name, L"precision")) {
            m_pPosition->SetPrecision(CText(value).ToDouble());
        }
        break;
    case eJoint:
        if (Is(name, L"type")) {
            VALIDATE_POINTER_DRUMLIN(m_pPosition.Get());
            // Another joint type leaves the position's joint type unchanged.
            if (Is(value, L"ballsocket")) m_pPosition->SetJointType(1);
            else if (Is(value, L"hinge")) m_pPosition->SetJointType(2);
        }
        break;
    case ePin:
        VALIDATE_POINTER_DRUMLIN(m_pPin.Get());
        if (Is(name, L"id")) m_pPin->SetID(number());
        else if (Is(name, L"color")) m_pPin->SetColor(PinColorFromText(value));
        else if (Is(name, L"slot")) m_pPin->SetSlot(number());
        else if (Is(name, L"alignment-order")) m_pPin->SetAlignmentOrder(number());
        break;
    case eMatches:
        VALIDATE_POINTER_DRUMLIN(m_pPin.Get());
        if (Is(name, L"pin")) m_pPin->SetMatchPinID(number());
        else if (Is(name, L"scan")) m_pPin->SetMatchScanID(number());
        break;
    case eView:
        VALIDATE_POINTER_DRUMLIN(m_pView.Get());
        if (Is(name, L"id")) m_pView->SetID(static_cast<unsigned>(number()));
        else if (Is(name, L"name")) m_pView->SetName(value);
        else if (Is(name, L"mode")) {
            // 0 marks an unknown mode name, in which case the view keeps the mode it already has.
            int mode = Is(value, L"textured") ? 1 : Is(value, L"solid") ? 2 : Is(value, L"mesh") ? 3 : Is(value, L"point") ? 4 : 0;
            if (mode)
                m_pView->SetMode(mode);
        }
        break;
    case eViewThumbnail:
        VALIDATE_POINTER_DRUMLIN(m_pView.Get());
        if (Is(name, L"filename")) {
            CText path = archiveFree();
            m_pView->SetThumbnail(path.GetText());
        }
        break;
    default:
        break;
    }
}

// Text values are stored anew at each event with all the text so far, so the last event leaves the
// whole value. A GUID delivered as AB and then CD is set first to AB and then to ABCD.
void CModelXmlHandlerV1::OnCharacters(const wchar_t* text, int length)
{
    DRUMLIN_TRY
    std::wstring s(text ? text : L"", text && length > 0 ? static_cast<size_t>(length) : 0);
    // A text cut into several events (around an entity such as &amp;, or at
    // the XML library's buffer size) is taken whole, not by its last piece.
    if (m_textContinues)
        m_text += s;
    else
        m_text = s;
    m_textContinues = true;
    const wchar_t* value = m_text.c_str();
    switch (m_state) {
    case eModelGuid:
        VALIDATE_POINTER_DRUMLIN(m_pModel.Get());
        m_pModel->SetGUID(value);
        break;
    case eFamilyGuid:
        VALIDATE_POINTER_DRUMLIN(m_pFamily.Get());
        m_pFamily->SetGUID(value);
        break;
    case eScanGuid:
        VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
        m_pScan->SetGUID(value);
        break;
    case eScanFamilyGuid:
        VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
        m_pScan->SetFamilyGUID(value);
        break;
    case eScannerGuid:
        VALIDATE_POINTER_DRUMLIN(m_pScan.Get());
        m_pScan->SetScannerGUID(value);
        break;
    case eDegrees:
        VALIDATE_POINTER_DRUMLIN(m_pView.Get());
        m_pView->SetRotationDegrees(CText(value).ToFloat());
        break;
    case eZoom:
        VALIDATE_POINTER_DRUMLIN(m_pView.Get());
        m_pView->SetZoom(CText(value).ToFloat());
        break;
    default:
        if (IsNumberState()) {
            VALIDATE_POINTER_DRUMLIN(m_pNumbers.Get());
            // Only the new piece is passed, unlike the text cases above. Passing m_text would give
            // the number parser the earlier digits a second time.
            m_pNumbers->ParseString(this, s.c_str(), static_cast<int>(s.size()), false);
        }
        break;
    }
    DRUMLIN_CATCH_LOG(CModelXmlHandlerV1Error, L"Tried to respond to a character block in method OnCharacters()")
}

// Called back by the number parser from ParseString or FlushParser, while m_state is still the
// element the numbers belong to. Groups with fewer than three items are dropped, so an incomplete
// triple changes nothing.
void CModelXmlHandlerV1::HandleNumberGroup(const wchar_t* const* items, unsigned count)
{
    DRUMLIN_TRY
    if (count < 3)
        return;
    float x = static_cast<float>(drumlin::WideToDouble(items[0]));
    float y = static_cast<float>(drumlin::WideToDouble(items[1]));
    float z = static_cast<float>(drumlin::WideToDouble(items[2]));
    switch (m_state) {
    // The strip number comes from the enum order: eYdir is 25 and eXdir 24, so 25 - 24 + 1 gives
    // strip 2. The three values must stay consecutive. Direction rows end in 0, the translation
    // row below in 1.
    case eXdir:
    case eYdir:
    case eZdir:
        if (m_pMatrix)
            m_pMatrix->SetMatrixStrip(m_state - eXdir + 1, x, y, z, 0.0f);
        break;
    case eTdir:
    case eOrigin:
        if (m_pMatrix)
            m_pMatrix->SetMatrixStrip(4, x, y, z, 1.0f);
        break;
    case eJointPoint:
        VALIDATE_POINTER_DRUMLIN(m_pPosition.Get());
        // Incremented before use, so the points of a joint are numbered from 1, as GetJointPoint
        // is called in the writer.
        ++m_jointPoints;
        m_pPosition->SetJointPoint(static_cast<unsigned>(m_jointPoints), x, y, z);
        break;
    case ePinPoint:
        if (m_pPin) {
            m_pPin->SetPointX(x);
            m_pPin->SetPointY(y);
            m_pPin->SetPointZ(z);
        }
        break;
    case eAxis:
        VALIDATE_POINTER_DRUMLIN(m_pView.Get());
        m_pView->SetRotationAxis(x, y, z);
        break;
    case eTranslation:
        VALIDATE_POINTER_DRUMLIN(m_pView.Get());
        m_pView->SetTranslation(x, y, z);
        break;
    default:
        break;
    }
    DRUMLIN_CATCH_LOG(CModelXmlHandlerV1Error, L"Tried to handle an incoming number group in method CModelXmlHandlerV1::HandleNumberGroup()")
}
