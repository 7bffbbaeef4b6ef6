// The surface bodies of an accepted automatic surfacing: the patch surfaces
// knitted into Kestora bodies, shown in the part's configuration while a
// configuration "Display mesh" shows the scan instead.
#include "surface/uiAutoSurfacePage.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/ReSegMentForPolyMesh.h"
#include "pages/uiPageOperation.h"
#include "pages/uiPageState.h"
#include "talvexres/ResourceIds.h"

#include <algorithm>

namespace {

constexpr const wchar_t* kDisplayMeshConfiguration = L"Display mesh";
constexpr const wchar_t* kDisplayMeshComment = L"Display the mesh";

std::wstring ConfigurationName(IKestoraConfiguration* configuration)
{
    CComBSTR name;
    if (configuration)
        configuration->QueryName(&name);
    return name ? std::wstring(name) : std::wstring();
}

// Body making on the user-interface thread (it talks to Kestora) behind
// the progress dialog, whose Cancel stops it between its steps.
class BodyMaking : public uiPageOperation_c {
public:
    BodyMaking() : uiPageOperation_c(kIdsHostSurfaceProgress, kIdsOutOfMemory, 0, true) {}
};

// Resource text `id` with its first `token` ("%d", "%s") replaced by `value`.
std::wstring Filled(unsigned id, const wchar_t* token, const std::wstring& value)
{
    std::wstring text = Services().LoadText(id);
    const std::size_t at = text.find(token);
    if (at != std::wstring::npos)
        text.replace(at, 2, value);
    return text;
}

// "patch 3, patch 17, …": the patches by their place in the run's result,
// counted from 1; a long list ends with how many more there are.
std::wstring PatchNames(const std::vector<int>& patches)
{
    constexpr std::size_t kShown = 20;
    std::wstring text;
    for (std::size_t i = 0; i < patches.size() && i < kShown; ++i)
        text += (i ? L", " : L"") + Filled(kIdsAutoSurfPatchName, L"%d", std::to_wstring(patches[i] + 1));
    if (patches.size() > kShown)
        text += Filled(kIdsAutoSurfMorePatches, L"%d", std::to_wstring(patches.size() - kShown));
    return text;
}

}  // namespace

// A closed scan gives one closed solid, an open one a single sheet whose
// free edges close into as many loops as the scan has boundaries; anything
// else is told, with the patches that kept it open and why.  (On an open
// scan the patches along its boundary are open by right: they are not
// listed.)
void uiAutoSurfacePage_c::TellOpenBodies(const HostSurfaceBodiesReport& report, int scanBoundaries)
{
    const bool expected =
        scanBoundaries == 0
            ? report.solids == 1 && report.sheets == 0 && report.open.empty()
            : report.solids == 0 && report.sheets == 1 && report.freeLoops == scanBoundaries;
    if (expected && report.refused.empty())
        return;
    std::wstring text = Filled(scanBoundaries == 0 ? kIdsAutoSurfBodiesOpen : kIdsAutoSurfSheetOpen, L"%d",
                               std::to_wstring(report.solids + report.sheets));
    if (!report.refused.empty())
        text += Filled(kIdsAutoSurfPatchesRefused, L"%s", PatchNames(report.refused));
    if (!report.open.empty() && scanBoundaries == 0)
        text += Filled(kIdsAutoSurfPatchesOpen, L"%s", PatchNames(report.open));
    Services().TellUserText(text);
}

// The created bodies selected by their features' names, as solids and as
// sheets (whichever they are).
void uiAutoSurfacePage_c::SelectCreatedBodies()
{
    if (!m_pHostDoc)
        return;
    m_pHostDoc->ClearSelection(1);
    CComPtr<IKestoraDocExtension> extension;
    m_pHostDoc->QueryExtension(&extension);
    if (!extension)
        return;
    CComVariant none;
    for (IKestoraFeature* f : m_CreatedFeatures) {
        CComBSTR name;
        f->QueryName(&name);
        VARIANT_BOOL ok = VARIANT_FALSE;
        extension->SelectByName(name, CComBSTR(L"SOLIDBODY"), none, VARIANT_TRUE, 0, nullptr, 0, &ok);
        extension->SelectByName(name, CComBSTR(L"SURFACEBODY"), none, VARIANT_TRUE, 0, nullptr, 0, &ok);
    }
}

void uiAutoSurfacePage_c::FinishSurfacing()
{
    // Forward without a result for the present settings makes one here.
    if (!m_bResultCurrent && m_bContinueWizard && !m_bEditing) {
        m_pRun.reset();
        if (BuildEditableSurfacing())
            m_bResultCurrent = 1;
    }
    IKestoraApp* app = Services().Application();
    if (m_pPatchMesh && !m_vPatchSurfaces.empty() && !m_vFailedPatches.empty() && app) {
        long answer = 0;
        app->AskUser(CComBSTR(Services().LoadText(kIdsAutoSurfSkipFailedPatches).c_str()), kestora::kIconStop,
                     kestora::kButtonsYesNoCancel, &answer);
        if (answer == kestora::kAnswerYes) {
            std::vector<ReBSurface*> kept;
            CTalvexModel* model = Services().Model(m_pPart);
            for (std::size_t i = 0; i < m_vPatchSurfaces.size(); ++i) {
                if (i < m_vHostSurfaceOk.size() && !m_vHostSurfaceOk[i]) {
                    if (model)
                        model->RemoveTemporaryObject(m_vPatchSurfaces[i]);
                    delete m_vPatchSurfaces[i];
                } else {
                    kept.push_back(m_vPatchSurfaces[i]);
                }
            }
            m_vPatchSurfaces = std::move(kept);
        }
    }
    m_vFailedPatches.clear();
    ReleaseCreated();
    ClearFeatureLines(true);

    CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart);
    if (!m_vPatchSurfaces.empty() && m_pWorkingMesh && m_pHostDoc) {
        CComPtr<IKestoraFeatureTree> tree;
        m_pHostDoc->QueryFeatureTree(&tree);
        if (tree)
            tree->EnableUpdate(VARIANT_FALSE);
        m_pWorkingMesh->CalculateBox();
        double x = 0, y = 0, z = 0;
        m_pWorkingMesh->GetMinMaxBox().GetXYZLength(x, y, z);
        int smallModel = 0;
        double tolerance = KnitToleranceForSize(std::max({x, y, z}), &smallModel);
        // Sewing joins the points within its tolerance: it stays below a
        // quarter of the shortest border piece, whose two ends must stay two
        // (the patches' shared border curves meet to rounding).
        if (m_pSegmenter) {
            const double shortest = m_pSegmenter->GetSurfaceFit().shortestBorder;
            if (shortest > 0)
                tolerance = std::min(tolerance, 0.25 * shortest);
        }
        std::vector<ReBSurface*> handed = m_vPatchSurfaces;
        m_nCreatedCount = static_cast<int>(handed.size());
        m_vPatchSurfaces.clear();  // taken over (and deleted) by the body builder
        HostSurfaceBodiesReport report;
        {
            BodyMaking making;
            CreateHostSurfaceBodies(app, handed, smallModel, tolerance, m_CreatedFeatures, 0, Services().Model(m_pPart),
                                    making.Progress(), report);
            if (report.stopped)
                making.Note(uiOperationOutcome::Stopped, {});
        }
        if (report.stopped) {
            // Cancelled: nothing was added, the scan shows as before.
            ReleaseCreated();
            m_nCreatedCount = 0;
        } else {
            TellOpenBodies(report, m_pWorkingMesh->GetAnalysis().nBoundaryLoops);
        }
        // Going on, the completion step reports what was made and takes it
        // back on Back; OK here ends the wizard and keeps the bodies.
        uiWizardState_s* wizard = m_bContinueWizard ? Wizard() : nullptr;
        if (wizard)
            wizard->HoldCreatedHostObjects(m_CreatedFeatures, m_nCreatedCount);
        if (!m_CreatedFeatures.empty()) {
            if (features && m_pWorkingEntity)
                features->SetEntityShown(m_pWorkingEntity, 0);
            if (m_bNormalsFlipped && m_pMeshBackup)
                m_pMeshBackup->SetShown(0);
            // "Display mesh" shows the scan and hides the bodies; the
            // configuration the user works in shows the bodies instead.
            CComPtr<IKestoraConfigurationManager> manager;
            m_pHostDoc->QueryConfigurationManager(&manager);
            CComPtr<IKestoraConfiguration> current;
            if (manager)
                manager->QueryActiveConfiguration(&current);
            const std::wstring currentName = ConfigurationName(current);
            CComPtr<IKestoraConfiguration> wizard;
            m_pHostDoc->QueryConfigurationByName(CComBSTR(kDisplayMeshConfiguration), &wizard);
            VARIANT_BOOL ok = VARIANT_FALSE;
            if (!wizard) {
                m_pHostDoc->AddConfiguration(CComBSTR(kDisplayMeshConfiguration), CComBSTR(kDisplayMeshComment),
                                             CComBSTR(L""), 1, &wizard);
                // Made by the wizard: its completion step takes it away again
                // on Back and on Cancel.
                if (uiWizardState_s* state = m_bContinueWizard ? Wizard() : nullptr; state && wizard)
                    state->HoldWizardConfiguration(wizard, currentName);
                SelectCreatedBodies();
                if (tree)
                    tree->HideSelectedBodies();
                m_pHostDoc->ShowConfiguration(CComBSTR(currentName.c_str()), &ok);
                SelectCreatedBodies();
                if (tree)
                    tree->ShowSelectedBodies();
            } else if (currentName != kDisplayMeshConfiguration) {
                m_pHostDoc->ShowConfiguration(CComBSTR(kDisplayMeshConfiguration), &ok);
                SelectCreatedBodies();
                if (tree)
                    tree->HideSelectedBodies();
                m_pHostDoc->ShowConfiguration(CComBSTR(currentName.c_str()), &ok);
                SelectCreatedBodies();
                if (tree)
                    tree->ShowSelectedBodies();
            }
            if (m_pWorkingEntity && wizard) {
                m_pWorkingEntity->SetShown_conf(wizard.p, 1);
                // The scan stays hidden where the bodies show.
                if (current && currentName != kDisplayMeshConfiguration)
                    m_pWorkingEntity->SetShown_conf(current.p, 0);
            }
            if (features)
                for (IKestoraFeature* f : m_CreatedFeatures) {
                    f->AddRef();
                    features->AddCreatedHostObject(f, 0);
                }
        } else if (features && m_pWorkingEntity) {
            features->SetEntityShown(m_pWorkingEntity, 1);
            if (m_bNormalsFlipped && m_pMeshBackup)
                m_pMeshBackup->SetShown(1);
        }
        if (tree)
            tree->EnableUpdate(VARIANT_TRUE);
    } else if (features && m_pWorkingEntity) {
        features->SetEntityShown(m_pWorkingEntity, 1);
    }
    if (m_pHostDoc) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        m_pHostDoc->Rebuild(1, &ok);
    }
}
