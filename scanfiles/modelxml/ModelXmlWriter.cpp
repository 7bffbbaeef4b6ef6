/*
 * Writes a model record as indented UTF-8 XML that CModelXmlReader can read back. WriteFile opens
 * the file, writes the XML declaration and hands over to WriteModelToFile, which walks down the
 * record: families, the scans in each, their positions and pins, then views and model info. Each
 * level passes a longer indent to the next, and all output goes through Put in document order, so
 * nothing can be corrected afterwards. Optional parts are left out when the record has no value
 * for them. Names, GUIDs and file names pass through EscapeXml on the way.
 */
#include "modelxml/ModelXmlWriter.h"

#include <cstdarg>

#include "shared/DrumlinSystem.h"
#include "shared/WinFormat.h"

// Replaces the characters that would end a text or a quoted attribute value. Each input character
// is looked at once, so the ampersands it inserts are not escaped again: a<b gives a&lt;b, while a
// text that already reads a&lt;b gives a&amp;lt;b. The apostrophe is left alone because attribute
// values are written in double quotes. A null text gives an empty one.
std::wstring EscapeXml(const wchar_t* text)
{
    std::wstring out;
    for (const wchar_t* p = text; p && *p; ++p) {
        switch (*p) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        // Line breaks and tabs as references, so that reading gives them back
        // instead of normalising them.
        case L'\r': out += L"&#13;"; break;
        case L'\n': out += L"&#10;"; break;
        case L'\t': out += L"&#9;"; break;
        default: out += *p; break;
        }
    }
    return out;
}

namespace {
// The escaped form of a text; kept alive for the formatting call.
struct Esc {
    explicit Esc(const wchar_t* t) : text(EscapeXml(t)) {}
    // The pointer is valid as long as the Esc object. A temporary in an argument list lives until
    // the whole call has ended, which covers the formatting; a pointer kept in a variable beyond
    // that statement would dangle.
    const wchar_t* c() const { return text.c_str(); }
    std::wstring text;
};
}  // namespace

// Formats printf style, and the compiler does not check the arguments against the format. Text
// arguments have to be wide, and record texts belong in the arguments, never in the format, where
// a percent sign would be read as a directive.
void CModelXmlWriter::Put(IPlatformFile* file, const wchar_t* format, ...)
{
    // Each piece is formatted as wide text, converted to UTF-8 and handed to
    // the file at once; the file's text mode turns each LF into CR LF.
    va_list args;
    va_start(args, format);
    std::wstring text = drumlin::FormatV(format, args);
    va_end(args);
    std::string bytes = drumlin::WideToUtf8(text);
    // Nothing is handed to the file when the formatted text is empty.
    if (!bytes.empty())
        file->WriteBytes(bytes.data(), static_cast<unsigned>(bytes.size()), true, false);
}

// Errors from the methods below come through here, where the path is added to the message. Each of
// those methods has its own catch, so a failure also names the part being written.
void CModelXmlWriter::WriteFile(const wchar_t* path, CRefPtr<IModelRecord> record)
{
    DRUMLIN_TRY
    CRefPtr<IPlatformFileManager> files = LookupFileManager();
    VALIDATE_POINTER_DRUMLIN(files.Get());
    // Checked before the file is opened, so that a missing record does not leave an empty file
    // behind.
    VALIDATE_POINTER_DRUMLIN(record.Get());
    CRefPtr<IPlatformFile> file = files->OpenFile(path, eFileWriteNew, eFileTextSequential);
    VALIDATE_POINTER_DRUMLIN(file.Get());
    // The declaration has to be the first thing in the document, and its encoding has to agree
    // with the conversion in Put.
    Put(file.Get(), L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
    WriteModelToFile(file.Get(), record.Get());
    file->CloseFile();
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write a model record to file '%s' in method WriteFile()", path)
}

// Writes the root element and its sections in a fixed order. Scans are not listed here: they are
// written inside the families that refer to them.
void CModelXmlWriter::WriteModelToFile(IPlatformFile* file, IModelRecord* model)
{
    DRUMLIN_TRY
    Put(file, L"<%s %s=\"%s\" %s=\"%s\">\n", L"Model", L"name", Esc(model->GetName()).c(), L"syntax", L"Pre 2.3");
    // A null GUID leaves out the element together with its comment, so on reading the GUID is
    // simply never set.
    if (model->GetGUID()) {
        Put(file, L"\n\t<!-- This uniquely identifies the model for indexing purposes -->\n");
        Put(file, L"\t<%s>%s</%s>\n", L"Guid", Esc(model->GetGUID()).c(), L"Guid");
    }
    int families = model->GetFamilyCount(0);
    for (int i = 0; i < families; ++i) {
        CRefPtr<IFamilyRecord> family = model->GetFamilyAtIndex(i, 0);
        VALIDATE_POINTER_DRUMLIN(family.Get());
        WriteFamilyToFile(file, family.Get(), model, L"\t");
    }
    WriteViewsToFile(file, model);
    WriteModelInfoToFile(file, model);
    Put(file, L"</%s>\n", L"Model");
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write a model record to a file in method WriteModelToFile()")
}

// Writes the family's own data first and its scans last. The reader depends on this order, because
// it takes the family's Guid only before the first scan and copies it into each scan.
void CModelXmlWriter::WriteFamilyToFile(IPlatformFile* file, IFamilyRecord* family, IModelRecord* model,
                                        const std::wstring& indent)
{
    DRUMLIN_TRY
    const wchar_t* I = indent.c_str();
    std::wstring inner = indent + L"\t";
    Put(file, L"\n%s<!-- This represents a group of scans made around the turntable -->\n", I);
    // Type 2 is written as merged and anything else as turntable, which the reader turns into 1.
    Put(file, L"%s<%s %s=\"%d\" %s=\"%s\" %s=\"%s\">\n\n", I, L"Family", L"id", family->GetID(), L"type",
        family->GetType() == 2 ? L"merged" : L"turntable", L"attached", family->IsAttached() ? L"true" : L"false");
    if (family->GetGUID()) {
        Put(file, L"%s\t<!-- This GUID uniquely identifies the family -->\n", I);
        Put(file, L"%s\t<%s>%s</%s>\n", I, L"Guid", Esc(family->GetGUID()).c(), L"Guid");
    }
    CRefPtr<IPositionRecord> position = family->GetPosition();
    VALIDATE_POINTER_DRUMLIN(position.Get());
    // Position is written only if there is an origin, a transform or a joint. A position with
    // nothing but autofit, tuned, locked or precision values gets no element. WriteScanToFile
    // applies the same condition.
    if (position->GetOrigin() || position->GetTransform() || position->GetJointType() != 0) {
        Put(file, L"\n%s\t<!-- Info used to place this family relative to other families of scans -->\n", I);
        WritePositionToFile(file, position.Get(), inner);
    }
    if (family->GetThumbnail()) {
        Put(file, L"\n%s\t<!-- This thumbnail represents the family of scans in the alignment bar + file browser -->\n", I);
        Put(file, L"%s\t<%s %s=\"%s\"/>\n", I, L"Thumbnail", L"filename", Esc(family->GetThumbnail()).c());
    }
    int scans = family->GetScanCount(0);
    for (int i = 0; i < scans; ++i) {
        // The family holds scan IDs, not records; the model finds the record for each. An ID of 0
        // or one without a record stops the writing with an error instead of leaving the scan out
        // silently.
        unsigned id = family->GetScanAtIndex(i, 0);
        if (id == 0)
            throw static_cast<CError*>(new CError(nullptr, L"Assumption (uiScanID > 0) failed."));
        CRefPtr<IScanRecord> scan = model->GetScanWithID(id);
        VALIDATE_POINTER_DRUMLIN(scan.Get());
        WriteScanToFile(file, scan.Get(), inner);
    }
    Put(file, L"%s</%s>\n", I, L"Family");
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write the specified family to the file in method CModelXmlWriter::WriteFamilyToFile()")
}

// Writes the identification and files first, then position and pins. The ID has to be on the start
// tag, since the reader copies it into each pin as the pin begins.
void CModelXmlWriter::WriteScanToFile(IPlatformFile* file, IScanRecord* scan, const std::wstring& indent)
{
    DRUMLIN_TRY
    const wchar_t* I = indent.c_str();
    // Chosen once and used for both the start and the end tag, so the two cannot differ.
    const wchar_t* element = scan->GetKind() == 2 ? L"Zipper" : L"Scan";
    Put(file, L"\n%s<!-- This section provides info on a single pan -->\n", I);
    Put(file, L"%s<%s %s=\"%d\" %s=\"%s\">\n\n", I, element, L"id", scan->GetID(), L"attached",
        scan->IsAttached() ? L"true" : L"false");
    Put(file, L"%s\t<!-- Identify the scan, and specify its location -->\n", I);
    if (scan->GetGUID())
        Put(file, L"%s\t<%s>%s</%s>\n", I, L"Guid", Esc(scan->GetGUID()).c(), L"Guid");
    if (scan->GetFileName()) {
        int type = scan->GetFileType();
        // Types 1 to 3 have names; any other is written as a question mark, which the reader turns
        // into 0.
        const wchar_t* typeText = type == 1 ? L"xml" : type == 2 ? L"obj" : type == 3 ? L"bin" : L"?";
        Put(file, L"%s\t<%s %s=\"%s\" %s=\"%s\"/>\n", I, L"ScanFile", L"type", typeText, L"filename",
            Esc(scan->GetFileName()).c());
        Put(file, L"\n");
    }
    CRefPtr<ITextureRecord> texture = scan->GetTexture();
    VALIDATE_POINTER_DRUMLIN(texture.Get());
    if (texture->GetFileName()) {
        Put(file, L"%s\t<!-- References the texture file associated with the above scan file -->\n", I);
        Put(file, L"%s\t<%s %s=\"%s\"/>\n", I, L"Texture", L"filename", Esc(texture->GetFileName()).c());
        Put(file, L"\n");
    }
    if (scan->GetScannerGUID()) {
        Put(file, L"%s\t<!-- References the scanner that was used to capture the scan -->\n", I);
        Put(file, L"%s\t<%s>%s</%s>\n", I, L"ScannerGuid", Esc(scan->GetScannerGUID()).c(), L"ScannerGuid");
        Put(file, L"\n");
    }
    // One comment line introduces both elements, so it is written if either name is present, and
    // each element is then decided for itself.
    if (scan->GetDatFileName() || scan->GetSettingsFileName()) {
        Put(file, L"%s\t<!-- This points to the source data/settings, used to regenerate the points -->\n", I);
        if (scan->GetDatFileName())
            Put(file, L"%s\t<%s %s=\"%s\"/>\n", I, L"DatFile", L"filename", Esc(scan->GetDatFileName()).c());
        if (scan->GetSettingsFileName())
            Put(file, L"%s\t<%s %s=\"%s\"/>\n", I, L"SettingsFile", L"filename", Esc(scan->GetSettingsFileName()).c());
        Put(file, L"\n");
    }
    if (scan->GetThumbnail()) {
        Put(file, L"%s\t<!-- This thumbnail represents the scan in the alignment bar + file browser -->\n", I);
        Put(file, L"%s\t<%s %s=\"%s\"/>\n", I, L"Thumbnail", L"filename", Esc(scan->GetThumbnail()).c());
    }
    CRefPtr<IPositionRecord> position = scan->GetPosition();
    VALIDATE_POINTER_DRUMLIN(position.Get());
    if (position->GetOrigin() || position->GetTransform() || position->GetJointType() != 0) {
        Put(file, L"\n%s\t<!-- Scan positioning information -->\n", I);
        WritePositionToFile(file, position.Get(), indent + L"\t");
    }
    CRefPtr<IPinCollectionRecord> pins = scan->GetPins();
    VALIDATE_POINTER_DRUMLIN(pins.Get());
    // An empty collection gets no Pins element at all; WritePinsToFile itself would write an empty
    // pair of tags.
    if (pins->GetPinCount() > 0) {
        Put(file, L"\n%s\t<!-- Pins are used to align multiple scans -->\n", I);
        WritePinsToFile(file, pins.Get(), indent + L"\t");
    }
    Put(file, L"\n%s</%s>\n", I, element);
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write a scan record to a file in method WriteScanToFile()")
}

// The start tag is put together in three steps because precision is optional, and the joint comes
// before the matrices. The names for autofit and tuned are those the reader maps back to 1 and 2,
// with no standing for every other value.
void CModelXmlWriter::WritePositionToFile(IPlatformFile* file, IPositionRecord* position, const std::wstring& indent)
{
    DRUMLIN_TRY
    const wchar_t* I = indent.c_str();
    std::wstring inner = indent + L"\t";
    int autofit = position->GetAutofitState();
    int tuned = position->GetTunedState();
    Put(file, L"%s<%s %s=\"%s\" %s=\"%s\" %s=\"%s\"", I, L"Position", L"autofit",
        autofit == 1 ? L"done" : autofit == 2 ? L"redo" : L"no", L"tuned",
        tuned == 1 ? L"coarse" : tuned == 2 ? L"fine" : L"no", L"locked", position->IsLocked() ? L"true" : L"false");
    // Only a precision below 1000 is written, so 0.0025 appears as 0.002500 while 1000 or more
    // leaves the attribute out.
    if (position->GetPrecision() < 1000.0)
        Put(file, L" %s=\"%.06f\"", L"precision", position->GetPrecision());
    Put(file, L">\n");
    int joint = position->GetJointType();
    // A position can get here with another joint type, since callers only test for a value other
    // than 0. In that case no Joint element is written.
    if (joint == 1 || joint == 2) {
        Put(file, L"\n%s\t<!-- Joints allow the user to adjust an alignment between scans -->\n", I);
        Put(file, L"%s\t<%s %s=\"%s\">\n", I, L"Joint", L"type", joint == 1 ? L"ballsocket" : L"hinge");
        // The joint type doubles as the number of points: one for ballsocket (1), two for hinge
        // (2). The points go out in order because the reader numbers them by position, starting
        // from 1.
        for (unsigned n = 1; n <= static_cast<unsigned>(joint); ++n) {
            float x = 0, y = 0, z = 0;
            position->GetJointPoint(n, &x, &y, &z);
            Put(file, L"%s\t\t<%s> %.06f %.06f %.06f </%s>\n", I, L"Point", static_cast<double>(x),
                static_cast<double>(y), static_cast<double>(z), L"Point");
        }
        Put(file, L"%s\t</%s>\n", I, L"Joint");
    }
    CRefPtr<IMatrixRecord> origin = position->GetOrigin();
    CRefPtr<IMatrixRecord> transform = position->GetTransform();
    if (origin || transform) {
        Put(file, L"\n%s\t<!-- This info places the scan or family relative to others -->\n", I);
        if (origin) {
            float r[3][4];
            for (int s = 0; s < 3; ++s)
                origin->GetMatrixStrip(s + 1, &r[s][0], &r[s][1], &r[s][2], &r[s][3]);
            // Tests only the 3 by 3 rotation part; the fourth values and the translation in strip
            // 4 do not count. The comparison is exact, so an entry of 0.9999999 selects the long
            // form even though four decimals print it as 1.0000.
            bool identity = r[0][0] == 1 && r[0][1] == 0 && r[0][2] == 0 && r[1][0] == 0 && r[1][1] == 1 &&
                            r[1][2] == 0 && r[2][0] == 0 && r[2][1] == 0 && r[2][2] == 1;
            if (identity)
                WriteOriginMatrixToFile(file, origin.Get(), inner);
            else
                WriteMatrixToFile(file, origin.Get(), L"Origin", inner);
        }
        if (transform)
            WriteMatrixToFile(file, transform.Get(), L"Transform", inner);
    }
    Put(file, L"\n%s</%s>\n", I, L"Position");
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write a position record to file in method CModelXmlWriter::WritePositionToFile()")
}

// The short form of an origin without rotation: one element with the three translation values. It
// may be used only if strips 1 to 3 are identity, since the reader fills in exactly that for them.
void CModelXmlWriter::WriteOriginMatrixToFile(IPlatformFile* file, IMatrixRecord* matrix, const std::wstring& indent)
{
    DRUMLIN_TRY
    float a = 0, b = 0, c = 0, d = 0;
    matrix->GetMatrixStrip(4, &a, &b, &c, &d);
    // Matrix values keep four decimals, so 1.23456 is written as 1.2346; joint and pin points keep
    // six. The fourth value of the strip is not written, and the reader sets it to 1.
    Put(file, L"%s<%s> %.4f %.4f %.4f </%s>\n", indent.c_str(), L"Origin", static_cast<double>(a),
        static_cast<double>(b), static_cast<double>(c), L"Origin");
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write out the origin matrix in method CModelXmlWriter::WriteOriginMatrixToFile()")
}

// Writes the four strips as child elements under the given name, Origin or Transform, both of
// which the reader accepts with the same rows.
void CModelXmlWriter::WriteMatrixToFile(IPlatformFile* file, IMatrixRecord* matrix, const wchar_t* name,
                                        const std::wstring& indent)
{
    DRUMLIN_TRY
    const wchar_t* K = indent.c_str();
    // Indexed by strip number minus one, so strip 4 is written as Tdir. The reader finds each
    // strip by its tag, so these names have to match the ones it knows.
    static const wchar_t* const rows[] = {L"Xdir", L"Ydir", L"Zdir", L"Tdir"};
    Put(file, L"%s<%s>\n", K, name);
    for (int s = 1; s <= 4; ++s) {
        float a = 0, b = 0, c = 0, d = 0;
        matrix->GetMatrixStrip(s, &a, &b, &c, &d);
        // Only three of the four values are written. The reader puts 0 back as the fourth value of
        // the direction rows and 1 for Tdir, so a matrix with other values there would not come
        // back the same.
        Put(file, L"%s\t<%s> %.4f %.4f %.4f </%s>\n", K, rows[s - 1], static_cast<double>(a), static_cast<double>(b),
            static_cast<double>(c), rows[s - 1]);
    }
    Put(file, L"%s</%s>\n", K, name);
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write an alignment matrix in method CModelXmlWriter::WriteMatrixToFile()")
}

// Writes the pins in collection order, which is also the order in which the reader adds them
// again. A null pin ends the writing with an error.
void CModelXmlWriter::WritePinsToFile(IPlatformFile* file, IPinCollectionRecord* pins, const std::wstring& indent)
{
    DRUMLIN_TRY
    const wchar_t* I = indent.c_str();
    Put(file, L"%s<%s>\n", I, L"Pins");
    Put(file, L"%s\t<!--Specify pin location + mate on another scan -->\n", I);
    int count = pins->GetPinCount();
    for (int i = 0; i < count; ++i) {
        CRefPtr<IPinRecord> pin = pins->GetPinAtIndex(i);
        VALIDATE_POINTER_DRUMLIN(pin.Get());
        WritePinRecordToFile(file, pin.Get(), indent + L"\t");
    }
    Put(file, L"%s</%s>\n", I, L"Pins");
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write all the pins to the file in method CModelXmlWriter::WritePinsToFile()")
}

void CModelXmlWriter::WritePinRecordToFile(IPlatformFile* file, IPinRecord* pin, const std::wstring& indent)
{
    DRUMLIN_TRY
    const wchar_t* I = indent.c_str();
    // The color name is held in a local text, because the pointer given to Put has to stay valid
    // during the call.
    CText color;
    PinColorToText(pin->GetColor(), color);
    Put(file, L"%s<%s %s=\"%d\" %s=\"%s\" %s=\"%d\"", I, L"Pin", L"id", pin->GetID(), L"color", color.GetText(),
        L"slot", pin->GetSlot());
    // An order of 0 is left out, which is why the start tag is closed by a separate call.
    if (pin->GetAlignmentOrder() != 0)
        Put(file, L" %s=\"%d\"", L"alignment-order", pin->GetAlignmentOrder());
    Put(file, L">\n");
    Put(file, L"%s\t<%s> %.06f %.06f %.06f </%s>\n", I, L"Point", static_cast<double>(pin->GetPointX()),
        static_cast<double>(pin->GetPointY()), static_cast<double>(pin->GetPointZ()), L"Point");
    // Written for every pin, whatever the two IDs are. The pair names the matching pin by its scan
    // and by its own ID.
    Put(file, L"%s\t<%s %s=\"%d\" %s=\"%d\"/>\n", I, L"Matches", L"scan", pin->GetMatchScanID(), L"pin",
        pin->GetMatchPinID());
    Put(file, L"%s</%s>\n", I, L"Pin");
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write the given pin record to the file in method CModelXmlWriter::WritePinRecordToFile()")
}

void CModelXmlWriter::WriteViewsToFile(IPlatformFile* file, IModelRecord* model)
{
    DRUMLIN_TRY
    int count = model->GetViewCount();
    // Without views the whole section is omitted, including its comment.
    if (count == 0)
        return;
    Put(file, L"\n%s<!-- Specifies saved views of our model -->\n", L"\t");
    Put(file, L"%s<%s>\n", L"\t", L"Views");
    for (int i = 0; i < count; ++i) {
        CRefPtr<IViewRecord> view = model->GetViewAtIndex(i);
        VALIDATE_POINTER_DRUMLIN(view.Get());
        WriteViewRecordToFile(file, view.Get(), L"\t\t");
    }
    Put(file, L"%s</%s>\n", L"\t", L"Views");
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write all views to file in method CModelXmlWriter::WriteViewsToFile()")
}

// Writes the view's attributes, then the optional thumbnail, rotation, translation and zoom.
// Unlike the thumbnail, the numeric parts are written in every case.
void CModelXmlWriter::WriteViewRecordToFile(IPlatformFile* file, IViewRecord* view, const std::wstring& indent)
{
    DRUMLIN_TRY
    const wchar_t* I = indent.c_str();
    int mode = view->GetMode();
    // Modes 2 to 4 have their own names and every other value is written as textured, so a mode of
    // 0 is read back as 1.
    Put(file, L"%s<%s %s=\"%d\" %s=\"%s\" %s=\"%s\"", I, L"View", L"id", view->GetID(), L"name",
        Esc(view->GetName()).c(), L"mode", mode == 2 ? L"solid" : mode == 3 ? L"mesh" : mode == 4 ? L"point" : L"textured");
    Put(file, L">\n");
    if (view->GetThumbnail())
        Put(file, L"%s\t<%s %s=\"%s\"/>\n", I, L"Thumbnail", L"filename", Esc(view->GetThumbnail()).c());
    // Set to zero first, so that the output is defined even if a getter leaves a value alone.
    float degrees = 0, ax = 0, ay = 0, az = 0, tx = 0, ty = 0, tz = 0;
    view->GetRotation(&degrees, &ax, &ay, &az);
    view->GetTranslation(&tx, &ty, &tz);
    // Degrees and Axis have to stand inside Rotation, because the reader recognises them only in
    // that state.
    Put(file, L"%s\t<%s>\n", I, L"Rotation");
    Put(file, L"%s\t\t<%s>%.06f</%s>\n", I, L"Degrees", static_cast<double>(degrees), L"Degrees");
    Put(file, L"%s\t\t<%s> %.06f %.06f %.06f </%s>\n", I, L"Axis", static_cast<double>(ax), static_cast<double>(ay),
        static_cast<double>(az), L"Axis");
    Put(file, L"%s\t</%s>\n", I, L"Rotation");
    Put(file, L"%s\t<%s> %.06f %.06f %.06f </%s>\n", I, L"Translation", static_cast<double>(tx),
        static_cast<double>(ty), static_cast<double>(tz), L"Translation");
    Put(file, L"%s\t<%s>%.06f</%s>\n", I, L"Zoom", static_cast<double>(view->GetZoom()), L"Zoom");
    Put(file, L"%s</%s>\n", I, L"View");
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write a view record to file in method CModelXmlWriter::WriteViewRecordToFile()")
}

// Ends the document with a ModelInfo section in which the number of scans is the one value taken
// from the record. The reader has no state for Units and no case for the pans attribute, so
// neither affects the model when the file is read.
void CModelXmlWriter::WriteModelInfoToFile(IPlatformFile* file, IModelRecord* model)
{
    DRUMLIN_TRY
    Put(file, L"\n\t<!-- This contains additional info about the model -->\n");
    Put(file, L"\t<%s>\n", L"ModelInfo");
    Put(file, L"\t\t<%s/>\n", L"Flags");
    Put(file, L"\t\t<%s %s=\"%s\"/>\n", L"Units", L"all", L"inches");
    Put(file, L"\t\t<%s %s=\"%d\"/>\n", L"Stats", L"pans", model->GetScanCount(0));
    Put(file, L"\t\t<%s/>\n", L"AlignmentError");
    Put(file, L"\t</%s>\n\n", L"ModelInfo");
    DRUMLIN_CATCH(CModelXmlWriterError, L"Tried to write model info from a model record to a file in method WriteModelInfoToFile()")
}
