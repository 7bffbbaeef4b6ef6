/*
 * Keeps one add-in object for each registered Kestora document and finds it again by the
 * document's pointer. Registration creates the object, initialises it and puts it in the maps,
 * whose entries own references to both sides; unregistration gives those references back and
 * closes the message window once no part is left. The lookups return borrowed pointers, valid only
 * while the entry stands. The rest builds on the lookups or the application pointer: redrawing
 * views, converting points between model and view, choosing cursors and following the active part.
 */
#include "addin/DocRegistry.h"

#include "addin/AddinCom.h"
#include "addin/CKestoraDocument.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/TalvexMsgWnd.h"
#include "view/CDocView.h"

#include <platform/ui.h>

// Keys are compared by address, so a lookup needs the same IKestoraDoc pointer that was
// registered. A part stands in both maps and holds two references on the document and two on the
// object; the other kinds stand in this map alone.
std::map<IKestoraDoc*, CKestoraDocument*> g_AllDocuments;
std::map<IKestoraDoc*, CKestoraPart*> g_PartDocuments;

namespace {

// The maps own their references; they are not released at unload, when
// Kestora may be gone.
void Insert(IKestoraDoc* doc, CKestoraDocument* object)
{
    doc->AddRef();
    object->AddRef();
    g_AllDocuments[doc] = object;
    if (auto* part = dynamic_cast<CKestoraPart*>(object)) {
        doc->AddRef();
        part->AddRef();
        g_PartDocuments[doc] = part;
    }
}

} // namespace

// Makes no check for an existing entry, and Insert would overwrite one without releasing it.
// Callers must know that the document is not registered yet.
CKestoraPart* CreatePartDocument(CReveng* addin, IKestoraDoc* doc)
{
    long kind = 0;
    if (!doc || FAILED(doc->QueryKind(&kind)) || kind != kestora::kDocPart)
        return nullptr;
    CComPtr<CKestoraPart> part = NewComObject<CKestoraPart>();
    part->Init(addin, doc);
    Insert(doc, part);
    return part;  // the maps hold it
}

// Returns 1 only when a new entry was made. A null or known document, another kind, or one without
// the interface of its kind gives 0 and changes nothing.
int RegisterDocument(CReveng* addin, IKestoraDoc* doc)
{
    if (!doc || g_AllDocuments.count(doc))
        return 0;
    long kind = 0;
    doc->QueryKind(&kind);
    const IID* typed = kind == kestora::kDocPart       ? &IID_IKestoraPartDoc
                       : kind == kestora::kDocAssembly ? &IID_IKestoraAssemblyDoc
                       : kind == kestora::kDocDrawing  ? &IID_IKestoraDrawingDoc
                                                       : nullptr;
    if (!typed)
        return 0;
    CComPtr<IUnknown> check;
    if (FAILED(doc->QueryInterface(*typed, reinterpret_cast<void**>(&check))) || !check)
        return 0;
    CComPtr<CKestoraDocument> object;
    if (kind == kestora::kDocPart)
        object = NewComObject<CKestoraPart>();
    else if (kind == kestora::kDocAssembly)
        object = NewComObject<CKestoraAssembly>();
    else
        object = NewComObject<CKestoraDrawing>();
    // Init comes before Insert, so the maps never hand out an object that is not initialised.
    object->Init(addin, doc);
    Insert(doc, object);
    return 1;
}

bool FindPartDocument(IKestoraDoc* doc, CKestoraPart** part)
{
    CKestoraPart* found = nullptr;
    if (doc) {
        const auto it = g_PartDocuments.find(doc);
        if (it != g_PartDocuments.end())
            found = it->second;
    }
    // Written on failure too, so the caller's pointer becomes null when nothing is found.
    if (part)
        *part = found;
    return found != nullptr;
}

CKestoraPart* ActivePartObject()
{
    CComPtr<IKestoraDoc> doc;
    if (g_pKestoraApp)
        g_pKestoraApp->QueryActiveDocument(&doc);
    CKestoraPart* part = nullptr;
    FindPartDocument(doc, &part);
    return part;
}

CKestoraDocument* FindDocument(IKestoraDoc* doc)
{
    const auto it = doc ? g_AllDocuments.find(doc) : g_AllDocuments.end();
    return it == g_AllDocuments.end() ? nullptr : it->second;
}

bool FindDocView(IKestoraDoc* doc, IKestoraModelView* view, CDocView** docView)
{
    CKestoraPart* part = nullptr;
    CDocView* found = nullptr;
    if (FindPartDocument(doc, &part) && view)
        found = part->FindView(view);
    if (docView)
        *docView = found;
    return found != nullptr;
}

// Mirrors Insert: a part gives back two references on each side, other kinds one. A document that
// was never registered passes through without harm to the counts.
void UnregisterDocument(IKestoraDoc* doc)
{
    if (!doc)
        return;
    CComPtr<IKestoraDoc> alive(doc);  // while its entries go
    if (auto it = g_PartDocuments.find(doc); it != g_PartDocuments.end()) {
        CKestoraPart* part = it->second;
        // The entry is erased before the releases, so code run by a destructor no longer finds the
        // object.
        g_PartDocuments.erase(it);
        part->Release();
        doc->Release();
    }
    if (auto it = g_AllDocuments.find(doc); it != g_AllDocuments.end()) {
        CKestoraDocument* object = it->second;
        g_AllDocuments.erase(it);
        object->Release();
        doc->Release();
    }
    for (auto it = g_OnDemandDocuments.begin(); it != g_OnDemandDocuments.end(); ++it)
        if (*it == doc) {
            (*it)->Release();
            g_OnDemandDocuments.erase(it);
            // The erase invalidates the iterator, so the loop has to end here.
            break;
        }
    if (g_pFeatureCallbackDoc == doc)
        g_pFeatureCallbackDoc.Release();
    // Parts alone keep the message window open; remaining assemblies or drawings do not.
    if (g_PartDocuments.empty() && g_bMsgWndCreated)
        DestroyMsgWnd();
}

bool IsViewDrawingAllowed()
{
    if (!g_pKestoraApp)
        return true;
    // One switch among settings 1 to 11 that is on forbids drawing. A read that fails leaves the
    // value at 0 and counts as off.
    for (long setting : {5, 6, 7, 8, 3, 4, 9, 10, 11, 1, 2}) {
        VARIANT_BOOL value = 0;
        g_pKestoraApp->ReadSettingSwitch(setting, &value);
        if (value != 0)
            return false;
    }
    return true;
}

int RedrawDocumentViews(IKestoraDoc* doc)
{
    if (!doc)
        return 0;
    CKestoraDocument* object = FindDocument(doc);
    CComPtr<IKestoraModelView> view;
    if (FAILED(doc->QueryFirstView(&view)))
        return 0;
    while (view) {
        CDocView* controller = object ? object->FindView(view) : nullptr;
        if (controller && IsViewDrawingAllowed()) {
            // The state is saved in the controller before it is overwritten with 1. Views without
            // a controller are redrawn as they are.
            view->QueryDisplayState(&controller->m_nSavedDisplayState);
            view->SetDisplayState(1);
        }
        view->Redraw();
        CComPtr<IKestoraModelView> next;
        const HRESULT hr = view->QueryNextView(&next);
        // Released whatever the result, so a failed QueryNextView leaves the pointer empty and
        // ends the loop.
        view.Release();
        if (SUCCEEDED(hr))
            view = std::move(next);
    }
    return 0;
}

namespace {

CComVariant Triple(double x, double y, double z)
{
    CComVariant v;
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 3);
    double* data = nullptr;
    if (array && SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
        data[0] = x;
        data[1] = y;
        data[2] = z;
        SafeArrayUnaccessData(array);
    }
    v.vt = VT_ARRAY | VT_R8;
    // The variant takes the array over and destroys it when cleared.
    v.parray = array;
    return v;
}

// Copies up to `count` numbers of a VT_ARRAY|VT_R8 variant; false when fewer.
bool Numbers(const VARIANT& v, double* out, ULONG count)
{
    if (v.vt != (VT_ARRAY | VT_R8) || !v.parray || v.parray->rgsabound[0].cElements < count)
        return false;
    double* data = nullptr;
    if (FAILED(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data))))
        return false;
    for (ULONG i = 0; i < count; ++i)
        out[i] = data[i];
    SafeArrayUnaccessData(v.parray);
    return true;
}

// The view transform with its translation (numbers 10 to 12).
bool ViewTransform(IKestoraModelView* view, IKestoraMathTransform** transform, double t[3])
{
    if (!view || FAILED(view->QueryTransform(transform)) || !*transform)
        return false;
    CComVariant data;
    double numbers[16] = {};
    const bool ok = SUCCEEDED((*transform)->ReadArrayData(&data)) && Numbers(data, numbers, 16);
    t[0] = numbers[9];
    t[1] = numbers[10];
    t[2] = numbers[11];
    return ok;
}

// Applies the transform to the vector (x, y, z) in place.
void TurnVector(IKestoraApp* app, IKestoraMathTransform* transform, double& x, double& y, double& z)
{
    CComPtr<IKestoraGeometryFactory> factory;
    if (!app || FAILED(app->QueryGeometryFactory(&factory)) || !factory)
        return;
    CComPtr<IKestoraMathVector> vector;
    factory->NewVector(Triple(x, y, z), &vector);
    CComPtr<IKestoraMathVector> turned;
    if (vector)
        vector->ApplyTransform(transform, &turned);
    if (turned) {
        CComVariant out;
        double r[3];
        if (SUCCEEDED(turned->ReadCoordinates(&out)) && Numbers(out, r, 3)) {
            x = r[0];
            y = r[1];
            z = r[2];
        }
    }
}

} // namespace

// Turns first, then translates. With no rotation and a translation of (10, 0, 0), the point (1, 2,
// 3) becomes (11, 2, 3). Without a usable transform the point stays unchanged.
void ModelToViewPoint(IKestoraApp* app, IKestoraModelView* view, double& x, double& y, double& z)
{
    CComPtr<IKestoraMathTransform> transform;
    double t[3];
    if (ViewTransform(view, &transform, t)) {
        TurnVector(app, transform, x, y, z);
        x += t[0];
        y += t[1];
        z += t[2];
    }
}

void ViewToModelPoint(IKestoraApp* app, IKestoraModelView* view, double& x, double& y, double& z)
{
    CComPtr<IKestoraMathTransform> transform;
    double t[3];
    if (ViewTransform(view, &transform, t)) {
        CComPtr<IKestoraMathTransform> inverse;
        transform->Inverted(&inverse);
        if (inverse) {
            // Undoes ModelToViewPoint in reverse order: the translation goes first, then the
            // inverse turn. In that example (11, 2, 3) becomes (1, 2, 3) again. Subtracting after
            // the turn would give a wrong point in a rotated view.
            x -= t[0];
            y -= t[1];
            z -= t[2];
            TurnVector(app, inverse, x, y, z);
        }
    }
}

// A busy state wins over the type. Types are matched as whole values, not bit by bit: 0x70000
// gives 874, but 0x50000 matches no case and gives 0, for no cursor.
int EntityCursorId(int entityType, int busy)
{
    if (busy)
        return 103;
    switch (static_cast<unsigned>(entityType)) {
    case 16: return 152;
    case 32:
    case 0x10000000: return 153;
    case 64: return 108;
    case 4096: return 105;
    case 8193: return 696;
    case 8194: return 695;
    case 8195: return 694;
    case 8196: return 693;
    case 8197: return 894;
    case 8198: return 895;
    case 8200: return 897;
    case 8202: return 896;
    case 0x10000: return 873;
    case 0x40000: return 875;
    case 0x70000:
    case 0xF0000: return 874;
    case 0x80000: return 901;
    case 0x1000000: return 107;
    default: return 0;
    }
}

void SetEntityCursor(int entityType, int busy)
{
    const int id = EntityCursorId(entityType, busy);
    HCURSOR cursor = id && g_hResourceLib ? LoadCursorW(g_hResourceLib, MAKEINTRESOURCEW(id)) : nullptr;
    // SetCursor with null would hide the pointer, so an unknown type or a missing resource sets
    // the current cursor again.
    SetCursor(cursor ? cursor : GetCursor());
}

void FollowActivePartDocument(IKestoraApp* app)
{
    CComPtr<IKestoraDoc> doc;
    if (app)
        app->QueryActiveDocument(&doc);
    long kind = 0;
    if (doc)
        doc->QueryKind(&kind);
    // A document of another kind, or none at all, clears the global, so it does not keep the part
    // that was active before.
    if (doc && kind == kestora::kDocPart)
        g_pActivePartDoc = doc;
    else
        g_pActivePartDoc.Release();
}
