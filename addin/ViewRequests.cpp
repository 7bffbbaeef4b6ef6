// The add-in's view request entry: what a driver of the host (the session
// runner, tests) may ask about the selection in the active document's views
// and which selection tool and pick filter they use.
#include "addin/CKestoraDocument.h"
#include "addin/ComBarrier.h"
#include "addin/DocRegistry.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/RePointCloud.h"
#include "view/CDocView.h"
#include "view/uiOpenGLSelection.h"

#include <platform/atl.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

std::wstring EntityName(CKestoraPart& part, ReEntity* entity)
{
    CComPtr<IKestoraFeature> feature;
    feature.Attach(part.m_FeatureManager.GetEntityFeature(entity));
    CComBSTR name;
    if (feature && SUCCEEDED(feature->QueryName(&name)) && name)
        return std::wstring(name);
    return entity->m_strName;
}

std::wstring DescribeSelection(CKestoraPart& part)
{
    std::wostringstream out;
    const ReModel& model = part.m_ScanModel.m_Model;
    for (int i = 0; i < model.GetNumOfEntities(); ++i)
        if (ReEntity* e = model.GetEntityAt(i); e && e->IsSelected())
            out << L"selected: " << EntityName(part, e) << L"\n";
    for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
        ReMesh* mesh = model.GetMesh(i);
        if (!mesh)
            continue;
        int faces = 0, points = 0;
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
            faces += mesh->GetFaceAt(f).IsSelected() && !mesh->GetFaceAt(f).IsDeleted() ? 1 : 0;
        for (int v = 0; v < mesh->GetNumOfVertices(); ++v)
            points += mesh->GetVertexAt(v).IsSelected() ? 1 : 0;
        out << EntityName(part, mesh) << L": " << faces << L" faces, " << points << L" points\n";
    }
    for (int i = 0; i < model.GetNumOfPointClouds(); ++i) {
        RePointCloud* cloud = model.GetPointCloud(i);
        if (!cloud)
            continue;
        int points = 0;
        for (int p = 0; p < cloud->GetNumOfPoints(); ++p)
            points += cloud->GetPointAt(p).IsSelected() && !cloud->GetPointAt(p).IsDeleted() ? 1 : 0;
        out << EntityName(part, cloud) << L": 0 faces, " << points << L" points\n";
    }
    if (const ReBox& box = part.m_SelectionBox.box; box.IsShown() && !box.m_bEmpty) {
        wchar_t line[200];
        std::swprintf(line, 200, L"box: %.6g %.6g %.6g  %.6g %.6g %.6g\n", box.m_Min[0], box.m_Min[1], box.m_Min[2],
                      box.m_Max[0], box.m_Max[1], box.m_Max[2]);
        out << line;
    }
    for (const auto& [view, controller] : part.m_Views)
        if (controller && controller->m_bHasPickedPoint) {
            wchar_t line[160];
            std::swprintf(line, 160, L"point: %.6g %.6g %.6g\n", controller->m_adPickedPoint[0],
                          controller->m_adPickedPoint[1], controller->m_adPickedPoint[2]);
            out << line;
            break;
        }
    return out.str();
}

HRESULT Answer(BSTR* answer, const std::wstring& text, HRESULT hr)
{
    if (answer)
        *answer = SysAllocString(text.c_str());
    return hr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT TalvexViewRequest(IUnknown* hostDoc, const wchar_t* request,
                                                                            BSTR* answer)
{
    return ComBarrier([&]() -> HRESULT {
        if (answer)
            *answer = nullptr;
        CComQIPtr<IKestoraDoc> doc(hostDoc);
        CKestoraPart* part = nullptr;
        if (!doc || !request || !FindPartDocument(doc, &part) || !part)
            return Answer(answer, L"the active document is not a part with scan data", E_INVALIDARG);
        std::wistringstream words(request);
        std::wstring verb, what;
        words >> verb >> what;
        if (verb == L"selection")
            return Answer(answer, DescribeSelection(*part), S_OK);
        if (verb == L"tool") {
            const std::pair<const wchar_t*, int> tools[] = {
                {L"rect", VTM_SELECTRECT}, {L"freehand", VTM_FREEHAND}, {L"polygon", VTM_POLYGON}, {L"brush", VTM_BRUSH}};
            for (const auto& [name, mode] : tools)
                if (what == name) {
                    part->m_nToolMode = mode;
                    return Answer(answer, L"", S_OK);
                }
            return Answer(answer, L"unknown tool '" + what + L"'", E_INVALIDARG);
        }
        if (verb == L"pick-filter") {
            const std::pair<const wchar_t*, int> filters[] = {{L"entities", 113},
                                                              {L"faces", kPickMeshFaces},
                                                              {L"points", kPickCloudPoints},
                                                              {L"elements", kPickMeshFaces | kPickCloudPoints},
                                                              {L"visible", kPickMeshFaces | kPickCloudPoints | kPickVisibleOnly}};
            for (const auto& [name, mask] : filters)
                if (what == name) {
                    part->m_nPickFilter = mask;
                    return Answer(answer, L"", S_OK);
                }
            return Answer(answer, L"unknown pick filter '" + what + L"'", E_INVALIDARG);
        }
        if (verb == L"selection-box") {
            // on: the next rectangle selection makes the box; off: no box.
            ReBox& box = part->m_SelectionBox.box;
            if (what != L"on" && what != L"off")
                return Answer(answer, L"selection-box takes on or off, not '" + what + L"'", E_INVALIDARG);
            box.SetFlag(kSelectionBoxWanted, what == L"on" ? 1 : 0);
            if (what == L"off")
                box.SetShown(0);
            return Answer(answer, L"", S_OK);
        }
        return Answer(answer, L"unknown view request '" + verb + L"'", E_INVALIDARG);
    });
}
