/*
 * Turns a fitted curve network into a host feature. One sketch is made per curve, the sketches are
 * selected by name with one mark per family, and a net blend is inserted from that selection and
 * read back as a ReBSurface. FitHostSurfaceToNetwork drives these steps, and the earlier feature
 * is deleted only once the new one has passed its checks. The host's selection is shared state, so
 * the selecting and clearing done here run under guards on global flags, and the marks and curve
 * options must be set before the insert.
 */
#include "surface/uvHostSurface.h"

#include <kestora/kestora.h>

#include "features/FeatureGuards.h"
#include "features/TalvexServices.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReCurve.h"
#include "kernel/ReSurface.h"
#include "talvexres/ResourceIds.h"

namespace {

CComPtr<IKestoraDoc> ActiveDocument(IKestoraApp* app)
{
    CComPtr<IKestoraDoc> doc;
    if (app)
        app->QueryActiveDocument(&doc);
    return doc;
}

std::wstring NameOf(IKestoraFeature* feature)
{
    CComBSTR name;
    if (!feature || FAILED(feature->QueryName(&name)) || !name)
        return {};
    return std::wstring(name.m_str);
}

// The first face of a feature's geometry, and how many it has.
CComPtr<IKestoraFace> OnlyFace(IKestoraFeature* feature, long& count)
{
    // Callers must test both results: a feature with 3 faces still returns its first face, with a
    // count of 3. On a failure the face is null.
    count = 0;
    CComPtr<IKestoraFace> face;
    if (!feature || FAILED(feature->CountFaces(&count)) || count < 1)
        return face;
    CComVariant list;
    // The element is read below as an IUnknown pointer, so an array of another type must be turned
    // away first.
    if (FAILED(feature->ListFaces(&list)) || list.vt != (VT_ARRAY | VT_UNKNOWN) || !list.parray)
        return face;
    // A safe array need not start at 0, so its own lower bound gives the index of the first
    // element.
    LONG low = 0;
    SafeArrayGetLBound(list.parray, 1, &low);
    IUnknown* item = nullptr;
    if (SUCCEEDED(SafeArrayGetElement(list.parray, &low, &item)) && item) {
        // SafeArrayGetElement adds a reference to the item. The face takes its own reference here,
        // and the item's is then released.
        item->QueryInterface(IID_IKestoraFace, reinterpret_cast<void**>(&face));
        item->Release();
    }
    return face;
}

// Selects the sketches of one family with the mark; their count.
long SelectFamily(IKestoraDoc* doc, const std::vector<CComPtr<IKestoraFeature>>& sketches, long mark)
{
    CComPtr<IKestoraDocExtension> extension;
    doc->QueryExtension(&extension);
    if (!extension)
        return 0;
    long count = 0;
    CComVariant origin;
    {
        SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, 3);
        for (LONG i = 0; i < 3; ++i) {
            double zero = 0.0;
            SafeArrayPutElement(a, &i, &zero);
        }
        // From here the variant owns the array and frees it when it goes out of scope.
        origin.vt = VT_ARRAY | VT_R8;
        origin.parray = a;
    }
    for (const auto& s : sketches) {
        const std::wstring name = NameOf(s);
        if (name.empty())
            continue;
        VARIANT_BOOL ok = VARIANT_FALSE;
        CComBSTR bname(name.c_str()), type(L"SKETCH");
        // A sketch counts only when the call succeeds and ok is set, since the caller passes the
        // count on as the number of marked curves.
        if (SUCCEEDED(extension->SelectByName(bname, type, origin, VARIANT_TRUE, mark, nullptr, 0, &ok)) && ok)
            ++count;
    }
    return count;
}

}  // namespace

const UVHostCurveRef* UVHostCurveRefs::Get(const void* surface) const
{
    // The address is only a key and is never followed. The returned pointer stays valid until that
    // surface's entry is removed, and storing the surface again overwrites what it points to.
    const auto it = m_refs.find(surface);
    return it == m_refs.end() ? nullptr : &it->second;
}

bool DeleteHostFeature(IKestoraDoc* doc, IKestoraFeature* feature)
{
    if (!doc || !feature)
        return false;
    VARIANT_BOOL ok = VARIANT_FALSE;
    {
        GuardOff quiet(g_bHostSelectionSync);
        GuardOff quietEvents(g_bHostSelectionEvents);
        // DeleteSelection acts on whatever is selected, so a failed selection has to stop here or
        // other objects could be deleted.
        if (FAILED(feature->Select(VARIANT_FALSE, 0, &ok)) || !ok)
            return false;
        // The selection left ok true. Without this reset a failed deletion would read as a
        // success.
        ok = VARIANT_FALSE;
        doc->DeleteSelection(&ok);
    }
    return ok != VARIANT_FALSE;
}

void DeleteHostSketches(IKestoraDoc* doc, std::vector<CComPtr<IKestoraFeature>>& u,
                        std::vector<CComPtr<IKestoraFeature>>& v)
{
    for (auto* list : {&u, &v}) {
        // The result of each deletion is ignored, so one sketch that is already gone does not keep
        // the others from being deleted.
        for (auto& s : *list)
            DeleteHostFeature(doc, s);
        list->clear();
    }
}

bool CreateHostSketches(IKestoraApp* app, const SurfaceFitRecord& network, std::vector<CComPtr<IKestoraFeature>>& u,
                        std::vector<CComPtr<IKestoraFeature>>& v)
{
    // Starting from empty lists means that the rollback below deletes only sketches made by this
    // call.
    u.clear();
    v.clear();
    CComPtr<IKestoraDoc> doc = ActiveDocument(app);
    if (!doc)
        return false;
    for (const UVFamily f : {UVFamily::U, UVFamily::V}) {
        auto& list = f == UVFamily::U ? u : v;
        for (const CurveRef& r : network.Order(f)) {
            ReBCurve* c = network.Curve(f, r);
            CComPtr<IKestoraFeature> sketch;
            if (!c || !CreateHostSketchFromCurves(app, {c}, &sketch, 0) || !sketch) {
                // This sketch is not in a list yet, so DeleteHostSketches would miss it.
                if (sketch)
                    DeleteHostFeature(doc, sketch);
                DeleteHostSketches(doc, u, v);
                return false;
            }
            list.push_back(sketch);
        }
    }
    return !u.empty() && !v.empty();
}

std::array<double, 9> UVSurfaceMaterial(unsigned char r, unsigned char g, unsigned char b, unsigned char alpha)
{
    // The colour bytes scale to 0..1, so 51 becomes 0.2. The eighth value runs against alpha: 255
    // gives 0.0, 51 gives 0.8 and 0 gives 1.0.
    return {r / 255.0, g / 255.0, b / 255.0, 1.0, 1.0, 1.0, 0.3, 1.0 - alpha / 255.0, 0.0};
}

std::unique_ptr<ReBSurface> HostSurfaceOf(IKestoraFeature* feature)
{
    long faces = 0;
    CComPtr<IKestoraFace> face = OnlyFace(feature, faces);
    CComPtr<IKestoraSurface> hostSurface;
    if (faces != 1 || !face || FAILED(face->QueryFaceSurface(&hostSurface)) || !hostSurface)
        return nullptr;
    ReBSurface* read = nullptr;
    if (!BSurfaceFromHostSurface(hostSurface, read) || !read) {
        // The read may have failed after making an object. Deleting a null pointer does nothing,
        // so both cases end here.
        delete read;
        return nullptr;
    }
    return std::unique_ptr<ReBSurface>(read);
}

bool SetFeatureMaterial(IKestoraFeature* feature, const std::array<double, 9>& material)
{
    if (!feature)
        return false;
    CComVariant values;
    SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, 9);
    if (!a)
        return false;
    for (LONG i = 0; i < 9; ++i) {
        double d = material[static_cast<std::size_t>(i)];
        SafeArrayPutElement(a, &i, &d);
    }
    values.vt = VT_ARRAY | VT_R8;
    values.parray = a;
    CComVariant names;
    VARIANT_BOOL set = VARIANT_FALSE;
    return SUCCEEDED(feature->SetMaterialValues(values, 1, names, &set)) && set;
}

UVHostSurfaceResult FitHostSurfaceToNetwork(IKestoraApp* app, const SurfaceFitRecord& network, double tolerance,
                                            const UVHostCurveRef* previous, const std::array<double, 9>* material)
{
    UVHostSurfaceResult out;
    CComPtr<IKestoraDoc> doc = ActiveDocument(app);
    CComPtr<IKestoraFeatureTree> tree;
    if (doc)
        doc->QueryFeatureTree(&tree);
    if (!doc || !tree) {
        // This failure and the next set only sketchesFailed and leave the message empty. Later
        // ones go through fail, which fills it.
        out.sketchesFailed = true;
        return out;
    }
    auto& ref = out.ref;
    if (!CreateHostSketches(app, network, ref.uSketches, ref.vSketches)) {
        out.sketchesFailed = true;
        return out;
    }
    const std::wstring failed = Services().LoadText(kIdsUvSurfaceFailed);
    // Undoes this call: the feature goes first, then the sketches it was built on. The result is
    // moved out, so what fail gives back must be returned at once.
    const auto fail = [&](const std::wstring& why, IKestoraFeature* made) {
        if (made)
            DeleteHostFeature(doc, made);
        DeleteHostSketches(doc, ref.uSketches, ref.vSketches);
        ref.feature.Release();
        out.message = why.empty() ? failed : failed + L"\n" + why;
        return std::move(out);
    };

    Services().StartProgress(L"Fitting surface by projected UV curves...", 0, 100);
    long nu = 0, nv = 0;
    {
        GuardOff quietClear(g_bHostClearSelectionEvents);
        GuardOff quietSync(g_bHostSelectionSync);
        GuardOff quietEvents(g_bHostSelectionEvents);
        // The insert works from the selection, so anything selected earlier has to go before the
        // two families are marked.
        doc->ClearSelection(-1);
        nu = SelectFamily(doc, ref.uSketches, 2);
        nv = SelectFamily(doc, ref.vSketches, 1);
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    // U curves carry mark 2 and are addressed as direction 1 here, V curves carry mark 1 and
    // direction 0. Keep the pairs together when changing either.
    for (long k = 0; k < nu; ++k)
        tree->SetNetBlendCurveOption(1, k, 0, 0.0, 1.0, -1, &ok);
    tree->SetNetBlendDirectionOption(1, 32, 0, 0, 0, &ok);
    for (long k = 0; k < nv; ++k)
        tree->SetNetBlendCurveOption(0, k, 0, 0.0, 1.0, -1, &ok);
    tree->SetNetBlendDirectionOption(0, 32, 0, 0, 0, &ok);
    CComPtr<IKestoraFeature> made;
    CComBSTR reason;
    tree->EnableUpdate(VARIANT_FALSE);
    const HRESULT hr = tree->InsertNetBlend(2, nu, nv, 0, tolerance, 0, -1, -1, -1, 0, -1.0, -1.0, 0, -1, 0, 0, -1.0,
                                            0, 0.0, -1, &made, &reason);
    // Updates and progress are put back before the result is tested, so the failure returns below
    // need not do it.
    tree->EnableUpdate(VARIANT_TRUE);
    Services().EndProgress();
    {
        GuardOff quietClear(g_bHostClearSelectionEvents);
        GuardOff quietEvents(g_bHostSelectionEvents);
        doc->ClearSelection(-1);
    }
    // Success codes other than S_OK are refused too. A feature may exist even then, so it is
    // passed on for deletion.
    if (hr != S_OK)
        return fail(reason ? std::wstring(reason.m_str) : std::wstring(), made);
    if (!made)
        return fail({}, nullptr);
    CComBSTR kind;
    made->QueryKindName(&kind);
    if (!kind || std::wstring(kind.m_str) != L"NetBlend")
        return fail({}, made);
    long faces = 0;
    CComPtr<IKestoraFace> face = OnlyFace(made, faces);
    if (faces != 1 || !face)
        return fail(L"The surface made is not a single face.", made);
    CComPtr<IKestoraSurface> hostSurface;
    face->QueryFaceSurface(&hostSurface);
    ReBSurface* read = nullptr;
    if (!hostSurface || !BSurfaceFromHostSurface(hostSurface, read) || !read) {
        delete read;
        return fail({}, made);
    }
    out.surface.reset(read);

    // No check is left that can fail the fit, so the previous objects can now be given up.
    ref.feature = made;
    ref.featureName = NameOf(made);
    if (previous) {
        // A second fit replaces the earlier feature and its sketches and
        // keeps the earlier name.
        if (previous->feature)
            DeleteHostFeature(doc, previous->feature);
        // The previous reference is const and DeleteHostSketches empties its lists, so it works on
        // copies.
        auto oldU = previous->uSketches;
        auto oldV = previous->vSketches;
        DeleteHostSketches(doc, oldU, oldV);
        // The rename follows the deletion, when the old feature no longer holds the name. If it is
        // refused, the reference keeps the name the host gave.
        if (!previous->featureName.empty() && previous->featureName != ref.featureName) {
            CComBSTR name(previous->featureName.c_str());
            if (SUCCEEDED(made->SetName(name)))
                ref.featureName = previous->featureName;
        }
    }
    // A refused material does not fail the fit.
    if (material)
        SetFeatureMaterial(made, *material);
    out.ok = true;
    return out;
}
