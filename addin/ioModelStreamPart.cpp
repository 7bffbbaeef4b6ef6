/*
 * Moves the part's model between memory and its stream. Saving collects the stored configuration's
 * name and the counters from the part and the feature manager, then hands them to the stream
 * writer together with the model. Loading parses into a separate model, swaps it in only after the
 * whole stream has been read, then restores the counters and ties the entities to host features.
 * Configurations are stored by name and turned back into host objects through two callbacks.
 */
#include "addin/ioModelStreamPart.h"

#include <algorithm>
#include <utility>

#include "addin/CKestoraDocument.h"
#include "addin/ioPartFileReadWrite.h"
#include "common/TalvexModel.h"
#include "io/ioModelStream.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"

namespace {

// The pointer is borrowed, with no reference added. It is null without a part, which HostConfigs
// accepts.
IKestoraDoc* HostDocOf(const ioPartFileReadWrite_c& io)
{
    return io.m_pPart ? io.m_pPart->m_pHostDoc.p : nullptr;
}

// A missing configuration, a failed query and a missing name all give an empty string, so callers
// cannot tell them apart.
std::wstring ConfigName(IKestoraConfiguration* config)
{
    CComBSTR name;
    if (!config || FAILED(config->QueryName(&name)) || !name)
        return {};
    return name.str();
}

// The stored configuration, looked up by name in the document (none when it
// is gone), and the host-feature counters, as far as the stream holds them.
void RestorePartInfo(CKestoraPart& part, const ioModelStreamContent_s& content)
{
    const ioModelStreamPartInfo_s& info = content.partInfo;
    if (content.bHasPartInfo) {
        part.ForgetStoredConfig();
        // The flag is taken over even if the lookup below finds no configuration. PartInfoOf sets
        // it back to 0 at the next save in that case.
        part.m_bHasStoredConfig = info.bHasStoredConfig;
        if (info.bHasStoredConfig && part.m_pHostDoc) {
            CComBSTR text(info.strStoredConfig);
            part.m_pHostDoc->QueryConfigurationByName(text, &part.m_pStoredConfig);
        }
    }
    if (content.bHasHostCounters) {
        // The order must match the counts array in PartInfoOf, since the stream holds bare
        // positions. Swapping two entries in one place only would exchange their counters on load.
        int* counts[6] = {&part.m_nConeFeatureCount,   &part.m_nCylinderFeatureCount, &part.m_nPlaneFeatureCount,
                          &part.m_nSphereFeatureCount, &part.m_nRevolveFeatureCount,  &part.m_nBSurfaceFeatureCount};
        for (int i = 0; i < 6; ++i)
            *counts[i] = info.nHostFeatureCounts[i];
    }
}

// Configuration keys are the host's configuration objects.
ioModelStreamConfigs_s HostConfigs(IKestoraDoc* doc)
{
    ioModelStreamConfigs_s c;
    if (!doc)
        return c;
    c.nameOf = [](const void* key) -> std::wstring {
        return ConfigName(static_cast<IKestoraConfiguration*>(const_cast<void*>(key)));
    };
    // The callback keeps the raw document pointer, so the returned object must not be used after
    // the document is gone.
    c.find = [doc](const std::wstring& name) -> const void* {
        CComBSTR text(name);
        CComPtr<IKestoraConfiguration> config;
        doc->QueryConfigurationByName(text, &config);
        // The document keeps its configurations; the key needs no reference.
        return config.p;
    };
    return c;
}

// Links the entities read to their host features.  Entities of persist
// references whose feature is gone are taken out again, last first, with
// the sub-meshes of a mesh taken out so that none keeps a parent that is gone.
void BindEntities(ioPartFileReadWrite_c& io, const ioModelStreamContent_s& content)
{
    CKestoraREFeatureManager* features = io.m_pFeatureManager;
    if (!features || !features->m_pHostDoc)
        return;  // no document to bind to: the entities stay as read
    std::vector<ReEntity*> unbound;
    for (const ioModelStreamLink_s& link : content.links) {
        if (link.bByName) {
            // The result is not checked: an entity linked by name stays in the model whether or
            // not the feature is found.
            features->AttachEntityByName(link.pEntity, link.strFeatureName);
            continue;
        }
        if (!features->AttachEntityByPersistID(link.pEntity, static_cast<long>(link.persistID.size()),
                                                link.persistID.data())) {
            link.pEntity->SetKestoraPersistID(nullptr, 0);
            unbound.push_back(link.pEntity);
        }
    }
    if (unbound.empty() || !io.m_pModel)
        return;
    CTalvexModel& model = *io.m_pModel;
    std::vector<ReEntity*> removal;
    // Sub-meshes are listed before their mesh, and each entity once. If mesh A, its sub-mesh s and
    // cloud C are unbound and A also has sub-mesh t, the list becomes C, s, t, A: s is already
    // there when A is reached.
    for (auto it = unbound.rbegin(); it != unbound.rend(); ++it) {
        if ((*it)->GetObjectType() == OT_MESH) {
            for (int i = model.m_Model.GetNumOfSubMeshes() - 1; i >= 0; --i) {
                ReSubMesh* sub = model.m_Model.GetSubMesh(i);
                if (sub->GetParentMesh() == *it && std::find(removal.begin(), removal.end(), sub) == removal.end())
                    removal.push_back(sub);
            }
        }
        if (std::find(removal.begin(), removal.end(), *it) == removal.end())
            removal.push_back(*it);
    }
    // Removal waits until the list is complete, so the sub-mesh indexes used above do not shift
    // during the scan.
    for (ReEntity* e : removal)
        model.RemoveEntityFromModel(e, 1, true);
}

ioModelStreamPartInfo_s PartInfoOf(ioPartFileReadWrite_c& io)
{
    ioModelStreamPartInfo_s info;
    if (CKestoraPart* part = io.m_pPart) {
        // A flag without a configuration object is written, and kept, as 0.
        if (!part->m_pStoredConfig)
            part->m_bHasStoredConfig = 0;
        info.bHasStoredConfig = part->m_bHasStoredConfig;
        if (info.bHasStoredConfig)
            info.strStoredConfig = ConfigName(part->m_pStoredConfig);
        const int counts[6] = {part->m_nConeFeatureCount,   part->m_nCylinderFeatureCount,
                               part->m_nPlaneFeatureCount,  part->m_nSphereFeatureCount,
                               part->m_nRevolveFeatureCount, part->m_nBSurfaceFeatureCount};
        std::copy(std::begin(counts), std::end(counts), info.nHostFeatureCounts);
    }
    if (const CKestoraREFeatureManager* features = io.m_pFeatureManager) {
        // The slots are marked sub-mesh, sub-mesh, mesh, point cloud; the load function reads them
        // back in the same order.
        info.nNameCounters[0] = features->GetMarkedSubMeshNameCounter();
        info.nNameCounters[1] = features->GetSubMeshNameCounter();
        info.nNameCounters[2] = features->GetMeshNameCounter();
        info.nNameCounters[3] = features->GetPointCloudNameCounter();
    }
    return info;
}

} // namespace

int ioFileWriteModelStream(ioPartFileReadWrite_c& io, ioStreamBytes& out)
{
    out.clear();
    // Returns 0 only when no model is bound. An empty model returns 1 with out empty, so callers
    // must not take empty bytes for a failure.
    if (!io.m_pModel)
        return 0;
    const ReModel& model = io.m_pModel->m_Model;
    if (!model.IsEmpty())
        ioWriteModelStream(out, model, PartInfoOf(io), HostConfigs(HostDocOf(io)));
    return 1;
}

int ioFileWriteModelStream(ioPartFileReadWrite_c& io, const ioStreamSink& sink)
{
    if (!io.m_pModel)
        return 0;
    const ReModel& model = io.m_pModel->m_Model;
    if (model.IsEmpty())
        return !sink.begin || sink.begin(0) ? 1 : 0;
    return ioWriteModelStream(sink, model, PartInfoOf(io), HostConfigs(HostDocOf(io))) ? 1 : 0;
}

int ioFileLoadModelFromStream(ioPartFileReadWrite_c& io, IStream* stream)
{
    if (!stream || !io.m_pModel)
        return 0;
    ioStreamBytes bytes;
    if (!ioReadWholeStream(stream, bytes) || bytes.empty())
        return 0;
    // Reset before parsing, so a damaged stream leaves 0 here. The two early returns above keep
    // the previous count.
    io.m_nDroppedFaces = 0;
    CTalvexModel loaded;
    ioModelStreamContent_s content;
    if (!ioReadModelStream(std::move(bytes), loaded, content, HostConfigs(HostDocOf(io))))
        return 0;

    // The stream is good: only now does the part's old content go.
    if (io.m_pFeatureManager)
        io.m_pFeatureManager->ClearAll();
    ioAdoptModelStream(loaded, *io.m_pModel, content.strModelName);
    if (CKestoraREFeatureManager* features = io.m_pFeatureManager) {
        const auto& counters = content.partInfo.nNameCounters;
        if (content.bHasHostCounters) {
            features->SetMarkedSubMeshNameCounter(counters[0]);
            features->SetSubMeshNameCounter(counters[1]);
        }
        // The flags are separate because a stream may hold only the first two name counters; the
        // mesh and point cloud counters are then not set from it.
        if (content.bHasAllNameCounters) {
            features->SetMeshNameCounter(counters[2]);
            features->SetPointCloudNameCounter(counters[3]);
        }
    }
    if (CKestoraPart* part = io.m_pPart) {
        RestorePartInfo(*part, content);
        part->m_bModelLoaded = 1;
    }
    // Must follow the adoption: entities whose feature is gone are removed from the bound model,
    // so they have to be in it by now.
    BindEntities(io, content);
    io.m_nDroppedFaces = content.nDroppedFaces;
    return 1;
}
