/*
 * Ties each open Kestora document to an add-in object that listens to its events and owns a
 * controller for each of its views. For a part, the events load and save the scan model in a named
 * stream of the document, keep entities in step with features and configurations, and cancel pages
 * whose entity has gone. An assembly loads the models of its components and gives Kestora a box
 * around them, while a drawing only watches for its end. Init connects the object and
 * DetachDocument undoes it. The global event switches keep the add-in's own changes from being
 * taken for the user's.
 */
#include "addin/CKestoraDocument.h"
#include "features/FeatureGuards.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageManager.h"

#include "addin/CReveng.h"
#include "addin/ComBarrier.h"
#include "addin/DocRegistry.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "addin/ioModelStreamPart.h"
#include "addin/ioPartFileReadWrite.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "view/CDocView.h"

#include <platform/stream.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>

namespace {

// Loading, saving and the assembly's check all use this one name. Changing it would leave the
// models in existing documents unfound.
constexpr const wchar_t* kStreamName = L"TalvexStream";

} // namespace

// --- common to the three kinds -------------------------------------------------

CKestoraDocument::~CKestoraDocument()
{
    // The sink's handler captures this object's address, so it has to be disconnected before the
    // object goes, or a late event would call into freed memory.
    if (m_pSink)
        m_pSink->Unadvise();
    // Gives back the reference the map has held on each controller since AttachNewViews.
    for (auto& [view, controller] : m_Views)
        controller->Release();
    m_Views.clear();
}

// The host document is set before the views are attached, because attaching both connects the
// event sink to it and walks through its views.
void CKestoraDocument::Init(CReveng* addin, IKestoraDoc* doc)
{
    m_pAddin = addin;
    m_pHostDoc = doc;
    AttachViews();
}

void CKestoraDocument::SetAddin(CReveng* addin)
{
    m_pAddin = addin;
    for (auto& [view, controller] : m_Views)
        controller->SetAddin(addin);
}

// Connects the document's events once and then picks up the views already open. A second call
// while connected fails without changing anything, while a call after a disconnect reuses the
// existing sink.
HRESULT CKestoraDocument::AttachViews()
{
    if (m_pSink && m_pSink->IsAdvised())
        return E_FAIL;
    // The number passed follows the document's kind: a part, which is kind 1, gives 301, and kind
    // 2 gives 302.
    if (!m_pSink)
        m_pSink = CEventSink::Create(EventIid(), 301 + (m_nKind - 1),
                                     [this](DISPID id, DISPPARAMS* params) { return OnDocEvent(id, params); });
    m_pSink->m_wMajor = HostEventLibMajor();
    m_pSink->Advise(m_pHostDoc);
    AttachNewViews();
    return S_OK;
}

// Can be called again at any time: views already in the map are skipped, so a newly created view
// gets a controller and the others keep theirs.
void CKestoraDocument::AttachNewViews()
{
    if (!m_pHostDoc)
        return;
    CComPtr<IKestoraModelView> view;
    m_pHostDoc->QueryFirstView(&view);
    while (view) {
        if (!m_Views.count(view)) {
            auto* controller = new CDocView;
            controller->Init(m_pAddin, view, this);
            m_Views[view] = controller;  // the map holds the controller's first reference
        }
        // A fresh pointer for each step, because the query writes into an empty one. Moving it
        // over the old view releases that view, and the walk ends when no next view comes back.
        CComPtr<IKestoraModelView> next;
        view->QueryNextView(&next);
        view = std::move(next);
    }
}

void CKestoraDocument::RemoveView(IKestoraModelView* view)
{
    const auto it = m_Views.find(view);
    if (it == m_Views.end())
        return;
    CDocView* controller = it->second;
    // Taken out of the map before the release, so that nothing that runs while the controller is
    // destroyed can find it there any more.
    m_Views.erase(it);
    controller->Release();
}

CDocView* CKestoraDocument::FindView(IKestoraModelView* view) const
{
    const auto it = m_Views.find(view);
    return it == m_Views.end() ? nullptr : it->second;
}

// Ends the add-in's side of the document: events first, then the views, then the registry entry.
// With no events coming in, no new view can be added while the map is being emptied.
void CKestoraDocument::DetachDocument()
{
    CComPtr<CKestoraDocument> alive(this);  // unregistering drops the registry's references
    if (m_pSink)
        m_pSink->Unadvise();
    // Unadvising a controller removes it from the map.
    while (!m_Views.empty()) {
        // Always takes the first entry afresh, since the unadvise call erases it and would
        // invalidate a loop iterator. The loop ends only because each pass removes an entry.
        CDocView* controller = m_Views.begin()->second;
        controller->UnadviseViewEvents();
    }
    // A local reference, so that the host document outlives the unregistering that uses it as the
    // key.
    if (CComPtr<IKestoraDoc> doc = m_pHostDoc)
        UnregisterDocument(doc);
}

// --- part ------------------------------------------------------------------------

CKestoraPart::CKestoraPart() : CKestoraDocument(1) {}

// Pages are released before the wizard's objects are deleted, as an open page may still point at
// them.
CKestoraPart::~CKestoraPart()
{
    m_Pages.ReleaseAll();
    ClearWizardData(0);
}

// The pointer and its flag are cleared together, so that the flag never announces a configuration
// that has been released.
void CKestoraPart::ForgetStoredConfig()
{
    m_pStoredConfig.Release();
    m_bHasStoredConfig = 0;
}

// Stands in for the base class's version: the feature manager must know its model, document and
// part before AttachViews, because events can arrive from that moment.
void CKestoraPart::Init(CReveng* addin, IKestoraDoc* doc)
{
    m_pAddin = addin;
    m_pHostDoc = doc;
    m_FeatureManager.SetModel(&m_ScanModel);
    m_FeatureManager.SetDocument(doc);
    m_FeatureManager.SetPart(this);
    AttachViews();
    ReadActiveConfiguration();
    if (!g_strResourceLibPath.empty())
        m_ScanModel.SetResourceDll(g_strResourceLibPath);
}

// Cleared first, so a document that gives no configuration leaves null behind rather than the
// previous one.
void CKestoraPart::ReadActiveConfiguration()
{
    m_pActiveConfiguration = nullptr;
    CComPtr<IKestoraConfigurationManager> manager;
    if (m_pHostDoc && SUCCEEDED(m_pHostDoc->QueryConfigurationManager(&manager)) && manager) {
        CComPtr<IKestoraConfiguration> configuration;
        manager->QueryActiveConfiguration(&configuration);
        // Not owned: the document keeps its configurations alive.
        m_pActiveConfiguration = configuration;
    }
}

void CKestoraPart::DetachView(IKestoraModelView* view)
{
    if (CDocView* controller = FindView(view))
        controller->m_bSubclassed = 0;
    CKestoraDocument::RemoveView(view);
}

// Translates Kestora's event numbers into calls. Arguments are read by position, and events not
// listed succeed without effect, so Kestora is never refused something the add-in does not handle.
// The answer matters for saving, where a failure is passed back to Kestora.
HRESULT CKestoraPart::OnDocEvent(DISPID id, DISPPARAMS* params)
{
    switch (id) {
    case kestora::kPartDestroy: return ClosePages();
    case kestora::kPartViewCreated: return OnViewCreated();
    case kestora::kPartLoad: LoadModelFromStream(); return S_OK;
    case kestora::kPartSave: return SaveModelToStream();
    case kestora::kPartFeatureNotify: return OnFeatureNotify(DispLong(params, 0), DispText(params, 1));
    case kestora::kPartSelectionChange: return OnSelectionChange();
    case kestora::kPartHighlightNotify: return OnHighlightNotify();
    case kestora::kPartExtractionRefresh: return OnExtractionRefresh();
    case kestora::kPartConfigChange: return OnConfigurationChange();
    case kestora::kPartFeatureTreeSync: return OnFeatureTreeSync();
    case kestora::kPartSelectionSync: return OnSelectionSync();
    case kestora::kPartResetState: return OnResetState();
    case kestora::kPartReloadModel: return OnReloadModel();
    case kestora::kPartStreamCheck: return OnStreamCheck();
    case kestora::kPartClearPending: return OnClearPending();
    case kestora::kPartFeatureRenamed:
        return OnFeatureRenamed(DispLong(params, 0), DispText(params, 1), DispText(params, 2));
    default: return S_OK;
    }
}

HRESULT CKestoraPart::ClosePages()
{
    // Compared before the document is detached. Otherwise the global reference would keep pointing
    // to a part that is closing.
    if (g_pActivePartDoc == m_pHostDoc)
        g_pActivePartDoc.Release();
    // Closes the pages that are still open, apart from the trim page, which is passed over here.
    for (uiPageSlot slot : kPageSlotOrder)
        if (IKestoraPageHandler5* page = m_Pages.*slot; page && slot != &uiPageSlots_c::m_pAutoTrimPage)
            page->PageClosed();
    if (m_pHostDoc)
        RedrawDocumentViews(m_pHostDoc);
    // This part is still registered at this point, so a count of one means it is the last. The
    // test has to stay ahead of DetachDocument, which takes the part out of the registry.
    if (g_PartDocuments.size() == 1 && m_pAddin) {
        m_pAddin->m_nImportTarget = 1;
        m_pAddin->m_bMergeMeshes = 0;
    }
    // Comes last because it can drop the last reference to this object, so no member may be
    // touched after it.
    DetachDocument();
    return S_OK;
}

HRESULT CKestoraPart::OnViewCreated()
{
    AttachNewViews();
    return S_OK;
}

// Reads the stored model, if there is one, and records how that went: absent, read or unreadable.
// SaveModelToStream relies on these flags to avoid overwriting a stored model that never reached
// memory.
HRESULT CKestoraPart::LoadModelFromStream()
{
    if (!m_pHostDoc)
        return S_OK;
    CComBSTR name(kStreamName);
    CComPtr<IUnknown> object;
    m_bStreamAbsent = 0;
    m_bStreamAbsentReported = 0;
    // No stream is the normal case for a part without scans. The close is still called to end the
    // attempt to open it.
    if (FAILED(m_pHostDoc->OpenNamedStream(name, kestora::kStreamRead, &object)) || !object) {
        m_pHostDoc->CloseNamedStream(name);
        m_bStreamAbsent = 1;
        return S_OK;
    }
    CComQIPtr<IStream> stream(object);
    object.Release();
    m_bStreamRead = 1;
    STATSTG stat{};
    const bool sized = stream && SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME));
    // An empty stream is what saving an empty model leaves behind. It counts as absent, not as
    // unreadable, so the user gets no warning.
    if (sized && stat.cbSize.QuadPart == 0) {
        stream.Release();
        m_pHostDoc->CloseNamedStream(name);
        m_bStreamAbsent = 1;
        return S_FALSE;
    }
    ReadActiveConfiguration();

    // Read first, clear afterwards: a stream this build cannot read, or one
    // that fails while it is read, leaves the model as it is and is kept on
    // save.
    bool read = false;
    long long droppedFaces = 0;
    if (sized) {
        ioPartFileReadWrite_c io;
        io.SetDocument(&m_ScanModel, &m_FeatureManager, this);
        read = io.LoadModelFromStream(stream) != 0;
        // Copied out because the reader ends with this block, while the message about lost faces
        // comes only after the stream has been closed.
        droppedFaces = io.m_nDroppedFaces;
    }
    stream.Release();
    m_pHostDoc->CloseNamedStream(name);
    if (!read) {
        m_bStreamUnreadable = 1;
        // Nothing of the stored model could be read.
        AskUserResource(kIdsModelStreamUnreadable, kestora::kIconWarning, 0);
        return S_OK;
    }
    m_bStreamUnreadable = 0;
    if (droppedFaces > 0 && g_pKestoraApp) {
        std::wstring text = ResString(kIdsModelStreamFacesDropped);
        // The number is put in by replacing the placeholder rather than by formatting, so a
        // translated text without it is shown unchanged.
        if (const std::size_t at = text.find(L"%d"); at != std::wstring::npos)
            text.replace(at, 2, std::to_wstring(droppedFaces));
        g_pKestoraApp->TellUser(CComBSTR(text.c_str()), kestora::kIconWarning);
    }

    ApplyConfigurationDisplay(m_pActiveConfiguration);
    if (!g_bConnected)
        m_FeatureManager.ShowAllEntities(1);
    // Done after the display states are set, so the box is worked out for the model as it now
    // stands.
    m_FeatureManager.UpdateModelBox(1);
    return S_OK;
}

namespace {

// Puts what `fill` hands its sink in place of the stream's content: from the
// stream's start, room made once for the size the sink hears first, the
// pieces written as they come, cut to that length and committed.  On a
// failure the stream is reverted, so that a stream which keeps its changes
// until committed keeps what it held.
HRESULT ReplaceStreamContent(IStream* stream, const std::function<bool(const ioStreamSink&)>& fill)
{
    LARGE_INTEGER start{};
    HRESULT hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULARGE_INTEGER length{};
    ioStreamSink sink;
    // The sink hears the total size first. Reserving it at once makes a lack of space show up
    // before anything is written, and the same length is used for the final cut.
    sink.begin = [&](std::uint64_t size) {
        length.QuadPart = size;
        hr = stream->SetSize(length);
        return SUCCEEDED(hr);
    };
    sink.write = [&](const std::uint8_t* data, std::size_t size) {
        for (std::size_t done = 0; SUCCEEDED(hr) && done < size;) {
            // A write takes a 32-bit count, so large blocks are split at 1 GiB: 2.5 GiB goes out
            // as pieces of 1, 1 and 0.5 GiB.
            const auto chunk = static_cast<ULONG>(std::min<std::size_t>(size - done, 1u << 30));
            ULONG written = 0;
            hr = stream->Write(data + done, chunk, &written);
            // A write that succeeds without taking a byte would repeat for ever, so it is turned
            // into an error.
            if (SUCCEEDED(hr) && written == 0)
                hr = STG_E_WRITEFAULT;
            done += written;
        }
        return SUCCEEDED(hr);
    };
    try {
        // The result is tested again after fill because the sink may have stored a precise error
        // in it. E_FAIL is used only when the writer gave up while the stream itself was fine.
        if (SUCCEEDED(hr) && !fill(sink) && SUCCEEDED(hr))
            hr = E_FAIL;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr))
        hr = stream->SetSize(length);
    if (SUCCEEDED(hr))
        hr = stream->Commit(STGC_DEFAULT);
    if (FAILED(hr))
        stream->Revert();
    return hr;
}

// Replaces the content of the document's named stream by what `fill` writes.
HRESULT StoreNamedStream(IKestoraDoc* doc, const std::function<bool(const ioStreamSink&)>& fill)
{
    CComBSTR name(kStreamName);
    CComPtr<IUnknown> object;
    // Whatever the outcome, the stream is closed again below, so every open has its close. A
    // document that opens one without a usable stream interface ends as E_NOINTERFACE.
    HRESULT hr = doc->OpenNamedStream(name, kestora::kStreamWrite, &object);
    CComQIPtr<IStream> target;
    if (SUCCEEDED(hr))
        target = object;
    // The query above took its own reference, so this one is no longer needed.
    object.Release();
    if (target) {
        hr = ReplaceStreamContent(target, fill);
    } else if (SUCCEEDED(hr)) {
        hr = E_NOINTERFACE;
    }
    doc->CloseNamedStream(name);
    return hr;
}

} // namespace

HRESULT CKestoraPart::SaveModelToStream()
{
    if (!m_pHostDoc)
        return S_OK;
    // A stored model that could not be read, or was never read, is kept
    // rather than replaced with the empty model the add-in holds.
    if ((m_bStreamUnreadable || !m_bStreamRead) && m_ScanModel.m_Model.IsEmpty())
        return S_OK;
    // The model goes to the host's stream piece by piece as it is written,
    // so that it is never held twice.  The stream keeps its changes until
    // committed: the stored stream is replaced only by a complete model (an
    // empty model empties it), and a save that fails on the way leaves the
    // stored one as it was.
    HRESULT hr = S_OK;
    try {
        ioPartFileReadWrite_c io;
        io.SetDocument(&m_ScanModel, &m_FeatureManager, this);
        // The writer pushes its data through the sink and reports success by a nonzero result,
        // which is turned into the bool that ReplaceStreamContent expects.
        hr = StoreNamedStream(m_pHostDoc, [&io](const ioStreamSink& sink) { return ioFileWriteModelStream(io, sink) != 0; });
    } catch (const std::bad_alloc&) {
        // Covers memory running out while the writer is set up. No exception of this kind may
        // travel on into Kestora's event call.
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        // Kestora hears the failure too and does not write the document.
        AskUserResource(kIdsModelStreamNotSaved, kestora::kIconStop, 0);
        return hr;
    }
    // From here on the stream holds the add-in's own model, so the protection for an unread one
    // ends.
    m_bStreamUnreadable = 0;
    return S_OK;
}

// Only entities with a property for this configuration change. The others, and all of them when
// the configuration is null, keep their current state, but the views are redrawn either way.
void CKestoraPart::ApplyConfigurationDisplay(IKestoraConfiguration* configuration)
{
    const ReModel& model = m_ScanModel.m_Model;
    for (ReModel::EntityKind k : {ReModel::EK_POINTCLOUD, ReModel::EK_MESH, ReModel::EK_SUBMESH})
        for (int i = 0; i < model.GetNumOf(k); ++i) {
            ReEntity* e = model.GetEntityOf(k, i);
            if (e && configuration && e->FindConfigureProperty(configuration))
                m_FeatureManager.SetEntityShown(e, e->IsShown_conf(configuration));
        }
    if (m_pHostDoc)
        RedrawDocumentViews(m_pHostDoc);
}

HRESULT CKestoraPart::OnConfigurationChange()
{
    ReadActiveConfiguration();
    ApplyConfigurationDisplay(m_pActiveConfiguration);
    return S_OK;
}

// Handles a deletion that Kestora announces by name: kind 3 is a feature and kind 1 a
// configuration. Other kinds are ignored. In both cases, references to the thing that is going are
// dropped here.
HRESULT CKestoraPart::OnFeatureNotify(long kind, const std::wstring& name)
{
    if (kind == 3) {
        // The entity of a deleted feature leaves with it.
        CComQIPtr<IKestoraPartDoc> partDoc(m_pHostDoc);
        CComPtr<IKestoraFeature> feature;
        if (partDoc) {
            CComBSTR text(name);
            partDoc->FindFeatureByName(text, &feature);
        }
        if (ReEntity* entity = m_FeatureManager.FindEntityByFeature(feature)) {
            // The user deleted, in Kestora, what an open page works on (the
            // add-in's own deletions run with the selection events off): the
            // entity is kept alive, so the page's pointers stay valid, and
            // the pages that work on it are cancelled once this call is over.
            bool orphaned = false;
            if (g_bHostSelectionEvents)
                for (uiPageSlot slot : kPageSlotOrder)
                    if (uiBaseWizardPage_c* page = PageInSlot(m_Pages, slot); page && page->WorksOn(entity)) {
                        page->m_bEntityGone = 1;
                        orphaned = true;
                    }
            // Cleared before the entity is removed, because the removal may destroy it and the
            // wizard would be left with a dangling pointer.
            if (entity == m_Wizard.m_pWorkingEntity)
                m_Wizard.m_pWorkingEntity = nullptr;
            if (entity == m_Wizard.m_pWorkingSubEntity)
                m_Wizard.m_pWorkingSubEntity = nullptr;
            // Kept for Kestora's undo unless a page is open (the merge page
            // keeps them too): a page's own deletions are final.
            const int destroy = m_Pages.m_pMergeMeshPage || orphaned ? 0 : IsBusy();
            // Destroys the entity only if the part is busy, no merge page is open and no page was
            // orphaned. In the other cases it is set aside, from where an undo can bring it back.
            m_FeatureManager.RemoveEntityOfFeature(entity, feature, destroy);
            ForgetGoneEntities();
            if (orphaned && m_pAddin) {
                // The cancel is posted as a message, which needs the manager's window, so that is
                // made sure of first. Closing the pages directly would pull them away during
                // Kestora's own notification.
                m_pAddin->EnsurePageManager();
                if (m_pAddin->m_PageManager.GetSafeHwnd())
                    m_pAddin->m_PageManager.PostMessage(WM_CLOSE_ORPHANED_PAGES, 0, 0);
            }
        }
    } else if (kind == 1) {
        CComPtr<IKestoraConfiguration> configuration;
        CComBSTR text(name);
        if (m_pHostDoc)
            m_pHostDoc->QueryConfigurationByName(text, &configuration);
        // Comparing the pointers is enough, since both come from the same document. The null test
        // prevents a match between an unknown name and an empty stored configuration.
        if (configuration && configuration == m_pStoredConfig)
            ForgetStoredConfig();
        // No entity keeps a property keyed by a configuration that is going
        // away: a later save would ask the vanished object for its name.
        if (configuration) {
            const ReModel& model = m_ScanModel.m_Model;
            for (ReModel::EntityKind k : {ReModel::EK_MESH, ReModel::EK_SUBMESH, ReModel::EK_POINTCLOUD})
                for (int i = 0; i < model.GetNumOf(k); ++i)
                    if (ReEntity* e = model.GetEntityOf(k, i))
                        e->RemoveConfigProperty(configuration);
        }
        if (configuration && configuration == m_pDisplayConfiguration) {
            m_pDisplayConfiguration.Release();
            m_bDisplayConfiguration = 0;
        }
    }
    return S_OK;
}

// Deleted features are handled before restored ones, and pointers are checked once both are done,
// when the set of living entities is final. The switch lets the add-in change the tree itself
// without this running.
HRESULT CKestoraPart::OnFeatureTreeSync()
{
    if (g_bFeatureTreeEvents) {
        m_FeatureManager.RemoveEntitiesOfDeletedFeatures();
        m_FeatureManager.RestoreUndeletedEntities();
        ForgetGoneEntities();
    }
    return S_OK;
}

void CKestoraPart::ForgetGoneEntities()
{
    // Entities deleted with their features must not be reached any more.
    const ReModel& model = m_ScanModel.m_Model;
    // Compares addresses only and never looks into the entity, as it may already be deleted.
    // Entities set aside for undo count as alive.
    auto alive = [&](const ReEntity* entity) {
        for (ReModel::EntityKind k : {ReModel::EK_MESH, ReModel::EK_SUBMESH, ReModel::EK_POINTCLOUD})
            for (int i = 0; i < model.GetNumOf(k); ++i)
                if (model.GetEntityOf(k, i) == entity)
                    return true;
        const auto& kept = m_FeatureManager.m_RemovedEntities;
        return std::find(kept.begin(), kept.end(), entity) != kept.end();
    };
    std::erase_if(m_PendingHostSync, [&](ReEntity* e) { return !alive(e); });
    for (ReEntity** slot : {&m_Wizard.m_pWorkingEntity, &m_Wizard.m_pWorkingSubEntity})
        if (*slot && !alive(*slot))
            *slot = nullptr;
}

void CKestoraPart::DeletePendingObjects()
{
    m_FeatureManager.DeleteRemovedEntities();
    ForgetGoneEntities();
}

HRESULT CKestoraPart::OnSelectionSync()
{
    if (g_bHostSelectionEvents && g_bHostSelectionSync)
        m_FeatureManager.UpdateSuppressedFlags();
    return S_OK;
}

// Resets the part only when the document's state flag is set. The flag starts as false, so a
// missing document leaves everything as it is.
HRESULT CKestoraPart::OnResetState()
{
    VARIANT_BOOL flag = 0;
    if (m_pHostDoc)
        m_pHostDoc->QueryStateFlag(&flag);
    if (!flag)
        return S_OK;
    m_FeatureManager.ResetAll();
    // The feature manager has just been reset, so pointers to its entities and configurations must
    // go too, and the tools' states return to their starting values.
    m_Wizard.m_pWorkingEntity = nullptr;
    m_bDisplayConfiguration = 0;
    m_pActiveConfiguration = nullptr;
    m_pDisplayConfiguration.Release();
    m_bDisplayConfigurationNew = 0;
    ForgetStoredConfig();
    m_Wizard.m_pWorkingSubEntity = nullptr;
    m_Wizard.m_bDocumentFlag = 0;
    m_MeshDoctor.m_nHoleIndex = -1;
    m_MeshSplit.m_nSplitIndexB = -1;
    m_CullData.m_nCullState = 0;
    m_Completion.m_nCompletionMode = 0;
    return S_OK;
}

HRESULT CKestoraPart::OnFeatureRenamed(long kind, const std::wstring& oldName, const std::wstring& newName)
{
    if (kind != 3)
        return S_OK;
    // Looked up under the old name, since the property table still holds it. A feature that has no
    // entity here is passed over.
    if (ReEntity* entity = m_ScanModel.m_ModelProperty.mgGetEntity(oldName))
        m_ScanModel.m_ModelProperty.mgUpdateName(entity, newName);
    return S_OK;
}

namespace {

// Metres in one unit: a length of 10 in unit 3 is 0.254 m. Numbers outside 0 to 4 count as metres,
// the same as unit 2.
double MetresPerUnit(int unit)
{
    switch (unit) {
    case 0: return 0.001;
    case 1: return 0.01;
    case 2: return 1.0;
    case 3: return 0.0254;
    case 4: return 0.3048;
    default: return 1.0;
    }
}

} // namespace

void CKestoraPart::SetModelUnit(int unit, bool alsoHost)
{
    m_dModelUnitFactor = MetresPerUnit(unit);
    // Only the five known numbers are sent to Kestora. Any other still sets the model's factor to
    // 1.0 but leaves the document's unit alone.
    if (alsoHost && unit >= 0 && unit <= 4 && m_pHostDoc)
        m_pHostDoc->SetLengthUnit(unit);
}

double CKestoraPart::GetLengthUnitFactor() const
{
    // Stays at 2, and so gives a factor of 1.0, when there is no document or the query leaves it
    // unchanged.
    long unit = 2;
    if (m_pHostDoc)
        m_pHostDoc->QueryLengthUnit(&unit);
    return MetresPerUnit(static_cast<int>(unit));
}

double CKestoraPart::GetExportUnitScale() const
{
    switch (m_nExportUnit) {
    case 1: return 100.0;
    case 2: return 1.0;
    case 3: return 39.4;
    case 4: return 3.28;
    default: return 1000.0;
    }
}

// Returns the first match in the fixed slot order, so the answer does not depend on which page was
// opened first. The pointer is borrowed from the slot.
uiBaseWizardPage_c* CKestoraPart::PageWorkingOn(const ReEntity* entity) const
{
    if (!entity)
        return nullptr;
    for (uiPageSlot slot : kPageSlotOrder)
        if (uiBaseWizardPage_c* page = PageInSlot(m_Pages, slot); page && page->WorksOn(entity))
            return page;
    return nullptr;
}

// Tells whether deleting the present selection would touch something an open page works on. A
// selected entity counts, and so does one with only some of its elements selected.
bool CKestoraPart::SelectionDeleteReachesPage() const
{
    const ReModel& model = m_ScanModel.m_Model;
    auto affected = [](const ReEntity* e) {
        if (e->IsSelected())
            return true;
        if (e->GetObjectType() == OT_POINTCLOUD || e->GetObjectType() == OT_COLORPOINTCLOUD) {
            // Points are looked at one by one. Those already deleted may still carry the selected
            // flag and must not count, hence the test on both flags together.
            const auto* cloud = static_cast<const RePointCloud*>(e);
            for (int i = 0; i < cloud->GetNumOfPoints(); ++i)
                if ((cloud->GetPointAt(i).m_dwFlag & (RE_FLAG_SELECTED | RE_FLAG_DELETED)) == RE_FLAG_SELECTED)
                    return true;
            return false;
        }
        return (e->m_dwFlag & RE_FLAG_ELEMENT_SELECTION) != 0;
    };
    for (ReModel::EntityKind k : {ReModel::EK_POINTCLOUD, ReModel::EK_MESH, ReModel::EK_SUBMESH})
        for (int i = 0; i < model.GetNumOf(k); ++i)
            if (const ReEntity* e = model.GetEntityOf(k, i); e && affected(e) && PageWorkingOn(e))
                return true;
    return false;
}

// Looks at the add-in's own pages first, as that needs no call to Kestora. Only then is Kestora
// asked for its open page, where an empty class name means there is none. The manipulation page
// leaves the part free.
int CKestoraPart::IsBusy() const
{
    for (uiPageSlot slot : kPageSlotOrder)
        if (slot != &uiPageSlots_c::m_pMeshManipulationPage && m_Pages.*slot)
            return 1;
    int busy = 0;
    if (CComQIPtr<IKestoraDocExtra> extra = m_pHostDoc.p) {
        CComBSTR name;
        extra->QueryOpenPageClass(&name);
        busy = name.Length() == 0 ? 0 : 1;
    }
    return busy;
}

// With nothing changed, or without a document, this reports success by returning 1. Otherwise the
// host's own answer is returned, so callers should test for nonzero rather than for 1.
int CKestoraPart::RestoreDocumentFlag()
{
    if ((m_Wizard.m_bDocumentFlag == 1 || m_Wizard.m_bModelChangedByPage == 1) && m_pHostDoc) {
        VARIANT_BOOL ok = 0;
        m_pHostDoc->SetStateFlag(&ok);
        return ok;
    }
    return 1;
}

// A kind of -1 means that no transform is recorded.
void CKestoraPart::ClearUndoTransform()
{
    m_nUndoKind = -1;
    m_UndoValues.clear();
}

// Storing {1, 2} and then {7} leaves {7, 1, 2}, while the kind is simply that of the latest call.
int CKestoraPart::SetUndoTransform(int kind, std::vector<double> values)
{
    // A later record goes in front, so a take gives the newest values first.
    m_nUndoKind = kind;
    values.insert(values.end(), m_UndoValues.begin(), m_UndoValues.end());
    m_UndoValues = std::move(values);
    return 1;
}

// Takes the whole record and empties it, so a second call gives kind -1 and no values. The values
// are added behind what the caller's vector already holds. The return value is 1 in either case,
// so the kind is what tells whether there was a record.
int CKestoraPart::TakeUndoTransform(int& kind, std::vector<double>& values)
{
    kind = m_nUndoKind;
    m_nUndoKind = -1;
    values.insert(values.end(), m_UndoValues.begin(), m_UndoValues.end());
    m_UndoValues.clear();
    return 1;
}

void CKestoraPart::ShowStandardView(int index)
{
    // Maps the add-in's button order to Kestora's orientation codes: index 0 shows orientation 5
    // and index 2 shows orientation 1.
    static const long kCodes[] = {5, 4, 1, 3, 2};
    if (index < 0 || index > 4 || !m_pHostDoc)
        return;
    CComPtr<IKestoraModelView> view;
    m_pHostDoc->QueryActiveView(&view);
    if (view)
        view->ShowOrientation(kCodes[index]);
}

// Sets up picking for a page that opens. The same choice has to reach the active view's
// controller, Kestora's selection list and the feature tree, or they would disagree about what a
// click selects.
void CKestoraPart::SetPickFilter(int mask, int selectionMode, int combineMode)
{
    if (!m_pHostDoc)
        return;
    g_bBusy = 0;
    CComPtr<IKestoraModelView> view;
    m_pHostDoc->QueryActiveView(&view);
    if (CDocView* controller = FindView(view)) {
        controller->SetPickFilter(mask);
        controller->SetSelectCombineMode(combineMode);
    }
    CComPtr<IKestoraSelectionList> selection;
    m_pHostDoc->QuerySelectionList(&selection);
    if (selection)
        selection->SetSelectionMode(selectionMode);
    CComPtr<IKestoraFeatureManager> manager;
    m_pHostDoc->QueryFeatureManager(&manager);
    if (manager)
        manager->ResetTreeSelection(VARIANT_FALSE);
    m_FeatureManager.ClearPageHiddenEntities();
    // The menu offers what the page now open allows.
    UpdatePopupMenus();
    // Saved only once until RestoreTextureFlags runs. A second call, as when one page follows
    // another, would otherwise store the page's own texture settings as if they were the user's.
    if (!m_bTextureFlagsSaved) {
        const ReModel& model = m_ScanModel.m_Model;
        const size_t meshes = static_cast<size_t>(model.GetNumOfMeshes());
        if (m_SavedTextureFlags.size() != meshes)
            m_SavedTextureFlags.resize(meshes, 1);
        for (size_t i = 0; i < meshes; ++i)
            m_SavedTextureFlags[i] = model.GetMesh(static_cast<int>(i))->m_nTextureShown != 0 ? 1 : 0;
    }
    m_bTextureFlagsSaved = 1;
    RequestViewsRedraw(m_pHostDoc);
}

// Returns the picking to its defaults and empties the selection on both sides, the add-in's and
// Kestora's.
void CKestoraPart::ResetSelection()
{
    if (!m_pHostDoc)
        return;
    CComPtr<IKestoraModelView> view;
    m_pHostDoc->QueryActiveView(&view);
    if (CDocView* controller = FindView(view)) {
        controller->SetToolMode(4);
        controller->SetSelectCombineMode(0);
        controller->SetPickFilter(113);
        controller->m_nPickState = 0;
        controller->m_bDragging = 0;
    }
    m_PendingPoints.clear();
    CComPtr<IKestoraSelectionList> selection;
    m_pHostDoc->QuerySelectionList(&selection);
    if (selection)
        selection->SetSelectionMode(1);
    // The add-in's flags are cleared before Kestora's list, and the event switches are off during
    // the latter, so that the host's notifications do not set off a second round of handling.
    m_ScanModel.m_Model.ClearSelectedFlag();
    g_bHostSelectionEvents = 0;
    g_bHostSelectionSync = 0;
    {
        // The add-in's own clearing: the views do not take it for the user's.
        GuardOff quiet(g_bHostClearSelectionEvents);
        m_pHostDoc->ClearSelection(1);
    }
    // Switched on again only after the host call has returned, when its notifications are over.
    // Left off, later selections by the user would go unnoticed.
    g_bHostSelectionEvents = 1;
    g_bHostSelectionSync = 1;
    CComPtr<IKestoraFeatureManager> manager;
    m_pHostDoc->QueryFeatureManager(&manager);
    if (manager)
        manager->ResetTreeSelection(VARIANT_TRUE);
    m_bSectionCacheValid = 0;
    RequestViewsRedraw(m_pHostDoc);
}

void CKestoraPart::RestoreTextureFlags()
{
    m_bTextureFlagsSaved = 0;
    if (m_Pages.m_pMergeMeshPage)
        return;
    const ReModel& model = m_ScanModel.m_Model;
    // Saved flags are matched to meshes by their position. If the number of meshes has changed,
    // positions no longer agree, so the textures are simply shown: three saved flags against four
    // meshes turns all the flagged ones on.
    const bool sameCount = m_SavedTextureFlags.size() == static_cast<size_t>(model.GetNumOfMeshes());
    for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
        ReMesh* mesh = model.GetMesh(i);
        if (!mesh->TestFlag(0x1000))
            continue;
        mesh->m_nTextureShown = sameCount ? (m_SavedTextureFlags[static_cast<size_t>(i)] != 0 ? 1 : 0) : 1;
    }
}

// --- assembly and drawing --------------------------------------------------------

HRESULT CKestoraAssembly::OnDocEvent(DISPID id, DISPPARAMS* params)
{
    switch (id) {
    case kestora::kAsmDestroy: DetachDocument(); return S_OK;
    case kestora::kAsmComponentsLoaded: return LoadComponentModels();
    case kestora::kAsmLoad:
    case kestora::kAsmBoxChanged: return UpdateAssemblyModelBox();
    case kestora::kAsmRegenerate: return DispLong(params, 0) == 2 ? UpdateAssemblyModelBox() : S_OK;
    default: return S_OK;
    }
}

namespace {

// The model documents of an assembly's components.
// A failed host call leaves its answer in *failure, when given.
std::vector<CComPtr<IKestoraComponent>> Components(IKestoraDoc* doc, HRESULT* failure = nullptr)
{
    // The list holds a reference on each component, so the plain pointers used by the loops below
    // stay valid while they run.
    std::vector<CComPtr<IKestoraComponent>> list;
    CComQIPtr<IKestoraAssemblyDoc> assembly(doc);
    if (!assembly)
        return list;
    auto ok = [failure](HRESULT hr) {
        if (FAILED(hr) && failure)
            *failure = hr;
        return SUCCEEDED(hr);
    };
    // Asked first so that an assembly without components is not asked for a list.
    long count = 0;
    if (!ok(assembly->CountComponents(0, &count)))
        return list;
    CComVariant array;
    if (count > 0 && ok(assembly->ListComponents(0, &array)) && (array.vt & VT_ARRAY) && array.parray) {
        IUnknown** items = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&items)))) {
            const ULONG n = array.parray->rgsabound[0].cElements;
            // Entries that are not components are skipped, so the list can be shorter than the
            // array.
            for (ULONG i = 0; i < n; ++i)
                if (CComQIPtr<IKestoraComponent> c = items[i])
                    list.push_back(c);
            SafeArrayUnaccessData(array.parray);
        }
    }
    return list;
}

} // namespace

// Brings in the stored scans of components that are open as registered parts but whose model is
// still empty. Parts that already hold a model are left alone, so unsaved work is not replaced.
HRESULT CKestoraAssembly::LoadComponentModels()
{
    for (IKestoraComponent* component : Components(m_pHostDoc)) {
        CComPtr<IKestoraDoc> doc;
        component->QueryModelDocument(&doc);
        CKestoraPart* part = nullptr;
        if (FindPartDocument(doc, &part)) {
            CComBSTR name(kStreamName);
            CComPtr<IUnknown> stream;
            // Opened only to see whether there is a stream. It is released and closed straight
            // away, because LoadModelFromStream opens it again itself.
            const bool opened = SUCCEEDED(doc->OpenNamedStream(name, kestora::kStreamRead, &stream)) && stream;
            stream.Release();
            doc->CloseNamedStream(name);
            if (opened && part->m_ScanModel.m_Model.IsEmpty())
                part->LoadModelFromStream();
        }
    }
    return S_OK;
}

namespace {

// Packs three coordinates as an array of doubles, the form in which Kestora takes points. The
// variant owns the array and frees it when it is cleared.
CComVariant PointVariant(const double xyz[3])
{
    CComVariant v;
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 3);
    double* data = nullptr;
    if (array && SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
        std::copy(xyz, xyz + 3, data);
        SafeArrayUnaccessData(array);
    }
    v.vt = VT_ARRAY | VT_R8;
    v.parray = array;
    return v;
}

// The first failed answer of the host calls that build the assembly's box.
struct HostCallCheck {
    HRESULT failure = S_OK;
    bool operator()(HRESULT hr)
    {
        // Later failures do not replace the first: after S_OK, E_FAIL, E_OUTOFMEMORY the stored
        // value is E_FAIL. This is what allows a single message for a whole run of calls.
        if (FAILED(hr) && SUCCEEDED(failure))
            failure = hr;
        return SUCCEEDED(hr);
    }
};

// A host point at the coordinates; null when Kestora makes none.
CComPtr<IKestoraMathPoint> HostPoint(IKestoraGeometryFactory* factory, const double xyz[3], HostCallCheck& check)
{
    CComPtr<IKestoraMathPoint> point;
    if (!check(factory->NewPoint(PointVariant(xyz), &point)))
        point.Release();
    return point;
}

// The point transformed by the component transform; false when Kestora fails.
bool TransformCorner(IKestoraGeometryFactory* factory, IKestoraMathTransform* transform, double xyz[3],
                     HostCallCheck& check)
{
    CComPtr<IKestoraMathPoint> point = HostPoint(factory, xyz, check);
    CComPtr<IKestoraMathPoint> moved;
    if (!point || !check(point->ApplyTransform(transform, &moved)) || !moved)
        return false;
    CComVariant out;
    // The type and length are checked before the memory is read as three doubles.
    if (!check(moved->ReadCoordinates(&out)) || out.vt != (VT_ARRAY | VT_R8) || !out.parray ||
        out.parray->rgsabound[0].cElements < 3)
        return false;
    double* data = nullptr;
    if (!check(SafeArrayAccessData(out.parray, reinterpret_cast<void**>(&data))))
        return false;
    // An infinite or undefined coordinate would spoil the minimum and maximum for the whole
    // assembly, so such a point is refused and the caller's values stay as they were.
    const bool finite = std::isfinite(data[0]) && std::isfinite(data[1]) && std::isfinite(data[2]);
    if (finite)
        std::copy(data, data + 3, xyz);
    SafeArrayUnaccessData(out.parray);
    return finite;
}

} // namespace

// The add-in's box of an assembly: the boxes of its components' scans, each
// moved by its component's transform, so that Kestora frames the scans.  A
// host call that fails leaves its component out (or the box as it was) and
// is told once.
HRESULT CKestoraAssembly::UpdateAssemblyModelBox()
{
    HostCallCheck check;
    CComPtr<IKestoraGeometryFactory> factory;
    if (!g_pKestoraApp || !check(g_pKestoraApp->QueryGeometryFactory(&factory)) || !factory) {
        if (FAILED(check.failure))
            ReportComFailure(check.failure);
        return S_OK;
    }
    // Until the first component has been added, lo and hi hold only zeros. Without this flag a
    // scan lying from 5 to 8 on an axis would give a box from 0 to 8.
    bool any = false;
    double lo[3] = {}, hi[3] = {};
    HRESULT listed = S_OK;
    for (IKestoraComponent* component : Components(m_pHostDoc, &listed)) {
        CComPtr<IKestoraDoc> doc;
        if (!check(component->QueryModelDocument(&doc)) || !doc)
            continue;
        CKestoraPart* part = nullptr;
        if (!FindPartDocument(doc, &part) || !part || part->m_ScanModel.m_Model.IsEmpty())
            continue;
        CComPtr<IKestoraMathTransform> transform;
        if (!check(component->QueryTransform(&transform)) || !transform)
            continue;
        const ReBox box = part->m_ScanModel.m_Model.CalculateBoxForAddIn();
        const RePoint<double> low = box.GetMinPoint(), high = box.GetMaxPoint();
        double a[3] = {low[0], low[1], low[2]};
        double b[3] = {high[0], high[1], high[2]};
        if (!TransformCorner(factory, transform, a, check) || !TransformCorner(factory, transform, b, check))
            continue;
        for (int i = 0; i < 3; ++i) {
            const double l = std::min(a[i], b[i]), h = std::max(a[i], b[i]);
            lo[i] = any ? std::min(lo[i], l) : l;
            hi[i] = any ? std::max(hi[i], h) : h;
        }
        any = true;
    }
    // Added after the loop, so a failure met while handling a component takes precedence over one
    // from listing them.
    check(listed);
    CComPtr<IKestoraDocExtension> extension;
    if (any && m_pHostDoc && check(m_pHostDoc->QueryExtension(&extension)) && extension) {
        // Kestora takes the corners as its own points.
        CComPtr<IKestoraMathPoint> low = HostPoint(factory, lo, check), high = HostPoint(factory, hi, check);
        // The old box is cleared only once both new points exist, so a failure in making them
        // leaves the assembly with the box it had.
        if (low && high && check(extension->ClearAddinBox()))
            check(extension->SetAddinBox(CComVariant(static_cast<IUnknown*>(low.p)),
                                         CComVariant(static_cast<IUnknown*>(high.p))));
    }
    if (FAILED(check.failure))
        ReportComFailure(check.failure);
    return S_OK;
}

// A drawing holds no scans, so the end of the document is the only event that needs an answer.
HRESULT CKestoraDrawing::OnDocEvent(DISPID id, DISPPARAMS*)
{
    if (id == kestora::kDrwDestroy)
        DetachDocument();
    return S_OK;
}

// --- working state shared with the pages ------------------------------------------------

HRESULT CKestoraPart::OnExtractionRefresh()
{
    // The switch is off while the add-in itself changes the visibility of faces, so the page is
    // not told about its own work.
    if (!g_bFaceVisibilityEvents)
        return S_OK;
    if (auto* page = PageInSlot(m_Pages, &uiPageSlots_c::m_pExtractionPage))
        page->OnHostFacesChanged();
    return S_OK;
}

// Keeps the first view saved. Later calls do nothing until the saved pointers are cleared, so
// steps in between cannot overwrite the position to return to.
void CKestoraPart::SaveViewOrientation()
{
    if (m_pSavedOrientation || m_pSavedTranslation || !m_pHostDoc)
        return;
    CComPtr<IKestoraModelView> view;
    m_pHostDoc->QueryActiveView(&view);
    if (!view)
        return;
    view->QueryOrientation(&m_pSavedOrientation);
    view->QueryTranslation(&m_pSavedTranslation);
    view->QueryScale(&m_dSavedScale);
}

void CKestoraPart::ClearWizardData(int)
{
    std::vector<ReObject*> objects;
    // The member is emptied before anything is deleted, so code that runs during the deletions
    // finds an empty list and no object is deleted twice.
    objects.swap(m_WizardData);
    for (ReObject* object : objects) {
        // Each object leaves the model's temporary list before it is deleted, or the list would be
        // left with a pointer to freed memory.
        m_ScanModel.RemoveTemporaryObject(object);
        delete object;
    }
}
