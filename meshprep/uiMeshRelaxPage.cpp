/*
 * Thins the wizard's point cloud and turns what is left into a mesh. The percent box, the slider
 * and the count box describe one target; an edit to one updates the others and leads to
 * SampleCloud, which marks points as deleted but leaves them in the cloud, so the next sampling
 * starts again from the full set. Forward builds the mesh, on the calling thread for small targets
 * and on a worker for larger ones, and both routes end in OnReconstructionDone, which swaps the
 * cloud for the mesh or reports why there is none. While m_bWorkerRunning is set the worker reads
 * the cloud, so Back and Forward are refused. Closing either restores the marks, removes the
 * marked points for good, or keeps what Forward handed over.
 */
#include "meshprep/uiMeshRelaxPage.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/CloudSampling.h"
#include "meshprep/MeshPrepCommon.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageManager.h"
#include "pages/uiPageOperation.h"
#include "talvexres/ResourceIds.h"

#include <algorithm>
#include <cmath>
#include <system_error>

using namespace meshprep;

namespace {

// Also guards the downcast in CreatePage: only these two object types are treated as RePointCloud.
// Null gives false.
bool IsCloud(const ReEntity* e)
{
    return e && (e->GetObjectType() == OT_POINTCLOUD || e->GetObjectType() == OT_COLORPOINTCLOUD);
}

// A missing flag counts as not cancelled.
bool Cancelled()
{
    const ReCancelFlag* flag = Services().CancelFlag();
    return flag && flag->load() != 0;
}

} // namespace

uiMeshRelaxPage_c::uiMeshRelaxPage_c() = default;

uiMeshRelaxPage_c::~uiMeshRelaxPage_c()
{
    // The page never goes while its worker runs; should it, the worker
    // still ends before the members it uses (the build record is declared
    // after the operation, so it would go first).
    if (m_pWorker && m_pWorker->Running()) {
        m_pWorker->RequestStop();
        m_pWorker->Join();
    }
}

// Counts marked points too, since sampling only flags them. The base of the percentage therefore
// stays the same however often the user samples.
int uiMeshRelaxPage_c::BaseCount() const
{
    return m_pCloud ? m_pCloud->GetNumOfPoints() : 0;
}

// Truncates, so the kept count is never rounded up: with 1001 points, 25 percent gives 75 * 1001 /
// 100 = 750.75 and 750 points stay.
int uiMeshRelaxPage_c::KeptFor(int percent) const
{
    return static_cast<int>((100.0 - percent) * BaseCount() / 100.0);
}

// Inverse of KeptFor, rounded to the nearest whole percent: 750 kept of 1001 gives 100 - 74.93 +
// 0.5 = 25.57, so 25. An empty cloud gives 0 instead of a division by zero.
int uiMeshRelaxPage_c::PercentFor(int kept) const
{
    const int count = BaseCount();
    return count > 0 ? static_cast<int>(100.0 - kept * 100.0 / count + 0.5) : 0;
}

int uiMeshRelaxPage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    const MeshPrepPart s = State();
    ReEntity* working = s.wizard ? s.wizard->m_pWorkingEntity : nullptr;
    if (!working || !IsCloud(working)) {  // a mesh has a page of its own
        TellUser(kIdsRelaxNoEntity);
        ReleaseSlot();
        return 0;
    }
    if (!OpenHostPage(Text(kIdsRelaxTitle), 535)) {
        ReleaseSlot();
        return 0;
    }
    m_pCloud = static_cast<RePointCloud*>(working);
    // What the earlier steps left flagged goes now.
    if (m_pCloud->GetNumOfDeletedPoints() > 0) {
        // Removal renumbers the base for everything that follows, so it comes before the target
        // count and the range of the count box are read. It cannot be undone by clearing marks;
        // setting m_bModelChangedByPage makes a cancel roll it back.
        m_pCloud->RemoveDeletedPoints();
        s.wizard->m_bModelChangedByPage = 1;
    }
    m_nTargetCount = m_pCloud->GetNumOfPoints();
    // Decides in StartReconstruction whether the build blocks the caller or gets a worker. It
    // depends on the points kept, not on the cloud's size, so it is worked out again whenever the
    // target changes.
    m_bSynchronous = m_nTargetCount < kSynchronousLimit ? 1 : 0;

    CComBSTR groupCaption(Text(kIdsRelaxSamplingGroup).c_str());
    m_pHostPage->InsertGroup(kMainGroup, groupCaption, 12, &m_pMainGroup);
    if (IKestoraPageGroup* g = m_pMainGroup) {
        // An id of 0 stands for no caption or no tip and gives an empty text without a resource
        // lookup.
        auto insert = [&](long id, long kind, unsigned caption, unsigned tip) {
            CComBSTR text(caption ? Text(caption).c_str() : L""), tipText(tip ? Text(tip).c_str() : L"");
            CComPtr<IUnknown> control;
            g->InsertControl(id, kind, text, 1, 3, tipText, &control);
            return control;
        };
        m_lblPercent.Attach(insert(kPercentLabel, kestora::kControlLabel, kIdsRelaxRemoveLabel, kIdsRelaxRemoveLabel), 1, 1);
        m_numPercent.Attach(insert(kPercentBox, kestora::kControlNumberbox, kIdsRelaxRemoveLabel, kIdsRelaxRemoveTip), 1, 1,
                            1, 0.0, 0.0, 100.0, 1.0, 0);
        m_PercentSlider.Attach(insert(kPercentSlider, kestora::kControlSlider, kIdsRelaxRemoveTip, kIdsRelaxRemoveTip), 1,
                               1, 1, 0.0, 0.0, 100.0, 10.0, 0);
        const bool cloud = m_pCloud != nullptr;
        m_lblTarget.Attach(insert(kTargetLabel, kestora::kControlLabel, cloud ? kIdsRelaxKeepPoints : kIdsRelaxKeepTriangles, 0),
                           1, 1);
        m_numTarget.Attach(insert(kTargetBox, kestora::kControlNumberbox, 0,
                                  cloud ? kIdsRelaxKeepPointsTip : kIdsRelaxKeepTrianglesTip),
                           1, 1, 1, 0.0, 0.0, m_nTargetCount, cloud ? 1.0 : 2.0, 0);
        // Starts at the full count, matching 0 percent: nothing is removed until the user changes
        // something.
        m_numTarget.SetValue(m_nTargetCount);
        if (cloud) {
            m_optRandom.Attach(insert(kOptionRandom, kestora::kControlOption, kIdsSampleRandom, kIdsSampleRandom), 1, 1, 1);
            m_optCurvature.Attach(
                insert(kOptionCurvature, kestora::kControlOption, kIdsSampleCurvature, kIdsSampleCurvature), 1, 1, 0);
            m_optUniform.Attach(insert(kOptionUniform, kestora::kControlOption, kIdsSampleUniform, kIdsSampleUniform), 1, 1,
                                0);
            m_optCurvatureMode1.Attach(
                insert(kOptionCurvatureEven, kestora::kControlOption, kIdsSampleCurvatureEven, kIdsSampleCurvatureEven), 1,
                1, 0);
            m_chkReconstructOption.Attach(
                insert(kReconstructOption, kestora::kControlCheckbox, kIdsRelaxReconstructOption, kIdsRelaxReconstructOption),
                1, 1, 0);
        }
    }
    m_pHostPage->Show();
    UpdateMessage(1);
    return 1;
}

// A nonzero flag shows the full count twice, as on opening; 0 subtracts the marked points. With
// 1000 points of which 300 are marked, flag 0 gives the pair 1000 and 700.
void uiMeshRelaxPage_c::UpdateMessage(int flag)
{
    if (!m_pHostPage)
        return;
    std::wstring text;
    if (!m_pCloud)
        return;
    const int n = m_pCloud->GetNumOfPoints();
    text = Text(kIdsRelaxCloudMessage) + Format(kIdsPointCounts, {n, flag ? n : n - m_pCloud->GetNumOfDeletedPoints()});
    CComBSTR message((Text(kIdsRelaxHeading) + L"\n" + text).c_str());
    m_pHostPage->SetMessageText(message);
}

HRESULT uiMeshRelaxPage_c::OnSliderMoved(long id, double position)
{
    if (id != kPercentSlider)
        return S_OK;
    const int p = static_cast<int>(position);
    if (p == m_nLastPercent)
        return S_OK;
    // Only the boxes follow a drag; the release applies it.
    m_numPercent.SetValue(p);
    // m_nLastPercent is left alone on purpose: it holds the percent last applied, and
    // OnSliderReleased compares against it. Dragging from 0 to 30 leaves it at 0, so the release
    // at 30 is seen as a change and samples.
    m_nPercent = p;
    m_nTargetCount = KeptFor(p);
    if (m_pCloud)
        m_bSynchronous = m_nTargetCount < kSynchronousLimit ? 1 : 0;
    m_numTarget.SetValue(m_nTargetCount);
    return S_OK;
}

HRESULT uiMeshRelaxPage_c::OnSliderReleased(long id, double position)
{
    if (id != kPercentSlider)
        return S_OK;
    const int p = static_cast<int>(position);
    // An unchanged percent is skipped only once something has been sampled; while the operation is
    // still idle, even a release at the old position goes through.
    if (p == m_nLastPercent && m_nOperation != RELAX_IDLE)
        return S_OK;
    m_nLastPercent = m_nPercent = p;
    m_numPercent.SetValue(p);
    m_nTargetCount = KeptFor(p);
    if (m_pCloud)
        m_bSynchronous = m_nTargetCount < kSynchronousLimit ? 1 : 0;
    m_numTarget.SetValue(m_nTargetCount);
    m_nOperation = RELAX_SAMPLE_CLOUD;
    ApplyOperation();
    return S_OK;
}

// Each box drives the other and the slider, then the sampling runs at once. Fractions are cut off
// before clamping, so 30.7 percent counts as 30.
HRESULT uiMeshRelaxPage_c::OnNumberEdited(long id, double value)
{
    if (id == kPercentBox) {
        const int p = std::clamp(static_cast<int>(value), 0, 100);
        m_nPercent = m_nLastPercent = p;
        m_PercentSlider.SetValue(p);
        m_nTargetCount = KeptFor(p);
        m_numTarget.SetValue(m_nTargetCount);
    } else if (id == kTargetBox) {
        // The typed count is kept exactly and only the percent is rounded. With 10000 points, 3333
        // shows as 67 percent, although KeptFor(67) would give 3300; recomputing the count from
        // the percent here would change the user's entry.
        m_nTargetCount = std::clamp(static_cast<int>(value), 0, BaseCount());
        const int p = PercentFor(m_nTargetCount);
        m_numPercent.SetValue(p);
        m_PercentSlider.SetValue(p);
        m_nPercent = m_nLastPercent = p;
    } else {
        return S_OK;
    }
    m_bSynchronous = m_nTargetCount < kSynchronousLimit ? 1 : 0;
    m_nOperation = RELAX_SAMPLE_CLOUD;
    ApplyOperation();
    return S_OK;
}

HRESULT uiMeshRelaxPage_c::OnOptionChosen(long id)
{
    if (id == kOptionRandom)
        m_nSampleMethod = SAMPLE_RANDOM;
    else if (id == kOptionUniform)
        m_nSampleMethod = SAMPLE_UNIFORM;
    else if (id == kOptionCurvature)
        m_nSampleMethod = SAMPLE_CURVATURE;
    else if (id == kOptionCurvatureEven)
        m_nSampleMethod = SAMPLE_CURVATURE_MODE1;
    else
        return S_OK;
    if (m_pCloud) {
        // A new method is applied to the current target straight away. m_nOperation is not set
        // here, so choosing a method alone does not count as an operation in ApplyPendingEdits.
        SampleCloud();
        UpdateMessage(0);
        RedrawViews(m_pHostDoc);
    }
    return S_OK;
}

void uiMeshRelaxPage_c::ApplyOperation()
{
    if (m_nOperation == RELAX_SAMPLE_CLOUD)
        SampleCloud();
    UpdateMessage(0);
    RedrawViews(m_pHostDoc);
}

// Marks n - k points as deleted with the chosen method. Returns 0 only without a cloud; 1 does not
// mean that points were marked, since a stopped run returns it too.
int uiMeshRelaxPage_c::SampleCloud()
{
    if (!m_pCloud)
        return 0;
    const int n = m_pCloud->GetNumOfPoints();
    // The target is read from the box, not from m_nTargetCount, and at least 100 points are kept.
    // With 5000 points and a target of 40, k is 100 and 4900 points go.
    const int k = std::max(static_cast<int>(m_numTarget.GetValue()), 100);
    // Too few points, or nothing to remove: marks from an earlier sampling are cleared, so going
    // back to 0 percent brings the whole cloud back.
    if (n < 100 || n - k <= 0) {
        m_pCloud->ClearDeletedFlag();
        m_pCloud->UpdateAfterDeletion();
        return 1;
    }
    ReCloudSampleParams params;
    params.nRemove = n - k;
    // A stopped or refused sampling leaves the marks as they were.
    const auto sample = [&](const ReProgress& progress) {
        params.progress = progress;
        return ::SampleCloud(*m_pCloud, params);
    };
    if (m_nSampleMethod == SAMPLE_UNIFORM) {
        params.method = ReCloudSampleParams::Method::Uniform;
        // Only larger jobs get a progress operation; a smaller uniform sampling falls through to
        // the direct call at the end, as random sampling does.
        if (k > 5000 || n > 100000) {
            uiPageOperation_c op(kIdsSampleProgress, kIdsOutOfMemory, 0);
            op.Run(sample);
            return 1;
        }
    }
    if (m_nSampleMethod == SAMPLE_CURVATURE || m_nSampleMethod == SAMPLE_CURVATURE_MODE1) {
        params.method = m_nSampleMethod == SAMPLE_CURVATURE ? ReCloudSampleParams::Method::Curvature
                                                            : ReCloudSampleParams::Method::CurvatureEven;
        params.curvature = &m_Curvature;
        // Curvature is kept between samplings because it depends on the cloud and not on the
        // target or on which curvature method is chosen. A size other than n means the values no
        // longer match the points one to one. With valid values the direct call at the end is
        // used.
        if (m_bFirstOperation || static_cast<int>(m_Curvature.size()) != n) {
            uiPageOperation_c op(kIdsSampleProgress, kIdsOutOfMemory, 0);
            try {
                m_Curvature = CloudCurvature(*m_pCloud, 12, op.Progress());
            } catch (const std::bad_alloc&) {
                // Leaves no partial result behind. m_bFirstOperation stays set, so the next
                // attempt computes the curvature again.
                m_Curvature.clear();
                op.Note(uiOperationOutcome::OutOfMemory, {});
            }
            if (m_Curvature.empty())
                return 1;  // stopped: the marks stay as they were
            m_bFirstOperation = 0;
            op.Run(sample);
            return 1;
        }
    }
    ::SampleCloud(*m_pCloud, params);
    return 1;
}

// Undoes the sampling marks only. Points that CreatePage removed do not come back this way; that
// takes the rollback in OnPageClosing.
void uiMeshRelaxPage_c::RestoreInitialState()
{
    if (m_pCloud && m_pCloud->GetNumOfDeletedPoints() > 0) {
        m_pCloud->ClearDeletedFlag();
        m_pCloud->UpdateAfterDeletion();
    }
}

// Applies box values that differ from the last ones handled. The percent goes first and alone,
// since handling it overwrites the count box. A differing count is taken only when the caller asks
// for it or a sampling was already requested.
void uiMeshRelaxPage_c::ApplyPendingEdits(bool anyOperation)
{
    if (static_cast<int>(m_numPercent.GetValue()) != m_nPercent)
        OnNumberEdited(kPercentBox, m_numPercent.GetValue());
    else if (static_cast<int>(m_numTarget.GetValue()) != m_nTargetCount &&
             (anyOperation || m_nOperation == RELAX_SAMPLE_CLOUD))
        OnNumberEdited(kTargetBox, m_numTarget.GetValue());
}

long uiMeshRelaxPage_c::HelpTopic() const
{
    return 184823;
}

HRESULT uiMeshRelaxPage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    if (m_bWorkerRunning)
        return S_FALSE;
    // Makes OnPageClosing treat the close as uncommitted, which clears the sampling marks.
    m_bForward = 0;
    return LeaveForStep(WS_CULL, uiStepDirection::Back, handled);
}

HRESULT uiMeshRelaxPage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    if (m_bWorkerRunning)
        return S_FALSE;
    const MeshPrepPart s = State();
    if (!s.wizard)
        return S_FALSE;
    m_bClosing = 1;
    // Must precede the build: a late edit changes the marks, m_nPercent and also m_bSynchronous,
    // which picks the thread.
    ApplyPendingEdits(false);
    m_bForward = 1;
    m_bForwardPressed = 1;
    m_bContinueWizard = 1;
    if (m_nPercent != 0)
        s.wizard->m_bModelChangedByPage = 1;
    s.wizard->m_bCloudResult = 0;
    // StartReconstruction may leave the step and close the page, yet members are read after it
    // returns. This reference keeps the object alive until then.
    CComPtr<uiBaseWizardPage_c> keep(this);
    m_bLastCancelled = 0;
    StartReconstruction();
    // Only a synchronous build has its result by now; with a worker, OnReconstructionDone decides
    // later. Running out of memory and a stop by the user are excluded because they do not end the
    // wizard with the cloud.
    if (m_bSynchronous && !m_bReconstructed && !m_bOutOfMemory && !m_bLastCancelled && m_pCloud) {
        // No mesh: the wizard ends with the point cloud.
        s.wizard->m_bCloudResult = 1;
        LeaveForStep(WS_MESHPREP_COMPLETE, uiStepDirection::Forward);
    }
    // A stopped build reports the request as not handled. A build still on its worker reports it
    // as handled, and the page is left once the worker is done.
    if (handled)
        *handled = m_bLastCancelled || Cancelled() ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

void uiMeshRelaxPage_c::StartReconstruction()
{
    if (!m_pCloud)
        return;
    // Results of an earlier attempt are dropped first, so that a build that ends early cannot be
    // mistaken for a success.
    m_bReconstructed = 0;
    m_bOutOfMemory = 0;
    m_pResultMesh.reset();
    // The worker touches no control: the option is read here.
    m_nReconstructOption = m_chkReconstructOption.IsChecked() ? 1 : 0;
    if (m_bSynchronous) {
        m_pOperation = std::make_unique<uiPageOperation_c>(kIdsReconstructProgress, kIdsReconstructOutOfMemory,
                                                           kIdsReconstructionFailed);
    } else {
        auto worker = std::make_unique<uiPageWorker_c>(kIdsReconstructProgress, kIdsReconstructOutOfMemory,
                                                       kIdsReconstructionFailed);
        uiPageWorker_c& started = *worker;
        m_pOperation = std::move(worker);
        // m_pOperation owns the worker; m_pWorker is only a second pointer to the same object, for
        // stopping and joining it.
        m_pWorker = &started;
        if (started.Start([this](const ReProgress& progress) { ReconstructMesh(progress); })) {
            m_bWorkerRunning = 1;
            return;
        }
        // No worker to be had: the build runs here instead.
    }
    m_pOperation->RunWork([this](const ReProgress& progress) { ReconstructMesh(progress); });
    OnReconstructionDone();
}

// Runs on the worker or on the calling thread, so it must touch no control. The members it writes
// are read in OnReconstructionDone, after the join.
void uiMeshRelaxPage_c::ReconstructMesh(const ReProgress& progress)
{
    BuildMeshFromCloud(*m_pCloud, m_nReconstructOption, progress, m_Build);
    m_ptCentre = m_Build.centre;
    m_dScale = m_Build.scale;
    m_bOutOfMemory = m_Build.bOutOfMemory;
    m_pResultMesh = std::move(m_Build.mesh);
    m_bReconstructed = m_pResultMesh ? 1 : 0;
}

void uiMeshRelaxPage_c::OnWorkerDone()
{
    // When OnPageClosing has already finished the build, the flag is 0 and a late notice is
    // ignored.
    if (m_bWorkerRunning)
        OnReconstructionDone();
}

void uiMeshRelaxPage_c::OnReconstructionDone()
{
    if (!m_pOperation)
        return;
    // Taking the operation out of the member makes a second call return at once, and the local
    // keeps the worker that m_pWorker points to alive until the end.
    std::unique_ptr<uiPageOperation_c> op = std::move(m_pOperation);
    // The build's results are read below, so the thread must have ended first.
    if (m_pWorker)
        m_pWorker->Join();
    m_pWorker = nullptr;
    // Cleared before a step is left, so that OnPageClosing does not try to stop the same build
    // again.
    m_bWorkerRunning = 0;
    const MeshPrepPart s = State();
    if (op->Failed()) {
        // An exception ended the build: nothing of it is used.
        m_bReconstructed = 0;
    } else if (op->Progress().Stopped() || m_Build.bStopped) {
        // The cloud was only read: it is as it was at Forward.
        op->Note(uiOperationOutcome::Stopped, {});
        op->Finish();
        m_pResultMesh.reset();
        m_bReconstructed = 0;
        // Tells OnForwardRequested that the user stopped the build, which keeps the wizard from
        // ending with the cloud. The flags reset here let the page stay open for another try.
        m_bLastCancelled = 1;
        m_bClosing = 0;
        m_bForwardPressed = 0;
        m_bContinueWizard = 0;
        return;
    }
    if (!m_bReconstructed || !s.wizard || !s.model || !s.features) {
        m_pResultMesh.reset();
        // The kernel's reason, or the page's message when it gave none.
        op->Note(m_bOutOfMemory ? uiOperationOutcome::OutOfMemory : uiOperationOutcome::Refused,
                 FromUtf8(m_Build.reason));
        op->Finish();
        if (op->Outcome() == uiOperationOutcome::OutOfMemory) {
            // Back to culling, where the user can remove more points.
            LeaveForStep(WS_CULL, uiStepDirection::Back);
        } else if (!m_bSynchronous) {
            // The page stays open after a failed worker build, so its leaving flags are reset.
            // After a synchronous one OnForwardRequested goes on to the completion step, and
            // OnPageClosing still needs m_bForwardPressed set.
            m_bClosing = 0;
            m_bForwardPressed = 0;
            m_bContinueWizard = 0;
        }
        return;
    }
    op->Finish();
    // The mesh replaces the cloud and the wizard goes on with it.
    uiWizardState_s& wizard = *s.wizard;
    // The pointers to the cloud are cleared around its deletion, so that neither the wizard nor
    // RestoreInitialState and Holds go on using it.
    wizard.m_pWorkingEntity = nullptr;
    s.features->DeleteEntity(m_pCloud);
    m_pCloud = nullptr;
    // The page gives up ownership here, because the mesh now belongs to the model.
    ReMesh* mesh = m_pResultMesh.release();
    mesh->SetShown(1);
    s.model->AddEntityIntoModel(mesh, L"", L"", 1, 1);
    s.features->AddEntityFeature(mesh, nullptr, 1);
    wizard.m_pWorkingEntity = mesh;
    wizard.m_bModelChangedByPage = 1;
    // Only the first mesh is recorded; one already set stays.
    if (!wizard.m_pPrepMesh)
        wizard.m_pPrepMesh = mesh;
    LeaveForStep(WS_SMOOTH, uiStepDirection::Forward);
}

// Three outcomes: without a commit the marks are cleared, and a cancel also rolls the model back;
// OK makes the sample final; after Forward neither happens, as the build has already dealt with
// the entities.
HRESULT uiMeshRelaxPage_c::OnPageClosing(long reason)
{
    m_bClosing = 1;
    if (m_bWorkerRunning) {
        // Kestora closes the page under a running build: it stops and its
        // result goes.
        m_pWorker->RequestStop();
        // Joins the worker, so nothing reads the cloud any more when its marks are cleared or the
        // model is rolled back below.
        OnReconstructionDone();
    }
    const MeshPrepPart s = State();
    if (!s.wizard || !s.features)
        return S_OK;
    uiWizardState_s& wizard = *s.wizard;
    const bool commit = (reason == kestora::kCloseOk || reason == kestora::kCloseApply) && m_bForward == 1;
    if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost)
        m_bCancelled = 1;
    if (!commit) {
        RestoreInitialState();
        // Going back clears the marks but rolls nothing back; only a cancel does, and only if the
        // model changed or a sub-mesh was being worked on.
        if (m_bCancelled && (wizard.m_bModelChangedByPage || wizard.m_pWorkingSubEntity))
            s.features->RollBack(wizard.m_bModelChangedByPage);
    } else if (!m_bForwardPressed) {
        // OK: the sample becomes final and the wizard ends.
        ApplyPendingEdits(true);
        if (m_pCloud && m_pCloud->GetNumOfDeletedPoints() > 0) {
            m_pCloud->RemoveDeletedPoints();
            wizard.m_bModelChangedByPage = 1;
        }
        if (ReEntity* sub = wizard.m_pWorkingSubEntity) {
            // The working entity takes the sub-mesh's place: the sub-mesh is deleted and the
            // entity gets a feature of its own.
            s.features->DeleteEntity(sub);
            if (wizard.m_pWorkingEntity)
                s.features->AddEntityFeature(wizard.m_pWorkingEntity, nullptr, 1);
            wizard.m_pWorkingSubEntity = nullptr;
        }
        wizard.m_pWorkingEntity = nullptr;
    }
    if (m_bCancelled)
        wizard.m_pWorkingEntity = nullptr;
    // True when the wizard ends here, by cancel or OK, and false when another step follows.
    EndPageSelection(m_pPart, m_bCancelled || (commit && !m_bForwardPressed));
    return S_OK;
}

HRESULT uiMeshRelaxPage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    // The control wrappers let go before the group that holds their controls, and the slot is
    // released last, after the final use of the members.
    m_PercentSlider.Detach();
    m_lblPercent.Detach();
    m_numPercent.Detach();
    m_lblTarget.Detach();
    m_numTarget.Detach();
    m_chkReconstructOption.Detach();
    m_optRandom.Detach();
    m_optUniform.Detach();
    m_optCurvature.Detach();
    m_optCurvatureMode1.Detach();
    m_pMainGroup.Release();
    ReleaseSlot();
    return S_OK;
}

bool uiMeshRelaxPage_c::Holds(const ReEntity* entity) const
{
    // After a successful build m_pCloud is null, so the deleted cloud is no longer what the entity
    // is compared with.
    return EntityTouches(entity, m_pCloud);
}
