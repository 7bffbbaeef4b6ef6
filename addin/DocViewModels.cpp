/*
 * Builds the list of scan models to draw for one document object. A part yields its own model
 * without a placement. An assembly is walked component by component, finding or creating the part
 * object behind each one and attaching the component's transform. The entries point into the part
 * objects, so they are valid only while those objects live. Failures to read the assembly give an
 * empty list, not an error.
 */
#include "addin/DocViewModels.h"

#include "addin/CKestoraDocument.h"
#include "addin/DocRegistry.h"

#include <platform/atl.h>

#include <cmath>

namespace {

// The 16 numbers of a host transform; false when it gives fewer or NaN.
bool TransformNumbers(IKestoraMathTransform* transform, double out[16])
{
    CComVariant data;
    if (!transform || FAILED(transform->ReadArrayData(&data)) || !(data.vt & VT_ARRAY) || !data.parray)
        return false;
    double* values = nullptr;
    if (FAILED(SafeArrayAccessData(data.parray, reinterpret_cast<void**>(&values))))
        return false;
    // Too short an array still passes through the unaccess call below, which must match the access
    // call or the array stays locked.
    const bool enough = data.parray->rgsabound[0].cElements >= 16;
    for (int i = 0; enough && i < 16; ++i)
        out[i] = values[i];
    SafeArrayUnaccessData(data.parray);
    if (!enough)
        return false;
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(out[i]))
            return false;
    return true;
}

}  // namespace

std::vector<DocViewModel> DocViewModelsOf(CKestoraDocument* doc)
{
    std::vector<DocViewModel> models;
    if (!doc)
        return models;
    // A part is listed even when its model is empty; empty component parts are skipped further
    // down.
    if (auto* part = dynamic_cast<CKestoraPart*>(doc)) {
        DocViewModel m;
        m.pModel = &part->m_ScanModel;
        models.push_back(m);
        return models;
    }
    if (doc->m_nKind != 2 || !doc->m_pHostDoc)
        return models;
    CComQIPtr<IKestoraAssemblyDoc> assembly(doc->m_pHostDoc);
    CComVariant array;
    if (!assembly || FAILED(assembly->ListComponents(0, &array)) || !(array.vt & VT_ARRAY) || !array.parray)
        return models;
    // The interfaces are collected first, so the array is unlocked again before the loop calls
    // back into the host.
    std::vector<CComQIPtr<IKestoraComponent>> components;
    IUnknown** items = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&items)))) {
        for (ULONG i = 0; i < array.parray->rgsabound[0].cElements; ++i)
            components.emplace_back(items[i]);
        SafeArrayUnaccessData(array.parray);
    }
    for (const auto& component : components) {
        CComPtr<IKestoraDoc> model;
        if (!component || FAILED(component->QueryModelDocument(&model)) || !model)
            continue;
        CKestoraPart* part = nullptr;
        if (!FindPartDocument(model, &part)) {
            // A component part the add-in has not seen: read its scan model
            // when the document carries one.
            CComBSTR name(L"TalvexStream");
            CComPtr<IUnknown> stream;
            // Opened only to learn whether the stream exists; it is released and closed before
            // LoadModelFromStream runs.
            const bool stored = SUCCEEDED(model->OpenNamedStream(name, 0, &stream)) && stream;
            stream.Release();
            model->CloseNamedStream(name);
            if (!stored)
                continue;
            part = CreatePartDocument(doc->m_pAddin, model);
            if (!part)
                continue;
            part->LoadModelFromStream();
        }
        if (!part || part->m_ScanModel.m_Model.IsEmpty())
            continue;
        DocViewModel m;
        m.pModel = &part->m_ScanModel;
        CComPtr<IKestoraMathTransform> transform;
        double d[16];
        if (SUCCEEDED(component->QueryTransform(&transform)) && TransformNumbers(transform, d)) {
            // Three axis rows, then the translation as the last row: d[9], d[10] and d[11] land in
            // entries 12, 13 and 14.
            const double placement[16] = {d[0], d[1], d[2], 0, d[3], d[4], d[5], 0,
                                          d[6], d[7], d[8], 0, d[9], d[10], d[11], 1};
            m.bPlaced = true;
            for (int i = 0; i < 16; ++i)
                m.adPlacement[i] = placement[i];
        }
        models.push_back(m);
    }
    return models;
}
