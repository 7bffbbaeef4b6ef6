#include "surface/uiASEWizardPage.h"

#include "common/HostLists.h"
#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/FeatureGuards.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "pages/uiPageOperation.h"
#include "pages/uiPageState.h"
#include "pages/uiPartState.h"
#include "surface/SurfaceParameters.h"
#include "talvexres/ResourceIds.h"
#include "view/CDocView.h"
#include "view/uiOpenGLSelection.h"

#include <algorithm>
#include <cwchar>
#include <optional>
#include <set>
#include <tuple>

namespace {

constexpr long kAutoGroup = 10620;
constexpr long kAutoButton = 10621;
constexpr long kTypesGroup = 10625;
constexpr long kDeleteButton = 10636;
constexpr long kHiddenGroup = 10640;
constexpr long kToleranceLabel = 10598;
constexpr long kToleranceBox = 10599;
constexpr long kMaxDeviationLabel = 10601;
constexpr long kMeanDeviationLabel = 10602;
constexpr long kHiddenList = 10641;
constexpr long kHiddenListSink = 10005;

struct TypeButton {
    long id;
    unsigned text;
    ObjectType type;
};
constexpr TypeButton kTypeButtons[] = {
    {10626, kIdsExtractPlaneType, OT_QUADRICPLANE},       {10627, kIdsExtractCylinderType, OT_QUADRICCYLINDER},
    {10628, kIdsExtractConeType, OT_QUADRICCONE},         {10629, kIdsExtractSphereType, OT_QUADRICSPHERE},
    {10630, kIdsTorusSurfaceName, OT_TORUSSURFACE},       {10631, kIdsExtrusionSurfaceName, OT_EXTRUDESURFACE},
    {10632, kIdsRevolutionSurfaceName, OT_REVOLVESURFACE}, {10633, kIdsRuledSurfaceName, OT_RULEDSURFACE},
    {10634, kIdsFreeformSurfaceName, OT_BSURFACE},
};

// A parameter's label and number box, the kinds that show them, and the box's range.
struct ParameterBox {
    long label, box;
    unsigned text;
    int units;
    double minimum, maximum;
};
constexpr ParameterBox kParameterBoxes[] = {
    {10595, surfparams::kPlaneOffset, 430, 3, -500, 500},
    {10557, surfparams::kCylinderRadius, 340, 3, 0, 500},
    {10569, surfparams::kConeHalfAngle, 345, 4, 0, std::numbers::pi / 2},
    {10575, surfparams::kConeTopRadius, 347, 3, 0, 500},
    {10577, surfparams::kConeBaseRadius, 348, 3, 0, 500},
    {10585, surfparams::kSphereRadius, 352, 3, 0, 250},
    {10587, surfparams::kSphereCentreX, 353, 3, -1e16, 1e16},
    {0, surfparams::kSphereCentreY, 353, 3, -1e16, 1e16},
    {0, surfparams::kSphereCentreZ, 353, 3, -1e16, 1e16},
    {10642, surfparams::kTorusProfileRadius, 836, 3, 0, 500},
    {10644, surfparams::kTorusPathRadius, 837, 3, 0, 500},
    {10650, surfparams::kExtrusionLength, 838, 3, 0, 500},
    {10656, surfparams::kRevolutionRadius, 839, 3, 0, 500},
    {10661, surfparams::kRuledOffset1, 840, 3, -500, 500},
    {10663, surfparams::kRuledOffset2, 841, 3, -500, 500},
    {kToleranceLabel, kToleranceBox, kIdsExtractFreeformTolerance, 3, 1e-16, 500},
};

// The text of a resource with one "%.4f" and one "%s" filled in.
std::wstring FigureText(const std::wstring& format, double value, const std::wstring& unit)
{
    wchar_t number[64];
    std::swprintf(number, 64, L"%.4f", value);
    std::wstring text = format;
    const size_t f = text.find(L"%.4f");
    if (f != std::wstring::npos)
        text.replace(f, 4, number);
    const size_t u = text.find(L"%s");
    if (u != std::wstring::npos)
        text.replace(u, 2, unit);
    return text;
}

// The boxes each kind shows, with the values they show (metres, radians).
std::vector<std::pair<long, double>> ShownParameters(ReEntity& s, const std::map<ReEntity*, double>& planeOffsets)
{
    using namespace surfparams;
    if (auto* p = dynamic_cast<ReQuadricPlane*>(&s)) {
        auto it = planeOffsets.find(&s);
        (void)p;
        return {{kPlaneOffset, it == planeOffsets.end() ? 0.0 : it->second}};
    }
    if (auto* c = dynamic_cast<ReQuadricCylinder*>(&s))
        return {{kCylinderRadius, c->m_dRadius}};
    if (auto* c = dynamic_cast<ReQuadricCone*>(&s))
        return {{kConeHalfAngle, TruncatedAngle(c->m_dHalfAngle)},
                {kConeTopRadius, c->m_dTopRadius},
                {kConeBaseRadius, c->m_dBaseRadius}};
    if (auto* c = dynamic_cast<ReQuadricSphere*>(&s))
        return {{kSphereRadius, c->m_dRadius},
                {kSphereCentreX, c->m_Center.X()},
                {kSphereCentreY, c->m_Center.Y()},
                {kSphereCentreZ, c->m_Center.Z()}};
    if (auto* t = dynamic_cast<ReTorusSurface*>(&s))
        return {{kTorusProfileRadius, t->m_dProfileRadius}, {kTorusPathRadius, t->m_dPathRadius}};
    // A compound shows its first member's length or radius.
    if (auto* c = dynamic_cast<ReCompoundExtrudeSurface*>(&s))
        return c->GetNumOfSurfaces() > 0 ? std::vector<std::pair<long, double>>{{kExtrusionLength,
                                                                                   c->GetSurfaceAt(0)->m_dLength2}}
                                         : std::vector<std::pair<long, double>>{};
    if (auto* c = dynamic_cast<ReCompoundRevolveSurface*>(&s))
        return c->GetNumOfSurfaces() > 0 ? std::vector<std::pair<long, double>>{{kRevolutionRadius,
                                                                                   c->GetSurfaceAt(0)->m_dRadius}}
                                         : std::vector<std::pair<long, double>>{};
    if (auto* r = dynamic_cast<ReRevolveSurface*>(&s))
        return {{kRevolutionRadius, r->m_dRadius}};
    if (auto* r = dynamic_cast<ReRuledSurface*>(&s))
        return {{kRuledOffset1, r->m_dOffset1}, {kRuledOffset2, r->m_dOffset2}};
    return {};
}

std::wstring Text(unsigned id)
{
    return Services().LoadText(id);
}

CComPtr<IUnknown> Insert(IKestoraPageGroup* group, long id, long kind, const std::wstring& caption)
{
    CComPtr<IUnknown> control;
    if (group) {
        CComBSTR c(caption.c_str()), t(caption.c_str());
        group->InsertControl(id, kind, c, 1, 3, t, &control);
    }
    return control;
}

// The part's bodies (solids and sheets) in tree order.
std::vector<CComPtr<IKestoraBody>> PartBodies(IKestoraDoc* doc)
{
    CComQIPtr<IKestoraPartDoc> part(doc);
    CComVariant bodies;
    if (!part || FAILED(part->ListBodies(1, 0, &bodies)))
        return {};
    return HostListItems<IKestoraBody>(bodies);
}

std::wstring BodyName(IKestoraBody* body)
{
    CComBSTR name;
    body->QueryName(&name);
    return name.m_str ? std::wstring(name.m_str) : std::wstring();
}

// The name of the body a result stands as in Kestora: its fitted surface
// feature's, as the set records it; empty when it has none.
std::wstring FittedBodyName(const SurfaceExtractionSet* set, const ReEntity* result)
{
    const std::vector<CComPtr<IKestoraFeature>>* fitted = set ? set->HostFitted(result) : nullptr;
    if (!fitted || fitted->empty() || !fitted->front())
        return {};
    CComBSTR name;
    fitted->front()->QueryName(&name);
    return name.m_str ? std::wstring(name.m_str) : std::wstring();
}

// What an automatic run made: each kind's name and count, in the order the
// kinds were first made ("Auto made: Plane 4, Cylinder 3").  Kinds of one
// name (an extrusion and a compound one) count together.
std::wstring RunSummary(const SurfaceExtractionSet& set)
{
    std::vector<std::pair<unsigned, int>> counts;
    std::set<const ReEntity*> seen;
    for (const auto& [result, region] : set.m_RunMap) {
        if (!seen.insert(result).second)
            continue;
        const unsigned name = SurfaceNameStringId(SurfaceExtractionSet::KindOf(result));
        const auto at = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == name; });
        if (at == counts.end())
            counts.emplace_back(name, 1);
        else
            ++at->second;
    }
    if (counts.empty())
        return {};
    std::wstring text = Text(kIdsExtractAutoMade);
    for (std::size_t i = 0; i < counts.size(); ++i)
        text += (i ? L", " : L" ") + Text(counts[i].first) + L" " + std::to_wstring(counts[i].second);
    return text;
}

// The regions a result was fitted to by their names in the tree, then the
// result's own name: "Sub-mesh3 (Torus3)".
std::wstring RegionNames(const SurfaceExtractionSet& set, ReEntity* result)
{
    std::wstring text;
    for (const ReSubMesh* r : set.RegionsOf(result))
        text += (text.empty() ? L"" : L", ") + r->GetName();
    return text.empty() ? result->GetName() : text + L" (" + result->GetName() + L")";
}

}  // namespace

uiASEWizardPage_c::uiASEWizardPage_c() = default;

uiASEWizardPage_c::~uiASEWizardPage_c()
{
    // A page dropped without closing (the host went away) still gives its
    // results back, once a run still going has stopped.
    if (m_pRun && m_pRun->worker) {
        m_pRun->worker->RequestStop();
        m_pRun->worker->Join();
    }
    m_pRun.reset();
    if (m_pSet) {
        m_pSet->DiscardResults();
        delete m_pSet;
    }
}

CTalvexModel* uiASEWizardPage_c::Model() const
{
    return Services().Model(m_pPart);
}

CKestoraREFeatureManager* uiASEWizardPage_c::Features() const
{
    return Services().FeatureManager(m_pPart);
}

ReEntity* uiASEWizardPage_c::WorkingEntity() const
{
    ReEntity** working = Services().WizardRefs(m_pPart).pWorkingEntity;
    return working ? *working : nullptr;
}

void uiASEWizardPage_c::SetEntityShown(ReEntity* e, bool shown) const
{
    if (CKestoraREFeatureManager* f = Features())
        f->SetEntityShown(e, shown ? 1 : 0);
    else if (e)
        e->SetShown(shown ? 1 : 0);
}

void uiASEWizardPage_c::Redraw() const
{
    // Changes made one after another (a run's end, the selection it leaves)
    // share one repaint when Kestora next pumps its queue.
    RequestViewsRedraw(m_pHostDoc);
}

int uiASEWizardPage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    CTalvexModel* model = Model();
    if (!model || model->m_Model.GetNumOfMeshes() == 0)
        return 0;
    m_pSet = new SurfaceExtractionSet(model);
    // Clicks the view took before the page opened are not the page's.
    if (CDocView* view = Services().ActiveView(m_pPart))
        m_nViewClicksSeen = view->m_nSelectionNotices;
    if (m_pHostDoc) {
        long unit = 0;
        if (SUCCEEDED(m_pHostDoc->QueryLengthUnit(&unit))) {
            m_nUnit = unit;
            m_dUnitFactor = 1.0 / surfparams::DisplayUnitScale(unit);
        }
    }
    if (!OpenHostPage(Text(kIdsExtractTitle), 8727))
        return 0;
    // The free-form tolerance starts near a thousandth of the working
    // entity's size.
    ReEntity* working = WorkingEntity();
    ReEntity* boxed = working ? working : model->m_Model.GetEntityOf(ReModel::EK_MESH, 0);
    if (boxed) {
        ReBox box = boxed->GetMinMaxBox();
        m_pSet->m_FreeformTolerance = surfparams::FreeformStartTolerance(box.DiagonalLength());
    }

    CComBSTR autoCaption(Text(kIdsExtractAutoGroup).c_str());
    m_pHostPage->InsertGroup(kAutoGroup, autoCaption, 12, &m_pAutoGroup);
    m_btnAuto.Attach(Insert(m_pAutoGroup, kAutoButton, kestora::kControlButton, Text(kIdsExtractAll)), 1, 1);
    CComBSTR typesCaption(Text(kIdsExtractTypeGroup).c_str());
    m_pHostPage->InsertGroup(kTypesGroup, typesCaption, 8, &m_pTypesGroup);
    for (const TypeButton& b : kTypeButtons) {
        m_TypeButtons[b.id].Attach(Insert(m_pTypesGroup, b.id, kestora::kControlBitmapButton, Text(b.text)), 0, 1);
    }
    for (const ParameterBox& p : kParameterBoxes) {
        if (p.label)
            m_Labels[p.label].Attach(Insert(m_pTypesGroup, p.label, kestora::kControlLabel, Text(p.text)), 0, 1);
        const double increment = p.units == 4 ? 0.017453292519943295 : 0.001;
        m_Boxes[p.box].Attach(Insert(m_pTypesGroup, p.box, kestora::kControlNumberbox, Text(p.text)), 0, 1, p.units,
                              0.0, p.minimum, p.maximum, increment, 1);
    }
    for (auto [id, text] : {std::pair<long, unsigned>{kMaxDeviationLabel, kIdsExtractMaxDeviation},
                            std::pair<long, unsigned>{kMeanDeviationLabel, kIdsExtractMeanDeviation}})
        m_Labels[id].Attach(Insert(m_pTypesGroup, id, kestora::kControlLabel, Text(text)), 0, 1);
    m_btnDelete.Attach(Insert(m_pTypesGroup, kDeleteButton, kestora::kControlButton, Text(kIdsExtractDeleteResults)),
                       0, 1);
    m_UV.CreateControls(m_pTypesGroup, model);
    m_UV.SetMapViewHook([this](ReEntity* result, bool on) { ShowUnderMap(result, on); });
    CComBSTR hiddenCaption(Text(kIdsExtractResultsGroup).c_str());
    m_pHostPage->InsertGroup(kHiddenGroup, hiddenCaption, 8, &m_pHiddenGroup);
    m_HiddenList.Create(m_pHiddenGroup, kHiddenList, Text(kIdsExtractResultsGroup), L"", model, kHiddenListSink,
                        [this](DISPID event, long row, const std::wstring&) {
                            if (event == kListOnShow)
                                ShowHidden(row);
                            else if (event == kListOnSelectItem)
                                HighlightHidden();
                        });
    m_pHostPage->Show();
    // Back from the completion step brings the results of the Forward back.
    if (!RestorePageState())
        m_bRegionsPresent = CollectRegions();
    UpdateAutoButton();
    UpdatePageMessage();
    return 1;
}

bool uiASEWizardPage_c::InWorkingArea(const ReSubMesh& region) const
{
    if (region.m_nMark & RE_SUBMESH_MARKED)
        return false;
    const ReEntity* working = WorkingEntity();
    if (working) {
        if (working == &region)
            return true;
        return working->GetObjectType() == OT_MESH && region.GetParentMesh() == working;
    }
    return (region.m_nMark & RE_SUBMESH_WORKING_REGION) != 0;
}

int uiASEWizardPage_c::CountFreeRegions() const
{
    CTalvexModel* model = Model();
    if (!model || !m_pSet)
        return 0;
    int free = 0;
    for (int i = 0; i < model->m_Model.GetNumOfSubMeshes(); ++i) {
        const ReSubMesh* r = model->m_Model.GetSubMesh(i);
        if (r && InWorkingArea(*r) && !m_pSet->IsExtracted(r))
            ++free;
    }
    return free;
}

int uiASEWizardPage_c::CollectRegions()
{
    m_Candidates.clear();
    CTalvexModel* model = Model();
    if (model && m_pSet)
        for (int i = 0; i < model->m_Model.GetNumOfSubMeshes(); ++i) {
            ReSubMesh* r = model->m_Model.GetSubMesh(i);
            if (r && InWorkingArea(*r) && !m_pSet->IsExtracted(r) && r->IsShown())
                m_Candidates.push_back(r);
        }
    m_bRegionsPresent = m_Candidates.empty() ? 0 : 1;
    return m_bRegionsPresent;
}

void uiASEWizardPage_c::UpdateAutoButton()
{
    // With no free region left the automatic run has nothing to do.
    m_btnAuto.SetVisible(CountFreeRegions() > 0);
}

void uiASEWizardPage_c::UpdatePageMessage()
{
    if (!m_pHostPage || !m_pSet)
        return;
    const int free = CountFreeRegions();
    std::wstring text;
    if (free == 0 && !m_pSet->Results().empty()) {
        // Every region has its surface: the user reads them by region.
        text = Text(kIdsExtractEveryRegionDone);
    } else if (free == 0) {
        text = Text(kIdsExtractNoRegions);
    } else {
        text = Text(kIdsExtractMessage);
        std::wstring counts = Text(kIdsExtractRegionCounts);
        for (long long v : {static_cast<long long>(free), static_cast<long long>(m_pSet->Results().size())}) {
            const size_t at = counts.find(L"%d");
            if (at == std::wstring::npos)
                break;
            counts.replace(at, 2, std::to_wstring(v));
        }
        text += counts;
    }
    if (!m_RunSummary.empty())
        text += L"\n" + m_RunSummary;
    // One result picked: the regions it stands for and its name.
    if (m_Selection.size() == 1 && m_SelectedRegions.empty() && m_pSet->IsResult(m_Selection.front()))
        text += L"\n" + RegionNames(*m_pSet, m_Selection.front());
    // One region selected that no surface could be fitted to: why.
    if (m_SelectedRegions.size() == 1 && m_Selection.empty())
        if (const auto failed = m_pSet->m_Failed.find(m_SelectedRegions.front()); failed != m_pSet->m_Failed.end())
            text = m_SelectedRegions.front()->GetName() + L": " + ExtractionFailureText(failed->second);
    CComBSTR message(text.c_str());
    m_pHostPage->SetMessageText(message);
}

void uiASEWizardPage_c::RunAutomatic()
{
    if (!m_pSet || m_pRun || !CollectRegions())
        return;
    ShowSurfaceParameters(nullptr);
    m_pRun = std::make_unique<AutomaticRun>();
    auto worker = std::make_unique<uiPageWorker_c>(kIdsExtractProgress, kIdsOutOfMemory, 0);
    uiPageWorker_c& started = *worker;
    m_pRun->op = std::move(worker);
    // The run's results reach the view when it has ended.
    m_pSet->HoldTemporaries(true);
    const auto work = [this](const ReProgress& progress) { m_pSet->RunAutomatic(m_Candidates, progress); };
    if (started.Start(work)) {
        m_pRun->worker = &started;
        return;
    }
    // No worker to be had: the run happens here, with the status bar's progress.
    m_pRun->op = std::make_unique<uiPageOperation_c>(kIdsExtractProgress, kIdsOutOfMemory, 0);
    m_pRun->op->RunWork(work);
    FinishAutomatic();
}

void uiASEWizardPage_c::OnWorkerDone()
{
    if (m_pRun)
        FinishAutomatic();
}

void uiASEWizardPage_c::FinishAutomatic()
{
    std::unique_ptr<AutomaticRun> run = std::move(m_pRun);
    if (!run)
        return;
    if (run->worker)
        run->worker->Join();
    uiPageOperation_c& op = *run->op;
    const bool stopped = op.Progress().Stopped() || op.Failed();
    if (stopped) {
        // Nothing of a stopped or failed run stays: its results go, its
        // regions stay free.
        std::set<ReEntity*> made;
        for (const auto& [result, region] : m_pSet->m_RunMap)
            made.insert(result);
        for (ReEntity* r : made)
            m_pSet->RemoveResult(r);
        m_pSet->m_RunMap.clear();
        op.Note(uiOperationOutcome::Stopped, {});
        m_nLastRunOutcome = 1;
    } else {
        m_nLastRunOutcome = 0;
        // A region deleted while the run went has no surface: what was
        // made from it goes, the others stay.
        CTalvexModel* model = Model();
        std::set<ReEntity*> orphaned;
        for (const auto& [result, region] : m_pSet->m_RunMap)
            if ((model && !model->m_Model.Contains(region)) || region->IsDeleted())
                orphaned.insert(result);
        for (ReEntity* r : orphaned)
            m_pSet->RemoveResult(r);
        // The regions that got a surface are hidden under it.
        for (const auto& [result, region] : m_pSet->m_RunMap)
            SetEntityShown(region, false);
    }
    // Marks of regions that have left the model go with them.
    if (CTalvexModel* model = Model())
        std::erase_if(m_pSet->m_Failed, [&](const auto& f) { return !model->m_Model.Contains(f.first); });
    m_pSet->HoldTemporaries(false);
    op.Finish();
    if (ReCancelFlag* flag = Services().CancelFlag())
        *flag = 0;
    if (m_bClosing)
        return;
    m_RunSummary = stopped ? std::wstring() : RunSummary(*m_pSet);
    const int free = CountFreeRegions();
    if (!stopped && free > 0) {
        // How many are left, then each region the run could not fit and why.
        std::wstring text = std::to_wstring(free) + L" " + Text(kIdsExtractRegionsLeft);
        for (const ReSubMesh* r : m_Candidates)
            if (const auto failed = m_pSet->m_Failed.find(r); failed != m_pSet->m_Failed.end() && !r->IsDeleted())
                text += L"\n" + r->GetName() + L": " + ExtractionFailureText(failed->second);
        Services().TellUserText(text);
    }
    ShowTypeButtons(!stopped);
    UpdateAutoButton();
    UpdatePageMessage();
    if (CKestoraREFeatureManager* f = Features())
        f->UpdateModelBox(1);
    Redraw();
}

bool uiASEWizardPage_c::ExtractSelectedAsType(ObjectType type)
{
    if (!m_pSet || type == 0)
        return false;
    std::vector<ReSubMesh*> regions = m_SelectedRegions;
    std::vector<ReEntity*> replaced;
    for (ReEntity* s : m_Selection) {
        replaced.push_back(s);
        for (ReSubMesh* r : m_pSet->RegionsOf(s))
            regions.push_back(r);
    }
    if (regions.empty())
        return false;
    ShowSurfaceParameters(nullptr);
    ReEntity* made = nullptr;
    try {
        made = m_pSet->ExtractAsType(regions, replaced, type);
    } catch (const std::bad_alloc&) {
        made = nullptr;
    }
    if (!made) {
        // The kind's failure message with the fit's reason; the regions
        // stay as they were, marked failed.
        if (SurfaceFailureStringId(type) != 0 && m_pSet->m_LastFailure.kind == type)
            Services().TellUserText(ExtractionFailureText(m_pSet->m_LastFailure));
        else
            Services().TellUser(SurfaceFailureStringId(type) ? SurfaceFailureStringId(type) : kIdsOutOfMemory);
        UpdatePageMessage();
        return false;
    }
    for (ReSubMesh* r : regions) {
        r->SetSelected(0);
        SetEntityShown(r, false);
    }
    m_SelectedRegions.clear();
    m_Selection.assign(1, made);
    made->SetSelected(1);
    ShowSurfaceParameters(made);
    UpdateAutoButton();
    UpdatePageMessage();
    Redraw();
    return true;
}

ReEntity* uiASEWizardPage_c::FitEntity(ReEntity* entity, ObjectType type)
{
    if (!m_pSet || !entity)
        return nullptr;
    ShowSurfaceParameters(nullptr);
    ReEntity* made = nullptr;
    try {
        // A free region of the working area becomes that region's result;
        // another mesh or region gives a surface of its own.
        auto* region = entity->GetObjectType() == OT_SUBMESH ? static_cast<ReSubMesh*>(entity) : nullptr;
        if (region && InWorkingArea(*region) && !m_pSet->IsExtracted(region)) {
            made = m_pSet->ExtractAsType({region}, {}, type);
            if (made) {
                region->SetSelected(0);
                SetEntityShown(region, false);
            }
        } else {
            made = m_pSet->ExtractSurface(entity, type);
        }
    } catch (const std::bad_alloc&) {
        made = nullptr;
    }
    if (!made) {
        UpdatePageMessage();
        return nullptr;
    }
    for (ReEntity* s : m_Selection)
        s->SetSelected(0);
    m_SelectedRegions.clear();
    m_Selection.assign(1, made);
    made->SetSelected(1);
    ShowSurfaceParameters(made);
    UpdateAutoButton();
    UpdatePageMessage();
    Redraw();
    return made;
}

void uiASEWizardPage_c::DeleteSelectedSurfaces()
{
    if (!m_pSet)
        return;
    ShowSurfaceParameters(nullptr);
    std::vector<ReEntity*> doomed = m_Selection;
    m_Selection.clear();
    for (ReEntity* s : doomed) {
        if (!m_pSet->IsResult(s))
            continue;
        auto hidden = std::find(m_Hidden.begin(), m_Hidden.end(), s);
        if (hidden != m_Hidden.end()) {
            m_HiddenList.DeleteRow(static_cast<long>(hidden - m_Hidden.begin()));
            m_Hidden.erase(hidden);
        }
        m_pSet->RemoveResult(s, [&](ReSubMesh* r) {
            SetEntityShown(r, true);
            r->SetSelected(1);
        });
    }
    UpdateAutoButton();
    UpdatePageMessage();
    if (CKestoraREFeatureManager* f = Features())
        f->UpdateModelBox(1);
    Redraw();
}

void uiASEWizardPage_c::DiscardResults()
{
    if (!m_pSet)
        return;
    ShowSurfaceParameters(nullptr);
    m_Selection.clear();
    m_Hidden.clear();
    m_HostBodies.clear();
    m_HiddenList.Reset();
    m_pSet->DiscardResults([&](ReSubMesh* r) { SetEntityShown(r, true); });
}

void uiASEWizardPage_c::SavePageState()
{
    uiWizardState_s* wizard = MeshPrepPartState(m_pPart).wizard;
    if (!wizard || !m_pSet)
        return;
    auto saved = std::make_shared<uiExtractionSavedState_s>();
    saved->set.reset(m_pSet);
    m_pSet = nullptr;
    saved->candidates = m_Candidates;
    saved->regionsPresent = m_bRegionsPresent;
    saved->nameCounters = g_surfaceNameCounters;
    saved->selection = m_Selection;
    saved->hidden = m_Hidden;
    saved->hostBodies = m_HostBodies;
    saved->networks = m_UV.Engine().StoredNetworks();
    saved->hostRefs = m_UV.HostRefs();
    wizard->m_pExtractionState = std::move(saved);
    m_pShown = nullptr;
    m_Selection.clear();
    m_SelectedRegions.clear();
    m_Hidden.clear();
    m_HostBodies.clear();
    m_HiddenList.Reset();
}

bool uiASEWizardPage_c::RestorePageState()
{
    uiWizardState_s* wizard = MeshPrepPartState(m_pPart).wizard;
    if (!wizard)
        return false;
    // Taken either way: a state left from an earlier wizard is dropped here.
    std::shared_ptr<uiExtractionSavedState_s> saved = std::move(wizard->m_pExtractionState);
    wizard->m_pExtractionState.reset();
    const bool goingBack = wizard->m_bGoingBack != 0;
    wizard->m_bGoingBack = 0;
    if (!goingBack || !saved || !saved->set)
        return false;
    delete m_pSet;
    m_pSet = saved->set.release();
    m_Candidates = saved->candidates;
    m_bRegionsPresent = saved->regionsPresent;
    g_surfaceNameCounters = saved->nameCounters;
    m_HostBodies = saved->hostBodies;
    m_UV.Engine().SetStoredNetworks(saved->networks);
    m_UV.SetHostRefs(saved->hostRefs);
    for (ReEntity* s : m_pSet->Results()) {
        SurfaceExtractionSet::SetResultSelected(s, false);
        SurfaceExtractionSet::SetResultShown(s, true);
        for (ReSubMesh* r : m_pSet->RegionsOf(s))
            SetEntityShown(r, false);
    }
    m_Hidden.clear();
    m_HiddenList.Reset();
    for (ReEntity* s : saved->hidden) {
        if (!m_pSet->IsResult(s) || std::find(m_Hidden.begin(), m_Hidden.end(), s) != m_Hidden.end())
            continue;
        SurfaceExtractionSet::SetResultShown(s, false);
        m_Hidden.push_back(s);
        m_HiddenList.Add(s->GetName());
    }
    for (ReEntity* s : saved->selection)
        if (m_pSet->IsResult(s) && std::find(m_Hidden.begin(), m_Hidden.end(), s) == m_Hidden.end())
            SurfaceExtractionSet::SetResultSelected(s, true);
    OnPageSelectionChanged();
    ShowTypeButtons(true);
    if (CKestoraREFeatureManager* f = Features())
        f->UpdateModelBox(1);
    Redraw();
    return true;
}

void uiASEWizardPage_c::HidePendingSurfaces()
{
    if (!m_pSet)
        return;
    ShowSurfaceParameters(nullptr);
    for (ReEntity* s : m_Selection) {
        if (!m_pSet->IsResult(s))
            continue;
        SurfaceExtractionSet::SetResultSelected(s, false);
        SurfaceExtractionSet::SetResultShown(s, false);
        SetHostBodyShown(s, false);
        // Listed once, however often it is hidden.
        if (std::find(m_Hidden.begin(), m_Hidden.end(), s) == m_Hidden.end()) {
            m_Hidden.push_back(s);
            m_HiddenList.Add(s->GetName());
        }
        for (ReSubMesh* r : m_pSet->RegionsOf(s))
            SetEntityShown(r, false);
    }
    m_Selection.clear();
    m_btnDelete.SetVisible(false);
    Redraw();
}

void uiASEWizardPage_c::HighlightHidden()
{
    for (ReEntity* s : m_Hidden)
        s->SetFlag(RE_FLAG_SELECTED_HIDDEN, 0);
    for (long row : m_HiddenList.SelectedRows())
        if (row >= 0 && row < static_cast<long>(m_Hidden.size()))
            m_Hidden[static_cast<std::size_t>(row)]->SetFlag(RE_FLAG_SELECTED_HIDDEN, 1);
    Redraw();
}

void uiASEWizardPage_c::ShowHidden(long row)
{
    for (ReEntity* s : m_Hidden)
        s->SetFlag(RE_FLAG_SELECTED_HIDDEN, 0);
    if (row < 0 || row >= static_cast<long>(m_Hidden.size()))
        return;
    ReEntity* s = m_Hidden[static_cast<size_t>(row)];
    m_Hidden.erase(m_Hidden.begin() + row);
    m_HiddenList.DeleteRow(row);
    if (m_pSet && m_pSet->IsResult(s)) {
        SurfaceExtractionSet::SetResultShown(s, true);
        SetHostBodyShown(s, true);
    }
    Redraw();
}

void uiASEWizardPage_c::ShowAllHidden()
{
    for (ReEntity* s : m_Hidden)
        s->SetFlag(RE_FLAG_SELECTED_HIDDEN, 0);
    for (ReEntity* s : m_Hidden)
        if (m_pSet && m_pSet->IsResult(s)) {
            SurfaceExtractionSet::SetResultShown(s, true);
            SetHostBodyShown(s, true);
        }
    m_Hidden.clear();
    m_HiddenList.Reset();
    Redraw();
}

void uiASEWizardPage_c::ShowUnderMap(ReEntity* result, bool mapOn)
{
    // The map stands for the result and its regions while it is shown;
    // after it they come back as the page had them (a hidden result stays
    // hidden, the regions of a result show while it is selected).
    if (!m_pSet || !m_pSet->IsResult(result))
        return;
    const bool hidden = std::find(m_Hidden.begin(), m_Hidden.end(), result) != m_Hidden.end();
    if (mapOn || !hidden) {
        SurfaceExtractionSet::SetResultShown(result, !mapOn);
        SetHostBodyShown(result, !mapOn);
    }
    for (ReSubMesh* r : m_pSet->RegionsOf(result))
        SetEntityShown(r, !mapOn && !hidden && result->IsSelected());
    Redraw();
}

void uiASEWizardPage_c::BindHostBody(ReEntity* result)
{
    const std::wstring name = FittedBodyName(m_pSet, result);
    if (!result || name.empty())
        return;
    bool shown = true;
    for (const CComPtr<IKestoraBody>& body : PartBodies(m_pHostDoc))
        if (BodyName(body) == name) {
            VARIANT_BOOL state = VARIANT_TRUE;
            body->QueryShown(&state);
            shown = state != VARIANT_FALSE;
        }
    m_HostBodies[result] = shown;
}

void uiASEWizardPage_c::SetHostBodyShown(ReEntity* result, bool shown)
{
    auto bound = m_HostBodies.find(result);
    const std::wstring name = FittedBodyName(m_pSet, result);
    if (bound == m_HostBodies.end() || name.empty())
        return;
    bound->second = shown;
    // The host's echo of this change is the page's own doing.
    GuardOff quiet(g_bFaceVisibilityEvents);
    for (const CComPtr<IKestoraBody>& body : PartBodies(m_pHostDoc))
        if (BodyName(body) == name)
            body->SetHidden(shown ? VARIANT_FALSE : VARIANT_TRUE);
}

void uiASEWizardPage_c::SyncVisibilityFromHostFaces()
{
    if (!m_pSet || m_HostBodies.empty())
        return;
    // Only results that still stand as a body in Kestora are followed.
    std::map<std::wstring, ReEntity*> byName;
    for (auto it = m_HostBodies.begin(); it != m_HostBodies.end();) {
        const std::wstring name = m_pSet->IsResult(it->first) ? FittedBodyName(m_pSet, it->first) : std::wstring();
        if (name.empty()) {
            it = m_HostBodies.erase(it);
            continue;
        }
        byName.emplace(name, it->first);
        ++it;
    }
    for (const CComPtr<IKestoraBody>& body : PartBodies(m_pHostDoc)) {
        const auto named = byName.find(BodyName(body));
        if (named == byName.end())
            continue;
        VARIANT_BOOL state = VARIANT_TRUE;
        body->QueryShown(&state);
        const bool shown = state != VARIANT_FALSE;
        ReEntity* result = named->second;
        if (m_HostBodies[result] == shown)
            continue;
        if (shown) {
            // Found by the result itself, not by the text of its row.
            const auto row = std::find(m_Hidden.begin(), m_Hidden.end(), result);
            if (row != m_Hidden.end())
                ShowHidden(static_cast<long>(row - m_Hidden.begin()));
            else
                m_HostBodies[result] = true;
        } else {
            m_Selection.assign(1, result);
            HidePendingSurfaces();
        }
    }
}

void uiASEWizardPage_c::ShowParameterBox(long id, bool show)
{
    auto box = m_Boxes.find(id);
    if (box != m_Boxes.end())
        box->second.SetVisible(show);
    for (const ParameterBox& p : kParameterBoxes)
        if (p.box == id && p.label) {
            auto label = m_Labels.find(p.label);
            if (label != m_Labels.end())
                label->second.SetVisible(show);
        }
}

void uiASEWizardPage_c::ShowTypeButtons(bool show)
{
    for (const TypeButton& b : kTypeButtons)
        m_TypeButtons[b.id].SetVisible(show);
}

void uiASEWizardPage_c::SetTypeButtonsChecked(ObjectType checked)
{
    for (const TypeButton& b : kTypeButtons)
        m_TypeButtons[b.id].SetPressed(b.type == checked);
}

void uiASEWizardPage_c::ShowSurfaceParameters(ReEntity* result)
{
    m_pShown = nullptr;
    for (const ParameterBox& p : kParameterBoxes)
        ShowParameterBox(p.box, false);
    m_Labels[kMaxDeviationLabel].SetVisible(false);
    m_Labels[kMeanDeviationLabel].SetVisible(false);
    SetTypeButtonsChecked(OT_UNKNOWN);
    m_btnDelete.SetVisible(result != nullptr || !m_Selection.empty());
    m_UV.ShowResult(m_pSet, result, m_pSet ? m_pSet->m_FreeformTolerance : 0.0);
    if (!result || !m_pSet || !m_pSet->IsResult(result))
        return;
    m_pShown = result;
    ObjectType kind = SurfaceExtractionSet::KindOf(result);
    if (kind == OT_COMPOUNDEXTRUDESURFACE)
        kind = OT_EXTRUDESURFACE;
    if (kind == OT_COMPOUNDREVOLVESURFACE)
        kind = OT_REVOLVESURFACE;
    SetTypeButtonsChecked(kind);
    // A free-form surface shows the tolerance it was fitted with; every
    // result whose fit measured them shows the two deviation figures, so
    // that the user can read how well each region's surface fits it.
    const auto other = std::find(m_pSet->m_Others.begin(), m_pSet->m_Others.end(), result);
    std::optional<std::pair<double, double>> figures;  // mean (or RMS), largest
    if (other != m_pSet->m_Others.end()) {
        const size_t i = static_cast<size_t>(other - m_pSet->m_Others.begin());
        if (kind == OT_BSURFACE && i < m_pSet->m_OtherTolerance.size()) {
            m_Boxes[kToleranceBox].SetValue(surfparams::ShownValue(m_pSet->m_OtherTolerance[i], m_dUnitFactor));
            ShowParameterBox(kToleranceBox, true);
        }
        if (i < m_pSet->m_OtherFirst.size() && (kind == OT_BSURFACE || m_pSet->m_OtherSecond[i] > 0.0))
            figures.emplace(m_pSet->m_OtherFirst[i], m_pSet->m_OtherSecond[i]);
    } else if (const auto measured = m_pSet->m_Figures.find(result); measured != m_pSet->m_Figures.end()) {
        figures = measured->second;
    }
    if (figures) {
        const std::wstring unit = surfparams::UnitSuffix(m_nUnit);
        const double scale = surfparams::DisplayUnitScale(m_nUnit);
        for (auto [id, text, value] :
             {std::tuple<long, unsigned, double>{kMaxDeviationLabel, kIdsExtractMaxDeviationValue, figures->second},
              std::tuple<long, unsigned, double>{kMeanDeviationLabel, kIdsExtractMeanDeviationValue, figures->first}}) {
            CKestoraLabel& label = m_Labels[id];
            if (label.Typed_()) {
                CComBSTR caption(FigureText(Text(text), value * scale, unit).c_str());
                label.Typed_()->SetText(caption);
            }
            label.SetVisible(true);
        }
    }
    for (const auto& [id, value] : ShownParameters(*result, m_pSet->m_PlaneOffsets)) {
        const bool length = id != surfparams::kConeHalfAngle && id != surfparams::kPlaneOffset;
        m_Boxes[id].SetValue(length ? surfparams::ShownValue(value, m_dUnitFactor) : value);
        ShowParameterBox(id, true);
    }
}

void uiASEWizardPage_c::ApplyParameterEdit(long id, double value)
{
    if (id == kToleranceBox) {
        if (!m_pSet || value <= 0.0)
            return;
        const double before = m_pSet->m_FreeformTolerance;
        m_pSet->m_FreeformTolerance = value;
        if (!ExtractSelectedAsType(OT_BSURFACE))
            m_pSet->m_FreeformTolerance = before;
        return;
    }
    if (!m_pShown || !m_pSet || !m_pSet->IsResult(m_pShown))
        return;
    double centre[3] = {m_Boxes[surfparams::kSphereCentreX].GetValue(),
                        m_Boxes[surfparams::kSphereCentreY].GetValue(),
                        m_Boxes[surfparams::kSphereCentreZ].GetValue()};
    const bool applied = surfparams::ApplyParameterEdit(*m_pShown, id, value, centre, m_pSet->m_PlaneOffsets);
    // A refused value (0 in a box that restores) puts the current one back;
    // a cone edit moves its other boxes too.
    if (!applied || id == surfparams::kConeHalfAngle || id == surfparams::kConeTopRadius ||
        id == surfparams::kConeBaseRadius || id == surfparams::kTorusProfileRadius ||
        id == surfparams::kTorusPathRadius)
        ShowSurfaceParameters(m_pShown);
    if (applied && id == surfparams::kSphereRadius)
        if (CKestoraREFeatureManager* f = Features())
            f->UpdateModelBox(1);
}

void uiASEWizardPage_c::OnPageSelectionChanged()
{
    // The commit's own selection changes are not the user's.
    if (!m_pSet || m_bClosedForward)
        return;
    m_Selection.clear();
    m_SelectedRegions.clear();
    CTalvexModel* model = Model();
    CKestoraREFeatureManager* features = Features();
    TakeViewClick();
    if (model)
        for (int i = 0; i < model->m_Model.GetNumOfSubMeshes(); ++i) {
            ReSubMesh* r = model->m_Model.GetSubMesh(i);
            // A region hidden under its surface counts too: picked in the
            // tree, it leads to that surface.
            if (!r || !r->IsSelected() || !InWorkingArea(*r))
                continue;
            // Picking the region of a result picks that result: the region
            // counts only while no result was made from it, and the user
            // reads each region's surface by picking the region.
            bool extracted = false;
            for (const auto& [result, region] : m_pSet->m_RegionMap)
                if (region == r) {
                    extracted = true;
                    SurfaceExtractionSet::SetResultSelected(result, true);
                }
            if (extracted) {
                if (features)
                    features->SelectEntity(r, 0);
                r->SetSelected(0);
                continue;
            }
            if (r->IsShown())
                m_SelectedRegions.push_back(r);
        }
    for (ReEntity* s : m_pSet->Results())
        if (s->IsSelected())
            m_Selection.push_back(s);
    // One free region beside one result: the region wins, ready to extract.
    if (m_SelectedRegions.size() == 1 && m_Selection.size() == 1) {
        SurfaceExtractionSet::SetResultSelected(m_Selection.front(), false);
        m_Selection.clear();
    }
    // The regions of the selected results show under them; the others hide
    // (and so do those of the result whose map is shown).
    ReEntity* const mapped = m_UV.MapResult();
    for (ReEntity* s : m_pSet->Results()) {
        const bool selected = std::find(m_Selection.begin(), m_Selection.end(), s) != m_Selection.end();
        for (ReSubMesh* r : m_pSet->RegionsOf(s))
            SetEntityShown(r, selected && s != mapped);
    }
    // A click on the map picks nothing (it hides its result and regions):
    // the map stays.
    if (mapped && m_Selection.empty() && m_SelectedRegions.empty()) {
        Redraw();
        return;
    }
    // The kinds are offered once there is something to extract or change.
    ShowTypeButtons(!m_Selection.empty() || !m_SelectedRegions.empty());
    if (m_Selection.size() == 1 && m_SelectedRegions.empty())
        ShowSurfaceParameters(m_Selection.front());
    else
        ShowSurfaceParameters(nullptr);
    UpdatePageMessage();
    Redraw();
}

ReEntity* uiASEWizardPage_c::ResultDrawnAs(const ReObject* object) const
{
    if (!m_pSet || !object)
        return nullptr;
    for (ReEntity* result : m_pSet->Results()) {
        if (result == object)
            return result;
        // A compound is drawn as its members.
        if (auto* c = dynamic_cast<ReCompoundExtrudeSurface*>(result)) {
            for (int i = 0; i < c->GetNumOfSurfaces(); ++i)
                if (c->GetSurfaceAt(i) == object)
                    return result;
        } else if (auto* c = dynamic_cast<ReCompoundRevolveSurface*>(result)) {
            for (int i = 0; i < c->GetNumOfSurfaces(); ++i)
                if (c->GetSurfaceAt(i) == object)
                    return result;
        }
    }
    return nullptr;
}

void uiASEWizardPage_c::TakeViewClick()
{
    // The view keeps a click on a result (one of the model's temporary
    // objects) for the page and leaves the selection alone: the page makes
    // it the selection here, once per click.  Ctrl adds the result, Shift
    // toggles it; a plain click on a result or on nothing replaces.
    CDocView* view = Services().ActiveView(m_pPart);
    if (!view || m_UV.Active() || view->m_nSelectionNotices == m_nViewClicksSeen)
        return;
    m_nViewClicksSeen = view->m_nSelectionNotices;
    ReEntity* clicked = ResultDrawnAs(view->m_pPickedObject ? view->m_pPickedObject : view->m_pPicked);
    const bool add = (view->m_nPressKeys & MK_CONTROL) != 0;
    const bool toggle = !add && (view->m_nPressKeys & MK_SHIFT) != 0;
    if (!clicked && (add || toggle || view->m_nPickedKind != PK_NONE))
        return;
    if (!add && !toggle) {
        for (ReEntity* r : m_pSet->Results())
            if (r != clicked)
                SurfaceExtractionSet::SetResultSelected(r, false);
        // The regions picked before give way to the clicked result.
        if (clicked)
            if (CTalvexModel* model = Model())
                for (int i = 0; i < model->m_Model.GetNumOfSubMeshes(); ++i)
                    if (ReSubMesh* r = model->m_Model.GetSubMesh(i); r && r->IsSelected() && InWorkingArea(*r)) {
                        if (CKestoraREFeatureManager* features = Features())
                            features->SelectEntity(r, 0);
                        r->SetSelected(0);
                    }
    }
    if (clicked)
        SurfaceExtractionSet::SetResultSelected(clicked, toggle ? !clicked->IsSelected() : true);
}

HRESULT uiASEWizardPage_c::OnCheckboxToggled(long id, VARIANT_BOOL checked)
{
    m_UV.OnControl(id, checked != VARIANT_FALSE);
    return S_OK;
}

HRESULT uiASEWizardPage_c::OnButtonPressed(long id)
{
    if (m_UV.OnControl(id, true)) {
        // A network fit made (or replaced) the result's body in Kestora:
        // from now on the result follows that body's visibility.
        if (ReEntity* result = m_UV.FreeFormResult(); id == uiASEUVMode_c::kFitButton && result) {
            BindHostBody(result);
            // Under the map, the new body hides with its result.
            if (m_UV.MapResult() == result)
                SetHostBodyShown(result, false);
        }
        return S_OK;
    }
    if (id == kAutoButton) {
        RunAutomatic();
        return S_OK;
    }
    if (id == kDeleteButton) {
        DeleteSelectedSurfaces();
        return S_OK;
    }
    for (const TypeButton& b : kTypeButtons)
        if (b.id == id) {
            // The kind of the one result shown already: nothing to do.
            if (m_pShown && m_Selection.size() == 1 && m_SelectedRegions.empty() &&
                SurfaceExtractionSet::KindOf(m_pShown) == b.type) {
                SetTypeButtonsChecked(b.type);
                return S_OK;
            }
            if (!ExtractSelectedAsType(b.type))
                SetTypeButtonsChecked(m_pShown ? SurfaceExtractionSet::KindOf(m_pShown) : OT_UNKNOWN);
            return S_OK;
        }
    return S_OK;
}

HRESULT uiASEWizardPage_c::OnNumberEdited(long id, double value)
{
    if (!m_UV.OnNumber(id, value))
        ApplyParameterEdit(id, value);
    Redraw();
    return S_OK;
}

HRESULT uiASEWizardPage_c::OnKeyPressed(long key, long message, long, long, VARIANT_BOOL* handled)
{
    if (message == 256 && m_UV.OnKey(key)) {
        if (handled)
            *handled = VARIANT_TRUE;
        return S_OK;
    }
    const bool del = key == 46 && message == 257 && !m_Selection.empty() && !m_UV.Active();
    if (del)
        DeleteSelectedSurfaces();
    if (handled)
        *handled = del ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

long uiASEWizardPage_c::HelpTopic() const
{
    return 184828;
}

namespace {

// The Kestora surfaces the page fitted through curve networks, with their
// sketches, deleted: they go with the results they stand for.
void DeleteFittedHostSurfaces(const SurfaceExtractionSet* set, IKestoraDoc* doc)
{
    if (!set || !doc)
        return;
    for (ReEntity* result : set->Results())
        if (const auto* fitted = set->HostFitted(result))
            for (const CComPtr<IKestoraFeature>& f : *fitted)
                DeleteHostFeature(doc, f);
}

} // namespace

HRESULT uiASEWizardPage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    DeleteFittedHostSurfaces(m_pSet, m_pHostDoc);
    DiscardResults();
    m_bForward = 0;
    return LeaveForStep(WS_DECOMPOSE, uiStepDirection::Back, handled);
}

HRESULT uiASEWizardPage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    m_bForward = 1;
    m_bContinueWizard = 1;
    ShowSurfaceParameters(nullptr);
    // Accepted: the results are committed.  The completion step's Back
    // returns here by this route.
    uiStepLeave how;
    how.accept = true;
    how.afterClose = [this] {
        if (uiWizardState_s* wizard = MeshPrepPartState(m_pPart).wizard)
            wizard->m_SurfacingRoute = uiSurfacingRoute::Extraction;
    };
    return LeaveForStep(WS_COMPLETION, uiStepDirection::Forward, handled, how);
}

HRESULT uiASEWizardPage_c::OnPageClosing(long reason)
{
    if (m_pRun) {
        // Closed under a running worker: it stops and keeps nothing.
        m_bClosing = true;
        if (m_pRun->worker)
            m_pRun->worker->RequestStop();
        FinishAutomatic();
        m_bClosing = false;
    }
    const bool commit = (reason == kestora::kCloseOk || reason == kestora::kCloseApply) && m_bForward == 1;
    if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost)
        m_bCancelled = 1;
    m_UV.End();
    m_UV.SetMapView(false);
    if (commit && m_pSet) {
        m_bClosedForward = 1;
        // Going on to the completion step keeps the results (hidden) for its Back.
        const bool keep = m_bContinueWizard != 0;
        ShowSurfaceParameters(nullptr);
        CKestoraREFeatureManager* features = Features();
        std::wstring folder = Text(kIdsSurfaceFolderName) + std::to_wstring(features ? features->m_nFolderCount + 1 : 1);
        std::vector<ReSubMesh*> regions;
        for (const auto& [result, region] : m_pSet->m_RegionMap)
            regions.push_back(region);
        m_LastCommit = m_pSet->CommitToHost(Services().Application(), folder, keep);
        // For the completion step: the regions left without a surface in the part.
        if (uiWizardState_s* wizard = keep ? MeshPrepPartState(m_pPart).wizard : nullptr) {
            int missing = CountFreeRegions();
            for (ReEntity* e : m_LastCommit.failed)
                missing += static_cast<int>(m_pSet->RegionsOf(e).size());
            wizard->m_nRegionsWithoutSurface = missing;
        }
        // The part is rebuilt once the results are in; a sketch a builder
        // left open for editing ends with it.
        if (m_pHostDoc) {
            GuardOff selection(g_bHostSelectionSync), tree(g_bFeatureTreeEvents);
            VARIANT_BOOL rebuilt = VARIANT_FALSE;
            m_pHostDoc->Rebuild(1, &rebuilt);
        }
        if (features && !m_LastCommit.folder.empty())
            ++features->m_nFolderCount;
        // The completion step's Back deletes what this commit made.
        if (features && keep) {
            for (const CComPtr<IKestoraFeature>& f : m_LastCommit.made) {
                f.p->AddRef();
                features->AddCreatedHostObject(f.p, 0);
            }
            if (m_LastCommit.folderFeature)
                features->m_pFolderFeature = m_LastCommit.folderFeature;
        }
        // The host refused some: say which and why; they are discarded with the page.
        if (!m_LastCommit.failed.empty()) {
            std::wstring text;
            for (ReEntity* e : m_LastCommit.failed)
                text += RegionNames(*m_pSet, e) + L": " + m_LastCommit.reasons[e] + L"\n";
            Services().TellUserText(text);
        }
        // The committed surfaces stand for their regions now.
        for (ReSubMesh* r : regions)
            if (keep || !m_pSet->IsExtracted(r))
                SetEntityShown(r, false);
        if (keep)
            SavePageState();
    } else {
        DeleteFittedHostSurfaces(m_pSet, m_pHostDoc);
    }
    DiscardResults();
    // Cancel takes the part back to the wizard's start: the regions go.
    if (m_bCancelled) {
        const MeshPrepPart state = MeshPrepPartState(m_pPart);
        if (state.features && state.wizard) {
            state.features->RollBack(state.wizard->m_bModelChangedByPage);
            state.wizard->m_pWorkingEntity = nullptr;
        }
    }
    Services().ResetSelection(m_pPart);
    if (m_bCancelled || (m_bClosedForward && !m_bContinueWizard))
        Services().RestoreTextureFlags(m_pPart);
    return S_OK;
}

HRESULT uiASEWizardPage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    Services().DeletePendingObjects(m_pPart);
    m_btnAuto.Detach();
    m_btnDelete.Detach();
    m_UV.DetachControls();
    for (auto& [id, b] : m_TypeButtons)
        b.Detach();
    for (auto& [id, b] : m_Boxes)
        b.Detach();
    for (auto& [id, l] : m_Labels)
        l.Detach();
    m_pAutoGroup.Release();
    m_pTypesGroup.Release();
    m_HiddenList.Disconnect();
    m_pHiddenGroup.Release();
    ReleaseSlot();
    return S_OK;
}

uiASEWizardPage_c* OpenExtractionPage(uiPageSlots_c* pages)
{
    if (!pages || !pages->m_pExtractionPage)
        return nullptr;
    return static_cast<uiASEWizardPage_c*>(static_cast<uiBaseWizardPage_c*>(pages->m_pExtractionPage));
}

void RegisterSurfaceExtractionPage()
{
    RegisterStepPage(WS_EXTRACT, &CreateWizardPage<uiASEWizardPage_c>);
}
