// The automatic surfacing page: its controls, the preparation and
// restoration of the working mesh, the run and its patch results.
// Feature-line editing is in uiAutoSurfaceLines.cpp, the surface bodies made
// on acceptance in uiAutoSurfaceBodies.cpp.
#include "surface/uiAutoSurfacePage.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "pages/uiPageOperation.h"
#include "pages/uiPageState.h"
#include "surface/SurfaceCommon.h"
#include "talvexres/ResourceIds.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr long kGroupMain = 10352;
constexpr long kGroupPatches = 10353;
constexpr long kSlider = 10355;
constexpr long kStart = 10357;
constexpr long kEditLines = 10358;
constexpr long kAddLine = 10360;
constexpr long kDeleteLine = 10361;
constexpr long kMoveVertex = 10362;
constexpr long kRelaxLine = 10363;
constexpr long kShowBoundaries = 10364;
constexpr long kPatchList = 10369;
// The menu entries use the four consecutive ids from here to kMenuRelaxLine, 10365 to 10368.
// CreatePage loops over the range and OnMenuEntryChosen turns an id into an offset, so an id in
// between must not be given to anything else.
constexpr long kMenuAddLine = 10365;
constexpr long kMenuRelaxLine = 10368;
constexpr long kHelpTopic = 184829;
constexpr long kPatchListSink = 10005;

std::wstring Text(unsigned id)
{
    return Services().LoadText(id);
}

// Resource text `id` with its first "%d" replaced by `value`.
std::wstring Format(unsigned id, long long value)
{
    std::wstring text = Text(id);
    const std::size_t at = text.find(L"%d");
    // A text without "%d" comes back unchanged, so the number is then simply not shown.
    if (at != std::wstring::npos)
        text.replace(at, 2, std::to_wstring(value));
    return text;
}

}  // namespace

// On a range of 0 to 100, position 50 gives 0.5 and position 3 gives 0.03, which is raised to
// 0.06. An empty range would divide by zero, so it counts as 0 and also gives 0.06. Nothing limits
// the result from above: a position beyond the maximum gives more than 1.
double AutoSurfaceDetailFactor(double position, double minimum, double maximum)
{
    const double f = maximum == minimum ? 0.0 : (position - minimum) / (maximum - minimum);
    return std::max(f, 0.06);
}

uiAutoSurfacePage_c::~uiAutoSurfacePage_c()
{
    // The worker reads the working mesh and writes into m_pRun through this page, so it has to end
    // before any member is freed.
    if (m_pWorker && m_pWorker->Running()) {
        m_pWorker->RequestStop();
        m_pWorker->Join();
    }
    ClearFeatureLines(true);
    for (ReBSurface* s : m_vPatchSurfaces)
        delete s;
    ReleaseCreated();
}

// The wizard state is looked up at each call instead of being kept. The result is null when there
// is no active part or when another part than this page's is active, so callers test it.
uiWizardState_s* uiAutoSurfacePage_c::Wizard() const
{
    uiPagePart active;
    if (!Services().ActivePart(active) || active.part != m_pPart)
        return nullptr;
    return active.wizard;
}

// Gives back the page's counted references. The list is emptied as well, so a second call releases
// nothing twice.
void uiAutoSurfacePage_c::ReleaseCreated()
{
    for (IKestoraFeature* f : m_CreatedFeatures)
        f->Release();
    m_CreatedFeatures.clear();
}

// Answers 1 when the page is up, also when its controls are switched off for a tiny mesh, and 0
// when there is no usable mesh or the host page cannot be opened.
int uiAutoSurfacePage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    uiWizardState_s* wizard = Wizard();
    ReEntity* working = wizard ? wizard->m_pWorkingEntity : nullptr;
    if (!working || (working->GetObjectType() != OT_MESH && working->GetObjectType() != OT_SUBMESH)) {
        Services().TellUser(kIdsNotAMesh);
        return 0;
    }
    m_pWorkingEntity = working;
    // A sub-mesh is surfaced through a mesh built from it, which the page owns in m_pBuiltMesh. A
    // whole mesh is only borrowed from the model. OnPageClosing tells the two cases apart by
    // m_pBuiltMesh.
    if (working->GetObjectType() == OT_SUBMESH) {
        m_pBuiltMesh.reset(static_cast<ReSubMesh*>(working)->BuildMeshFromSubMesh());
        m_pWorkingMesh = m_pBuiltMesh.get();
    } else {
        m_pWorkingMesh = static_cast<ReMesh*>(working);
    }
    if (!m_pWorkingMesh)
        return 0;
    if (!OpenHostPage(Text(kIdsAutoSurfTitle), 10775))
        return 0;
    // Without a group the control stays null and is still passed to Attach, so a failed
    // InsertGroup does not stop the rest of the page from being built.
    auto insert = [](IKestoraPageGroup* group, long id, long kind, unsigned caption) {
        CComPtr<IUnknown> control;
        if (group) {
            CComBSTR text(Text(caption).c_str());
            group->InsertControl(id, kind, text, 1, 3, text, &control);
        }
        return control;
    };
    {
        CComBSTR caption(Text(kIdsAutoSurfGroup).c_str());
        m_pHostPage->InsertGroup(kGroupMain, caption, 12, &m_pGroupMain);
    }
    m_Slider.Attach(insert(m_pGroupMain, kSlider, kestora::kControlSlider, kIdsAutoSurfDetail), 1, 1, 0, 50, 0, 100, 5,
                    0);
    m_Slider.SetValue(50);
    // Set by hand to agree with the slider: 50 on 0 to 100 is a factor of 0.5.
    m_dDetailFactor = 0.5;
    m_btnStart.Attach(insert(m_pGroupMain, kStart, kestora::kControlButton, kIdsAutoSurfStart), 1, 1);
    m_chkEditLines.Attach(insert(m_pGroupMain, kEditLines, kestora::kControlCheckbox, kIdsAutoSurfEditLines), 1, 1, 0);
    // The edit tools are attached hidden. ShowEditTools brings them up when editing starts.
    auto tool = [&](CKestoraBitmapButton& button, long id, unsigned caption, const wchar_t* bitmap) {
        button.Attach(insert(m_pGroupMain, id, kestora::kControlBitmapButton, caption), 0, 1);
        button.SetBitmapFile(Services().BitmapPath(bitmap));
    };
    tool(m_btnAddLine, kAddLine, kIdsAutoSurfAddLine, L"AddLine.bmp");
    tool(m_btnDeleteLine, kDeleteLine, kIdsAutoSurfDeleteLine, L"DeleteLine.bmp");
    tool(m_btnMoveVertex, kMoveVertex, kIdsAutoSurfMoveVertex, L"MoveVertex.bmp");
    tool(m_btnRelaxLine, kRelaxLine, kIdsAutoSurfRelaxLine, L"RelaxLine.bmp");
    // Matches the initial m_nEditMode of 0, add line.
    m_btnAddLine.SetPressed(true);
    m_chkShowBoundaries.Attach(insert(m_pGroupMain, kShowBoundaries, kestora::kControlCheckbox,
                                      kIdsAutoSurfShowBoundaries),
                               0, 1, 0);
    m_chkShowBoundaries.SetChecked(true);  // checked, though hidden until editing starts
    {
        CComBSTR caption(Text(kIdsAutoSurfFailedPatches).c_str());
        m_pHostPage->InsertGroup(kGroupPatches, caption, 12, &m_pGroupPatches);
    }
    // The list shows only while there are failed patches.
    m_PatchList.Create(m_pGroupPatches, kPatchList, Text(kIdsAutoSurfFailedPatches), Text(kIdsAutoSurfFailedPatches),
                       Services().Model(m_pPart), kPatchListSink,
                       [this](DISPID event, long row, const std::wstring&) {
                           if (event == kListOnSelectItem)
                               OnPatchChosen(row);
                       });
    ShowPatchList(false);
    for (long id = kMenuAddLine; id <= kMenuRelaxLine; ++id) {
        // The caption is found by offset from the add-line text, so the four text ids must be
        // consecutive and in the order add, delete, move, relax, the same order as the table in
        // OnMenuEntryChosen.
        CComBSTR text(Text(kIdsAutoSurfAddLine + static_cast<unsigned>(id - kMenuAddLine)).c_str());
        m_pHostPage->AddMenuEntry(id, text, 1, text);
    }
    UpdateMessage();
    m_pHostPage->Show();

    // The surfaces follow the normals: they are made outward for the run and
    // given back as they were when the page closes.
    if (!m_pWorkingMesh->IsNormalConsist()) {
        try {
            // The copy is taken before the normals are touched, since RestoreWorkingMesh gets the
            // old state from it.
            m_pMeshBackup = std::make_unique<ReMesh>(*m_pWorkingMesh);
        } catch (const std::bad_alloc&) {
            m_pMeshBackup.reset();
        }
        // When memory does not suffice for the copy, the mesh keeps its normals as they are: a
        // change that could not be taken back is not made.
        if (m_pMeshBackup) {
            m_bNormalsFlipped = 1;
            m_pWorkingMesh->MakeNormalOutward();
        }
    }
    m_pWorkingMesh->CalculateBox();
    if (m_pWorkingMesh->GetMinMaxBox().DiagonalLength() < 0.001) {
        // The page stays open with its controls off. The flag also makes StartRun and
        // BuildEditableSurfacing return at once, and keeps the slider and checkbox handlers from
        // enabling the controls again.
        m_bDisabled = 1;
        m_chkEditLines.SetEnabled(false);
        m_btnStart.SetEnabled(false);
        m_Slider.SetEnabled(false);
        Services().TellUser(kIdsAutoSurfMeshTooSmall);
    }
    return 1;
}

// The scan can be surfaced: one manifold piece, closed or open (an open
// scan gives a sheet whose free edges follow its boundary).  Tells the
// user why not.
bool uiAutoSurfacePage_c::CheckScan()
{
    // An absent or empty mesh is refused before Analysis is called on it.
    if (!m_pWorkingMesh || m_pWorkingMesh->GetNumOfFaces() == 0) {
        Services().TellUser(kIdsMeshWithoutTriangles);
        return false;
    }
    m_pWorkingMesh->Analysis(0);
    const ReMeshAnalysis& a = m_pWorkingMesh->GetAnalysis();
    // Stays 0 when the scan is accepted. The first test that applies chooses the message, so a
    // scan in two pieces that also has a non-manifold edge is reported as non-manifold. Boundary
    // edges are not tested, because open scans are allowed.
    unsigned refusal = 0;
    if (a.nFaces == 0)
        refusal = kIdsMeshWithoutTriangles;
    else if (a.nNonManifoldEdges > 0 || a.nNonManifoldVertices > 0)
        refusal = kIdsAutoSurfNonManifold;
    else if (a.nComponents > 1)
        refusal = kIdsAutoSurfSeveralPieces;
    if (refusal)
        Services().TellUser(refusal);
    return refusal == 0;
}

// --- the run ------------------------------------------------------------------

void uiAutoSurfacePage_c::StartRun()
{
    // A result that is still current makes another press do nothing until the slider moves or
    // editing is switched. CheckScan comes last because it analyses the mesh and may show a
    // message, which must not happen while a run is pending.
    if (m_bResultCurrent || m_pRun || m_bDisabled || !CheckScan())
        return;
    TakeDetailFactor();
    m_bResultCurrent = 1;
    m_btnStart.SetEnabled(false);
    // A non-null m_pRun is what marks a run as pending. It has to exist before the worker starts,
    // because the worker writes its result into it.
    m_pRun = std::make_unique<RunResult>();
    auto worker = std::make_unique<uiPageWorker_c>(kIdsAutoSurfProgress, kIdsOutOfMemory, kIdsMeshWithoutTriangles);
    // The operation member takes ownership on the next line. The reference is taken first and
    // stays valid, as the move changes the owner and not the object; m_pWorker is only a borrowed
    // pointer to it.
    uiPageWorker_c& started = *worker;
    m_pOperation = std::move(worker);
    m_pWorker = &started;
    m_bWorkerBusy = 1;
    // The parameters are built here, so the texts are loaded on the calling thread. The worker's
    // function holds its own copy, because StartRun returns while the run is still going.
    AutoSurfacingRunParams params = RunParams();
    if (started.Start([this, params](const ReProgress& progress) mutable {
            params.progress = progress;
            RunAutoSurfacing(params);
        }))
        return;
    // No worker to be had: the run happens here.
    m_pWorker = nullptr;
    m_pOperation->RunWork([this, &params](const ReProgress& progress) {
        params.progress = progress;
        RunAutoSurfacing(params);
    });
    OnSurfacingDone();
}

// The detail factor from the slider for a run, kept with the scan too.
void uiAutoSurfacePage_c::TakeDetailFactor()
{
    // Reads the slider itself, so a move made during the previous run takes effect now.
    m_dDetailFactor = AutoSurfaceDetailFactor(m_Slider.GetValue(), 0, 100);
    m_pWorkingMesh->SetSliderFactor(m_dDetailFactor);
}

AutoSurfacingRunParams uiAutoSurfacePage_c::RunParams() const
{
    // The page's setting as the start took it: slider moves wait for the
    // next start while a run is pending.
    AutoSurfacingRunParams params;
    params.detail = m_dDetailFactor;
    params.fittingMessage = Text(kIdsAutoSurfFitting);
    return params;
}

// Runs on the worker when there is one, and reads m_bEditing, m_pSegmenter and m_pHEMesh there.
// They must not change while a run is pending; for that reason OnCheckboxToggled ignores the edit
// box as long as m_pRun is set.
void uiAutoSurfacePage_c::RunAutoSurfacing(const AutoSurfacingRunParams& params)
{
    // A run while the feature lines are edited keeps the regions and makes
    // the patches again.
    const bool again = m_bEditing && m_pSegmenter && m_pHEMesh;
    *m_pRun = SurfaceMeshAutomatically(*m_pWorkingMesh, again ? m_pSegmenter : nullptr, params);
    m_bWorkerBusy = 0;
}

void uiAutoSurfacePage_c::OnWorkerDone()
{
    // When the page was closed under the worker, OnPageClosing has already completed the run and
    // m_pRun is empty. A notification that arrives later then does nothing.
    if (m_pRun)
        OnSurfacingDone();
}

// Takes ownership of what the run made. A full run replaces the half-edge mesh, the segmenter and
// the line editor together; a run on kept regions leaves those three alone and replaces only the
// patch mesh, surfaces and boundaries.
void uiAutoSurfacePage_c::InstallResult(RunResult& r)
{
    if (r.full) {
        // Called while the members still hold the previous run's objects, before the new pointers
        // overwrite them.
        ClearFeatureLines(true);
        m_pHEMesh = r.heMesh.release();
        m_pSegmenter = r.segmenter.release();
        m_pLineEdit = new ReHEFeatureLineEdit;
        m_pLineEdit->SetHEMesh(m_pHEMesh);
        m_pLineEdit->SetSubRegionManager(m_pSegmenter->GetSubRegionManager());
        // The last edit belonged to the regions just replaced, so it can no longer be undone.
        m_nLastEdit = -1;
    }
    // The old surfaces are held by raw pointers, so they have to be deleted before the vector is
    // overwritten below.
    RemovePatchPreviews();
    delete m_pPatchMesh;
    m_pPatchMesh = r.patchMesh.release();
    m_vPatchSurfaces = std::move(r.surfaces);
    // A moved-from vector has no guaranteed content. Emptying it makes sure the result no longer
    // lists surfaces that the page now owns.
    r.surfaces.clear();
    m_vPatchBoundaries = std::move(r.boundaries);
    // Without a model the surfaces are kept all the same, just without a preview.
    if (CTalvexModel* model = Services().Model(m_pPart))
        for (ReBSurface* s : m_vPatchSurfaces)
            model->AddTemporaryObject(s);
}

void uiAutoSurfacePage_c::OnSurfacingDone()
{
    // Run and operation are moved out of the members first. RunPending is false from here on, and
    // a nested or second call finds nothing and returns early. The local operation also keeps the
    // worker object alive until it has been joined below.
    std::unique_ptr<RunResult> run = std::move(m_pRun);
    std::unique_ptr<uiPageOperation_c> op = std::move(m_pOperation);
    if (m_pWorker)
        m_pWorker->Join();
    m_pWorker = nullptr;
    m_bWorkerBusy = 0;
    if (!run || !op)
        return;
    if (op->Progress().Stopped()) {
        // Cancelled: nothing of the run is kept, the scan was only read.
        op->Note(uiOperationOutcome::Stopped, {});
        op->Finish();
        m_bResultCurrent = 0;
        m_btnStart.SetEnabled(true);
        UpdateMessage();
        Services().RedrawViews(m_pHostDoc);
        return;
    }
    op->Finish();
    if (run->conversionFailed) {
        // A mesh that cannot be converted will not convert with another detail setting either, so
        // the slider and checkbox handlers test this flag and keep the controls off.
        m_nConversion = 0;
        m_Slider.SetEnabled(false);
        m_btnStart.SetEnabled(false);
        Services().TellUserText(surface::RefusalText(kIdsMeshWithoutTriangles, run->reason));
        return;
    }
    // A run without patches keeps the previous result.
    if (run->patchMesh && !run->surfaces.empty())
        InstallResult(*run);
    else if (run->full && !run->reason.empty())
        Services().TellUserText(surface::RefusalText(0, run->reason));
    // While editing, the lines are rebuilt and Start is available at once, since each edit can
    // call for new patches. Otherwise Start stays disabled until the slider moves or the edit box
    // is toggled.
    if (m_bEditing) {
        RefreshFeatureLines(true);
        m_btnStart.SetEnabled(true);
        m_bResultCurrent = 0;
    } else {
        m_chkEditLines.SetEnabled(true);
        m_chkEditLines.SetChecked(false);
    }
    EnableUndo(false);
    m_bLinesValid = 1;
    HostSurfaceTest();
    UpdateMessage();
    Services().RedrawViews(m_pHostDoc);
}

void uiAutoSurfacePage_c::HostSurfaceTest()
{
    // The flags run parallel to m_vPatchSurfaces, one per patch, and GetPatchBoundaries takes them
    // in that order. The failed list only points into m_vPatchSurfaces and owns nothing.
    m_vHostSurfaceOk.clear();
    m_vFailedPatches.clear();
    m_FailedPatchNames.clear();
    IKestoraApp* app = Services().Application();
    for (ReBSurface* s : m_vPatchSurfaces) {
        const int ok = CheckHostSurfaceFromBSurface(app, s);
        m_vHostSurfaceOk.push_back(ok);
        if (!ok) {
            s->CalculateBox();
            s->SetColor(128, 0, 0);
            m_vFailedPatches.push_back(s);
        }
    }
    m_vFailedBoundaries.clear();
    if (m_pSegmenter && !m_vPatchSurfaces.empty())
        m_pSegmenter->GetPatchBoundaries(m_vHostSurfaceOk, m_vFailedBoundaries);
    ShowPatchList(!m_vFailedPatches.empty());
    if (!m_vFailedPatches.empty()) {
        m_PatchList.Reset();
        const std::wstring base = Text(kIdsAutoSurfFailedPatch);
        for (std::size_t i = 0; i < m_vFailedPatches.size(); ++i) {
            // The number counts the failures, not the patches. If the second and fourth of five
            // patches fail, the flags are 1, 0, 1, 0, 1 and the names end in <1> and <2>.
            const std::wstring name = base + L" <" + std::to_wstring(i + 1) + L">";
            m_vFailedPatches[i]->SetName(name);
            m_FailedPatchNames.push_back(name);
            m_PatchList.Add(name);
        }
    }
}

void uiAutoSurfacePage_c::ShowPatchList(bool shown)
{
    m_PatchList.SetVisible(shown);
    if (IKestoraPageControl* holder = m_PatchList.Holder())
        holder->SetVisible(shown ? VARIANT_TRUE : VARIANT_FALSE);
}

void uiAutoSurfacePage_c::UpdateMessage()
{
    if (!m_pHostPage)
        return;
    // The count comes from the segmenter's layout and is 0 until a run has left a patch mesh.
    const long long patches = m_pSegmenter && m_pPatchMesh ? m_pSegmenter->GetLayout().patches.size() : 0;
    std::wstring text = Format(kIdsAutoSurfPatchCount, patches);
    if (!m_vFailedPatches.empty())
        text += Format(kIdsAutoSurfOpenBoundaries, static_cast<long long>(m_vFailedPatches.size()));
    m_pHostPage->SetMessageText(CComBSTR(text.c_str()));
}

int uiAutoSurfacePage_c::BuildEditableSurfacing()
{
    if (m_pRun || m_bDisabled || !CheckScan())
        return 0;
    TakeDetailFactor();
    // Editing is switched off for the run. RunAutoSurfacing then segments the mesh anew instead of
    // keeping the regions, and OnSurfacingDone takes its branch for a normal run. The old value is
    // put back afterwards.
    const int editing = m_bEditing;
    m_bEditing = 0;
    m_pRun = std::make_unique<RunResult>();
    m_pOperation = std::make_unique<uiPageOperation_c>(kIdsAutoSurfProgress, kIdsOutOfMemory, 0);
    AutoSurfacingRunParams params = RunParams();
    m_pOperation->RunWork([this, &params](const ReProgress& progress) {
        params.progress = progress;
        RunAutoSurfacing(params);
    });
    // Both outcomes are read before OnSurfacingDone, which empties m_pRun and m_pOperation.
    const bool converted = !m_pRun->conversionFailed;
    const bool stopped = m_pOperation->Progress().Stopped();
    OnSurfacingDone();
    m_bEditing = editing;
    return converted && !stopped && m_pLineEdit ? 1 : 0;
}

void uiAutoSurfacePage_c::RemovePatchPreviews()
{
    CTalvexModel* model = Services().Model(m_pPart);
    // Each surface leaves the model before it is deleted, so the model never holds a pointer to a
    // freed one.
    for (ReBSurface* s : m_vPatchSurfaces) {
        if (model)
            model->RemoveTemporaryObject(s);
        delete s;
    }
    m_vPatchSurfaces.clear();
    // These point at the surfaces just deleted.
    m_vFailedPatches.clear();
}

// --- the handlers -------------------------------------------------------------

HRESULT uiAutoSurfacePage_c::OnButtonPressed(long id)
{
    // The mode numbers do not follow the button order: moving a vertex is 1 and deleting a line is
    // 2.
    switch (id) {
    case kStart: StartRun(); break;
    case kAddLine: SetEditMode(0); break;
    case kDeleteLine: SetEditMode(2); break;
    case kMoveVertex: SetEditMode(1); break;
    case kRelaxLine: SetEditMode(3); break;
    default: break;
    }
    return S_OK;
}

HRESULT uiAutoSurfacePage_c::OnSliderMoved(long, double position)
{
    // This may enable Start during a pending run; a press is then turned away by StartRun, which
    // checks m_pRun.
    m_btnStart.SetEnabled(!m_bDisabled && m_nConversion != 0);
    // The existing lines no longer match the setting, so ticking the edit box next runs the
    // segmentation again.
    m_bLinesValid = 0;
    // A pending run reads the setting on its worker: the move then counts
    // from the next start, which reads the slider again.
    if (!m_pRun)
        m_dDetailFactor = AutoSurfaceDetailFactor(position, 0, 100);
    m_bResultCurrent = 0;
    Services().RedrawViews(m_pHostDoc);
    return S_OK;
}

HRESULT uiAutoSurfacePage_c::OnCheckboxToggled(long id, VARIANT_BOOL checked)
{
    if (id == kShowBoundaries) {
        Services().RedrawViews(m_pHostDoc);
        return S_OK;
    }
    // The lines belong to the run's objects: nothing changes under a running worker.
    if (id != kEditLines || m_pRun)
        return S_OK;
    if (checked) {
        // Lines that still match the slider are edited as they are. Otherwise a new run is made
        // here first, and the box is unticked if it fails or is cancelled.
        if (!m_bLinesValid && !BuildEditableSurfacing()) {
            m_chkEditLines.SetChecked(false);
            return S_OK;
        }
        m_bLinesValid = 1;
        m_bEditing = 1;
        RefreshFeatureLines(true);
        // Runs during editing keep the regions, so the slider is locked until editing ends.
        m_Slider.SetEnabled(false);
        ShowEditTools(true);
        SetEditMode(0);
    } else {
        // m_bLinesValid is left as it is, so ticking the box again without moving the slider needs
        // no new run.
        m_bEditing = 0;
        ClearFeatureLines(false);
        m_Slider.SetEnabled(!m_bDisabled && m_nConversion != 0);
        ShowEditTools(false);
    }
    m_btnStart.SetEnabled(!m_bDisabled && m_nConversion != 0);
    EnableUndo(false);
    // Lets Start run again although the slider has not moved.
    m_bResultCurrent = 0;
    Services().RedrawViews(m_pHostDoc);
    return S_OK;
}

void uiAutoSurfacePage_c::ShowEditTools(bool on)
{
    for (CKestoraControl* c : std::initializer_list<CKestoraControl*>{&m_btnAddLine, &m_btnDeleteLine,
                                                                      &m_btnMoveVertex, &m_btnRelaxLine,
                                                                      &m_chkShowBoundaries})
        c->SetVisible(on);
}

HRESULT uiAutoSurfacePage_c::OnKeyPressed(long key, long, long, long, VARIANT_BOOL* handled)
{
    if (handled)
        *handled = VARIANT_FALSE;
    // Keys are compared as characters, so only a lower-case q stops a run. The merge key leaves
    // the event unhandled, while the stop key marks it handled.
    if (key == '.' && m_bEditing) {
        MergeSelectedLines();
        Services().RedrawViews(m_pHostDoc);
    } else if (key == 'q' && m_pWorker && m_pWorker->Running()) {
        m_pWorker->RequestStop();
        if (handled)
            *handled = VARIANT_TRUE;
    }
    return S_OK;
}

HRESULT uiAutoSurfacePage_c::OnMenuEntryChosen(long id)
{
    // Edit modes in menu order: add, delete, move, relax. Entry 10367 has offset 2 and gives mode
    // 1, move vertex.
    static const int modes[] = {0, 2, 1, 3};
    if (id >= kMenuAddLine && id <= kMenuRelaxLine)
        SetEditMode(modes[id - kMenuAddLine]);
    return S_OK;
}

HRESULT uiAutoSurfacePage_c::OnMenuEntryState(long, long* state)
{
    if (state)
        *state = m_bEditing ? 1 : 0;
    return S_OK;
}

HRESULT uiAutoSurfacePage_c::OnUndoRequested()
{
    if (m_bEditing)
        UndoLastEdit();
    // Only one edit can be taken back, so undo is switched off after use.
    EnableUndo(false);
    return S_OK;
}

long uiAutoSurfacePage_c::HelpTopic() const
{
    return kHelpTopic;
}

HRESULT uiAutoSurfacePage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    // With m_bForward at 0, OnPageClosing leaves m_bClosedForward at 0 even for an accepting
    // close. Going back therefore discards the patches and makes no bodies.
    m_bForward = 0;
    m_bContinueWizard = 1;
    uiStepLeave how;
    how.accept = true;
    how.afterClose = [this] {
        if (CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart))
            features->ShowPageHiddenEntities();
    };
    return LeaveForStep(WS_SURFACE, uiStepDirection::Back, handled, how);
}

HRESULT uiAutoSurfacePage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    // This flag makes an accepting close go through FinishSurfacing.
    m_bForward = 1;
    m_bContinueWizard = 1;
    uiStepLeave how;
    how.accept = true;
    // Runs after the page has closed. The wizard is looked up at that time and may be gone, in
    // which case the route is not recorded.
    how.afterClose = [this] {
        if (uiWizardState_s* wizard = Wizard())
            wizard->m_SurfacingRoute = uiSurfacingRoute::Automatic;
    };
    return LeaveForStep(WS_COMPLETION, uiStepDirection::Forward, handled, how);
}

HRESULT uiAutoSurfacePage_c::OnPageClosing(long reason)
{
    m_bClosedForward = 0;
    if (reason == kestora::kCloseOk || reason == kestora::kCloseApply)
        m_bClosedForward = m_bForward;
    else if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost)
        m_bCancelled = 1;
    if (m_pWorker && m_pWorker->Running()) {
        // Closed under a running worker: it stops and its result goes.
        m_pWorker->RequestStop();
        // Called directly instead of waiting for the worker's notification: it joins the worker
        // and clears m_pRun, so nothing below works on a mesh that is still being read.
        OnSurfacingDone();
    }
    if (m_bClosedForward) {
        m_bAccepting = 1;
        // The bodies are made while the mesh still has the normals the run used; only then is it
        // put back.
        FinishSurfacing();
        RestoreWorkingMesh();
    } else {
        RemovePatchPreviews();
        ClearFeatureLines(true);
        m_vFailedPatches.clear();
        RestoreWorkingMesh();
        if (CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart))
            if (m_pWorkingEntity)
                features->SetEntityShown(m_pWorkingEntity, 1);
    }
    // A built mesh belongs to the page and is dropped, with the borrowed pointer to it cleared
    // first. The model's own mesh lives on, so its analysis, box and display are brought up to
    // date after the restoration.
    if (m_pBuiltMesh) {
        m_pWorkingMesh = nullptr;
        m_pBuiltMesh.reset();
    } else if (m_pWorkingMesh) {
        m_pWorkingMesh->Analysis(0);
        m_pWorkingMesh->CalculateBox();
        if (m_pHostDoc) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            m_pHostDoc->Rebuild(1, &ok);
        }
        m_pWorkingMesh->UpdateDisplayData();
    }
    m_bEditing = 0;
    Services().ResetSelection(m_pPart);
    // Applies to a cancelled page and to an accepted one that does not lead on to another wizard
    // step. Moving to a neighbouring step leaves the flags alone.
    if (m_bCancelled || (!m_bContinueWizard && m_bClosedForward))
        Services().RestoreTextureFlags(m_pPart);
    return S_OK;
}

HRESULT uiAutoSurfacePage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    // No list event may reach the page once it gives up its slot below.
    m_PatchList.Disconnect();
    Services().DeletePendingObjects(m_pPart);
    ReleaseSlot();
    return S_OK;
}

void uiAutoSurfacePage_c::RestoreWorkingMesh()
{
    // Does nothing when the normals were never changed or have already been restored, so both
    // closing branches can call it.
    if (!m_bNormalsFlipped || !m_pMeshBackup || !m_pWorkingMesh)
        return;
    // The backup dates from when the page opened. The present visibility is put back after the
    // assignment, so a change made since then is kept.
    const int shown = m_pWorkingMesh->IsShown() ? 1 : 0;
    *m_pWorkingMesh = *m_pMeshBackup;
    m_pWorkingMesh->SetShown(shown);
    m_pMeshBackup.reset();
    m_bNormalsFlipped = 0;
}

void RegisterAutoSurfacePage()
{
    // Passes the address of the factory function, so no page is constructed at registration.
    RegisterStepPage(WS_AUTOSURFACE, &CreateWizardPage<uiAutoSurfacePage_c>);
}
