// Editing of the UV-curve network and the 3D curves laid along it.
#include "surface/uvNetwork.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "common/TalvexModel.h"

namespace {

// (w - end)(w - start) at most this: w lies on the line's span (the square
// of the single-precision 1e-7).
constexpr double kSpanEps = 1.000000023372195e-14;
// An axis-parallel curve closer than this to an iso curve counts as the same curve.
constexpr double kPickEps = 1.0000000116860974e-7;
constexpr double kMinGap = 0.01;     // parameter gap a moved curve keeps to its neighbours
constexpr double kSampleStep = 0.05;  // parameter step of the points between crossings
constexpr DWORD kSurfacePointFlag = 0x10;

}  // namespace

UVSurfaceFitting::UVSurfaceFitting() = default;

UVSurfaceFitting::~UVSurfaceFitting()
{
    // The model was handed plain pointers to the shown curves, so they are taken out of it before
    // the network frees them.
    DeleteCurveObjects();
}

void UVSurfaceFitting::SetMesh(ReMesh* mesh)
{
    SetMesh(mesh, nullptr);
}

void UVSurfaceFitting::SetMesh(ReMesh* mesh, std::unique_ptr<ReTriangleTree> tree)
{
    // The old tree was built on the old mesh and goes before it.
    m_pTree.reset();
    m_pMesh.reset(mesh);
    // A tree passed in must belong to this mesh. Without one a new tree is built, and for a null
    // mesh both stay empty.
    if (m_pMesh) m_pTree = tree ? std::move(tree) : std::make_unique<ReTriangleTree>(*m_pMesh);
}

bool UVSurfaceFitting::Ready() const
{
    return m_pSurface != nullptr && m_pMesh != nullptr && m_pTree != nullptr;
}

bool UVSurfaceFitting::Refuse(const std::wstring& why)
{
    m_LastMessage = why;
    return false;
}

void UVSurfaceFitting::ToSurface(double u, double v, double& su, double& sv) const
{
    double u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    // Network parameters run from 0 to 1 whatever the surface's own range is: on a range of 2 to
    // 6, u = 0.25 becomes 3. All four limits are reset when the query fails, as it may have
    // changed some of them.
    if (m_pSurface == nullptr || !m_pSurface->GetParameterRange(u0, u1, v0, v1)) u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    su = u0 + u * (u1 - u0);
    sv = v0 + v * (v1 - v0);
}

void UVSurfaceFitting::DetachFromModel(ReBCurve* curve) const
{
    if (curve != nullptr && m_pModel != nullptr) m_pModel->RemoveTemporaryObject(curve);
}

void UVSurfaceFitting::ShowInModel(ReBCurve* curve) const
{
    if (curve != nullptr && m_pModel != nullptr) m_pModel->AddTemporaryObject(curve);
}

void UVSurfaceFitting::DeleteCurveObjects()
{
    // Only the curve objects go. The entries keep their start and end values, from which
    // BuildNetworkCurves can make the curves again.
    for (auto* list : {&m_Network.isoU, &m_Network.isoV})
        for (IsoCurve& c : *list) {
            DetachFromModel(c.curve.get());
            c.curve.reset();
        }
    for (auto* list : {&m_Network.userU, &m_Network.userV})
        for (UserCurve& c : *list) {
            DetachFromModel(c.curve.get());
            c.curve.reset();
        }
}

void UVSurfaceFitting::ClearNetwork()
{
    // This must come before the lists are cleared, which would destroy curves the model still
    // shows.
    DeleteCurveObjects();
    m_Network.isoU.clear(), m_Network.isoV.clear(), m_Network.userU.clear(), m_Network.userV.clear();
    m_Network.orderU.clear(), m_Network.orderV.clear();
    m_nSelected = -1;
}

// --- Stored networks ----------------------------------------------------------------

bool UVSurfaceFitting::StoreSurfaceRecord(const ReBSurface* surface)
{
    return m_Stored.Store(surface, m_Network);
}

bool UVSurfaceFitting::LoadSurfaceRecord(const ReBSurface* surface)
{
    const SurfaceFitRecord* stored = m_Stored.Find(surface);
    // Tested before anything is deleted, so a surface with no record leaves the current network
    // alone. After a successful load the caller has to build the curves.
    if (surface == nullptr || stored == nullptr) return false;
    DeleteCurveObjects();
    m_Network = *stored;  // owns no curves: they are built again
    m_nSelected = -1;
    return true;
}

bool UVSurfaceFitting::RestoreNetwork(const SurfaceFitRecord& network)
{
    DeleteCurveObjects();
    m_Network = network;  // owns no curves: they are built again
    m_nSelected = -1;
    // The order lists are used as they were stored, without a call to RebuildCurveOrder.
    return BuildNetworkCurves();
}

bool UVSurfaceFitting::RemoveSurface(const ReBSurface* surface)
{
    if (surface == nullptr) return false;
    // Removing a surface that has no record still returns true; only a null surface gives false.
    m_Stored.Remove(surface);
    return true;
}

// --- Order and the regular network ----------------------------------------------------

bool UVSurfaceFitting::RebuildCurveOrder()
{
    // Each family's order is worked out afresh: live user curves sorted by start, then the iso
    // curves that no user curve sweeps over.
    for (const UVFamily f : {UVFamily::U, UVFamily::V}) {
        const auto& user = m_Network.User(f);
        const auto& iso = m_Network.Iso(f);
        std::vector<CurveRef> order;
        for (std::size_t i = 0; i < user.size(); ++i)
            if (!user[i].bDeleted) order.push_back({static_cast<int>(i), false});
        // AddUserCurve refuses curves that cross within a family, so sorting by start also suits
        // their ends. Equal starts keep the order in which they were added.
        std::stable_sort(order.begin(), order.end(), [&](const CurveRef& a, const CurveRef& b) {
            return user[static_cast<std::size_t>(a.nIndex)].dStart < user[static_cast<std::size_t>(b.nIndex)].dStart;
        });
        for (std::size_t i = 0; i < iso.size(); ++i) {
            if (iso[i].nDeleted) continue;
            const double w = iso[i].dStart;
            bool spanned = false;
            auto at = order.end();
            for (auto it = order.begin(); it != order.end(); ++it) {
                if (it->bIso) continue;
                const UserCurve& c = user[static_cast<std::size_t>(it->nIndex)];
                // The product is negative when w lies between the two ends. A user curve from 0.3
                // to 0.6 sweeps the iso curve at 0.5 (-0.1 * 0.2 = -0.02) but not the one at 0.7
                // (0.1 * 0.4 = 0.04). The small allowance takes in an iso curve that sits right on
                // an end.
                if ((w - c.dEnd) * (w - c.dStart) <= kSpanEps) {
                    spanned = true;
                    break;
                }
                // The first user curve starting beyond w marks the place. The loop still runs on,
                // because a later user curve may sweep this iso curve.
                if (at == order.end() && c.dStart > w) at = it;
            }
            // A swept iso curve is only left out of the order and not marked deleted, so it
            // returns once the user curve is gone. With no user curve beyond it, an iso curve goes
            // to the end.
            if (!spanned) order.insert(at, CurveRef{static_cast<int>(i), true});
        }
        m_Network.Order(f) = std::move(order);
    }
    return true;
}

bool UVSurfaceFitting::CreateIsoNetwork(int& nU, int& nV, bool restore)
{
    if (!Ready()) return Refuse(L"There is no surface and scan region to lay curves on.");
    // The spacing below divides by n - 1, so one curve is not enough.
    if (nU < 2 || nV < 2) return Refuse(L"A network needs at least 2 curves in each direction.");
    // With a stored record the caller's counts are overwritten by the stored ones. Without one, a
    // new regular network is made.
    if (restore && LoadSurfaceRecord(m_pSurface)) {
        nU = m_Network.nU;
        nV = m_Network.nV;
    } else {
        DeleteCurveObjects();
        m_Network.nU = nU;
        m_Network.nV = nV;
        for (const UVFamily f : {UVFamily::U, UVFamily::V}) {
            const int n = f == UVFamily::U ? nU : nV;
            auto& iso = m_Network.Iso(f);
            iso.clear();
            m_Network.Order(f).clear();
            for (int i = 0; i < n; ++i) {
                IsoCurve c;
                // Five curves lie at 0, 0.25, 0.5, 0.75 and 1. The last is set to exactly 1.0,
                // because the multiplied step may round to just beside the edge.
                c.dStart = c.dEnd = i == n - 1 ? 1.0 : std::min(1.0, i * (1.0 / (n - 1)));
                iso.push_back(std::move(c));
            }
        }
    }
    m_nSelected = -1;
    // The order comes first, since BuildNetworkCurves lays only the curves named in the order
    // lists. User curves that are not deleted are placed again here.
    return RebuildCurveOrder() && BuildNetworkCurves();
}

// --- User curves ------------------------------------------------------------------

bool UVSurfaceFitting::AddUserCurve(double u1, double v1, double u2, double v2)
{
    double start = 0, end = 0;
    UVFamily f = UVFamily::U;
    bool axis = false;
    if (!LineThroughParameters(u1, v1, u2, v2, start, end, f, axis))
        return Refuse(L"The two points do not give a curve running across the surface.");
    if (!Ready()) return Refuse(L"There is no surface and scan region to lay curves on.");
    auto& iso = m_Network.Iso(f);
    auto& user = m_Network.User(f);
    // An iso curve has equal start and end values, so only an axis-parallel line can lie on top of
    // one. A deleted iso curve does not block its place.
    if (axis)
        for (const IsoCurve& c : iso)
            if (!c.nDeleted && std::abs(c.dStart - start) < kPickEps)
                return Refuse(L"A curve already runs there.");
    // Two lines cross when their differences at the start and at the end have opposite signs. A
    // new curve from 0.2 to 0.6 against one from 0.4 to 0.5 gives 0.2 and -0.1, so it is refused.
    // Meeting at one edge gives 0 and is allowed.
    for (const UserCurve& c : user)
        if (!c.bDeleted && (c.dEnd - end) * (c.dStart - start) < 0)
            return Refuse(L"The new curve would cross another curve of its direction.");

    // The order with the swept iso curves left out and the new curve in
    // place, worked out before anything changes.
    std::vector<CurveRef> order;
    std::vector<int> swept;
    for (const CurveRef& r : m_Network.Order(f)) {
        if (r.bIso) {
            const double w = iso[static_cast<std::size_t>(r.nIndex)].dStart;
            // This is the same span test as in RebuildCurveOrder, so a later rebuild drops the
            // same iso curves.
            if ((w - start) * (w - end) <= kSpanEps) {
                swept.push_back(r.nIndex);
                continue;
            }
        }
        order.push_back(r);
    }
    if (order.empty()) return Refuse(L"The network has no curves to place the new one among.");
    std::size_t pos = order.size();
    for (std::size_t k = 0; k < order.size(); ++k) {
        double s = 0, e = 0;
        m_Network.Values(f, order[k], s, e);
        // The new curve goes in front of the first curve that lies beyond it at both ends. For 0.3
        // to 0.6 among iso curves at 0, 0.25, 0.5, 0.75 and 1, the one at 0.5 is swept, and 0.75
        // gives position 2.
        const bool beyond = order[k].bIso ? (s > start && s > end) : (s > start && e > end);
        if (beyond) {
            pos = k;
            break;
        }
    }
    // With nothing beyond it, the new curve would become the last of its direction, which is not
    // allowed.
    if (pos == order.size()) return Refuse(L"The new curve does not lie between two curves of the network.");

    ClearCurveSelection();
    // The swept curves leave the model but keep their entries in the iso list, so that they can
    // come back later.
    for (int i : swept) DetachFromModel(iso[static_cast<std::size_t>(i)].curve.get());
    UserCurve c;
    c.dStart = start;
    c.dEnd = end;
    c.bAxisParallel = axis;
    // The index is taken before push_back, so it is the slot the new curve is about to fill.
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(pos), CurveRef{static_cast<int>(user.size()), false});
    user.push_back(std::move(c));
    m_Network.Order(f) = std::move(order);
    if (!BuildNetworkCurves()) return false;
    // Curve indices count the U order first and then the V order, hence the offset for a V curve.
    SelectCurve(static_cast<int>(pos) + (f == UVFamily::V ? static_cast<int>(m_Network.orderU.size()) : 0));
    return true;
}

bool UVSurfaceFitting::Locate(int index, UVFamily& family, int& pos) const
{
    const int nU = static_cast<int>(m_Network.orderU.size()), nV = static_cast<int>(m_Network.orderV.size());
    // With 5 U curves, index 7 is V position 2. On false the outputs are not set, so callers must
    // test the result before they use them.
    if (index < 0 || index >= nU + nV) return false;
    family = index < nU ? UVFamily::U : UVFamily::V;
    pos = index < nU ? index : index - nU;
    return true;
}

bool UVSurfaceFitting::IsBoundary(UVFamily family, int pos) const
{
    // The test goes by place in the order and not by parameter value. A lone curve counts as a
    // boundary.
    return pos == 0 || pos + 1 == static_cast<int>(m_Network.Order(family).size());
}

bool UVSurfaceFitting::CanDeleteSelectedCurve() const
{
    UVFamily f;
    int pos;
    return Locate(m_nSelected, f, pos) && !IsBoundary(f, pos);
}

bool UVSurfaceFitting::DeleteSelectedCurve()
{
    UVFamily f;
    int pos;
    if (!Locate(m_nSelected, f, pos)) return Refuse(L"No curve is selected.");
    if (IsBoundary(f, pos)) return Refuse(L"The first and the last curve of a direction cannot be deleted.");
    // Taken as a copy, because the erase below would invalidate a reference into the order.
    const CurveRef r = m_Network.Order(f)[static_cast<std::size_t>(pos)];
    // Deleting a user curve ends in a rebuild, which needs the surface and the scan. This is
    // checked before anything is marked.
    if (!r.bIso && !Ready()) return Refuse(L"There is no surface and scan region to lay curves on.");
    // The entry is marked and not erased, since the order lists refer to curves by index and
    // erasing would shift the later ones.
    if (r.bIso)
        m_Network.Iso(f)[static_cast<std::size_t>(r.nIndex)].nDeleted = 1;
    else
        m_Network.User(f)[static_cast<std::size_t>(r.nIndex)].bDeleted = true;
    auto& order = m_Network.Order(f);
    order.erase(order.begin() + pos);
    if (ReBCurve* c = m_Network.Curve(f, r)) {
        c->SetSelected(0);
        DetachFromModel(c);
    }
    m_nSelected = -1;
    // Removing an iso curve leaves the others as they are, so nothing is laid again.
    if (r.bIso) return true;
    return RebuildCurveOrder() && BuildNetworkCurves();  // the swept iso curves come back
}

bool UVSurfaceFitting::ShiftSelectedCurve(double fromU, double fromV, double toU, double toV)
{
    UVFamily f;
    int pos;
    if (!Locate(m_nSelected, f, pos)) return Refuse(L"No curve is selected.");
    if (IsBoundary(f, pos)) return Refuse(L"The first and the last curve of a direction cannot be moved.");
    const auto& order = m_Network.Order(f);
    // Only the movement across the curve counts: a U curve follows u and a V curve follows v.
    const double d = f == UVFamily::U ? toU - fromU : toV - fromV;
    // A NaN would pass both distance tests below, because every comparison with it is false, and
    // would spoil the stored values.
    if (!std::isfinite(d)) return Refuse(L"The curve cannot be moved there.");
    double ps, pe, cs, ce, ns, ne;
    m_Network.Values(f, order[static_cast<std::size_t>(pos - 1)], ps, pe);
    m_Network.Values(f, order[static_cast<std::size_t>(pos)], cs, ce);
    m_Network.Values(f, order[static_cast<std::size_t>(pos + 1)], ns, ne);
    // Both ends are tested, as a sloping curve may come near its neighbour at one end only. From
    // 0.5 with the next curve at 0.75, a move of 0.2 is accepted, but 0.245 ends at 0.745, past
    // the limit of 0.74.
    if (d > 0 && !(cs + d <= ns - kMinGap && ce + d <= ne - kMinGap))
        return Refuse(L"The curve cannot come that close to its neighbour.");
    if (d < 0 && !(cs + d >= ps + kMinGap && ce + d >= pe + kMinGap))
        return Refuse(L"The curve cannot come that close to its neighbour.");
    const CurveRef r = order[static_cast<std::size_t>(pos)];
    if (r.bIso) {
        IsoCurve& c = m_Network.Iso(f)[static_cast<std::size_t>(r.nIndex)];
        // Only the parameters change here. The curve object keeps its old shape until it is
        // rebuilt.
        c.dStart += d, c.dEnd += d;
    } else {
        UserCurve& c = m_Network.User(f)[static_cast<std::size_t>(r.nIndex)];
        c.dStart += d, c.dEnd += d;
    }
    return true;
}

bool UVSurfaceFitting::MoveSelectedCurve(double fromU, double fromV, double toU, double toV)
{
    if (!Ready()) return Refuse(L"There is no surface and scan region to lay curves on.");
    if (!ShiftSelectedCurve(fromU, fromV, toU, toV)) return false;
    // Only the moved curve is made again. Curves of the other direction and the stored points stay
    // as they were until BuildNetworkCurves runs.
    if (RebuildSelectedCurve()) return true;
    // Put the curve back where it was.
    const std::wstring why = m_LastMessage;
    // Swapping the two points reverses the shift. The reason was saved first because this call may
    // replace m_LastMessage.
    ShiftSelectedCurve(toU, toV, fromU, fromV);
    return Refuse(why);
}

// --- Selection --------------------------------------------------------------------

ReBCurve* UVSurfaceFitting::SelectCurve(int index)
{
    m_nSelected = -1;
    UVFamily f;
    int pos;
    if (!Locate(index, f, pos)) return nullptr;
    // This also resets m_nSelected, so the new index has to be set after it.
    ClearCurveSelection();
    m_nSelected = index;
    ReBCurve* c = m_Network.Curve(f, m_Network.Order(f)[static_cast<std::size_t>(pos)]);
    if (c != nullptr) c->SetSelected(1);
    return c;
}

void UVSurfaceFitting::ClearCurveSelection()
{
    // All entries are visited and not just those in the order, so a swept curve cannot come back
    // still marked as selected.
    m_nSelected = -1;
    for (const UVFamily f : {UVFamily::U, UVFamily::V}) {
        for (IsoCurve& c : m_Network.Iso(f))
            if (c.curve) c.curve.get()->SetSelected(0);
        for (UserCurve& c : m_Network.User(f))
            if (c.curve) c.curve.get()->SetSelected(0);
    }
}

int UVSurfaceFitting::SyncSelectedCurve()
{
    // The selection is taken from the curves' own flags. If several are set, the lowest index
    // wins.
    m_nSelected = -1;
    for (int i = 0; i < CountCurves(); ++i) {
        UVFamily f;
        int pos;
        Locate(i, f, pos);
        const ReBCurve* c = m_Network.Curve(f, m_Network.Order(f)[static_cast<std::size_t>(pos)]);
        if (c != nullptr && c->IsSelected()) {
            m_nSelected = i;
            break;
        }
    }
    return m_nSelected;
}

int UVSurfaceFitting::FindCurveIndex(const ReObject* curve) const
{
    if (curve == nullptr || !curve->IsKindOf(OT_BCURVE)) return -1;
    for (int i = 0; i < CountCurves(); ++i) {
        UVFamily f;
        int pos;
        Locate(i, f, pos);
        // The pointers themselves are compared. A swept or deleted curve is not in the order and
        // so gives -1.
        if (m_Network.Curve(f, m_Network.Order(f)[static_cast<std::size_t>(pos)]) == curve) return i;
    }
    return -1;
}

std::vector<std::wstring> UVSurfaceFitting::CurveListTexts() const
{
    std::vector<std::wstring> out;
    for (const UVFamily f : {UVFamily::U, UVFamily::V})
        for (const CurveRef& r : m_Network.Order(f)) {
            std::wstring text = f == UVFamily::U ? L"U-" : L"V-";
            text += r.bIso ? L"ISO: " : L"user: ";
            // The number comes from the curve's own list and not from its place in the order: with
            // the second of three iso curves deleted, the texts read 1 and 3. The lines follow the
            // same U-then-V order as the curve indices.
            text += std::to_wstring(r.nIndex + 1);
            out.push_back(std::move(text));
        }
    return out;
}

void UVSurfaceFitting::SetCurvesShown(bool shown)
{
    for (const UVFamily f : {UVFamily::U, UVFamily::V}) {
        for (IsoCurve& c : m_Network.Iso(f))
            if (c.curve) c.curve.get()->SetShown(shown ? 1 : 0);
        for (UserCurve& c : m_Network.User(f))
            if (c.curve) c.curve.get()->SetShown(shown ? 1 : 0);
    }
}

void UVSurfaceFitting::ClearCurveHighlight()
{
    for (const UVFamily f : {UVFamily::U, UVFamily::V}) {
        for (IsoCurve& c : m_Network.Iso(f))
            if (c.curve) c.curve.get()->SetFlag(0x400, 0);
        for (UserCurve& c : m_Network.User(f))
            if (c.curve) c.curve.get()->SetFlag(0x400, 0);
    }
}

// --- Curves on the surface and the scan ----------------------------------------------

bool UVSurfaceFitting::ProjectSurfacePointToMesh(double u, double v, RePoint<double>& meshPoint, double& distance,
                                                 RePoint<double>& surfacePoint, int& triangle) const
{
    // Set before any early return, so that a triangle of -1 tells the caller there was no hit.
    triangle = -1;
    distance = -1;
    if (m_pSurface == nullptr || !m_pTree || m_pTree->IsEmpty()) return false;
    double su, sv;
    ToSurface(u, v, su, sv);
    ReVector<double> n, du, dv;
    if (!m_pSurface->EvaluatePntAndNormalAndDerivatives(su, sv, surfacePoint, n, du, dv)) return false;
    // If the line misses the scan, the mesh point stays equal to the surface point.
    meshPoint = surfacePoint;
    const double o[3] = {surfacePoint.X(), surfacePoint.Y(), surfacePoint.Z()}, d[3] = {n[0], n[1], n[2]};
    // The line runs along the normal in both directions, because the scan may lie on either side
    // of the surface.
    const ReLineHitOnMesh hit = m_pTree->IntersectLine(o, d, ReLineReach::Line);
    if (!hit.bFound) return false;
    triangle = hit.nFace;
    distance = std::abs(hit.dParam);
    meshPoint.Set(hit.point[0], hit.point[1], hit.point[2]);
    return true;
}

int UVSurfaceFitting::RegionFaceOnRay(const double origin[3], const double direction[3]) const
{
    if (!m_pTree || m_pTree->IsEmpty()) return -1;
    // Unlike the projection above, this looks only ahead of the origin.
    const ReLineHitOnMesh hit = m_pTree->IntersectLine(origin, direction, ReLineReach::Ray);
    return hit.bFound ? hit.nFace : -1;
}

bool UVSurfaceFitting::PointAt(double u, double v, UVNetworkPoint& out) const
{
    RePoint<double> mesh, surface;
    double distance = -1;
    int triangle = -1;
    const bool hit = ProjectSurfacePointToMesh(u, v, mesh, distance, surface, triangle);
    // The projection can give up before it evaluates the surface, for example with an empty tree,
    // so the point is worked out again here. Missing the scan is not a failure.
    if (triangle < 0 && m_pSurface != nullptr) {
        double su, sv;
        ToSurface(u, v, su, sv);
        if (!m_pSurface->EvaluatePoint(su, sv, surface)) return false;
    }
    // The scan point is used only within the tolerance. At a tolerance of 0.5, a hit 0.3 away
    // gives the scan point and one 0.8 away gives the surface point.
    out.bOnSurface = !(hit && distance <= m_dTolerance);
    out.point = out.bOnSurface ? surface : mesh;
    out.point.SetFlag(kSurfacePointFlag, out.bOnSurface ? 1 : 0);
    return true;
}

bool UVSurfaceFitting::SampleParameterSegment(double ua, double va, double ub, double vb,
                                              std::vector<UVNetworkPoint>& out) const
{
    if (!Ready()) return false;
    const double du = ub - ua, dv = vb - va;
    // Steps run along the parameter that changes more, and v is taken when both change equally.
    const bool alongU = std::abs(dv) < std::abs(du);
    // Main and cross coordinate of the start and the end, the main one rising.
    double m0 = alongU ? ua : va, c0 = alongU ? va : ua, m1 = alongU ? ub : vb, c1 = alongU ? vb : ub;
    // Stepping always goes upwards. A falling segment is swapped here and its points are turned
    // round at the end.
    const bool reversed = m1 < m0;
    if (reversed) std::swap(m0, m1), std::swap(c0, c1);
    std::vector<UVNetworkPoint> pts;
    double m = m0 + kSampleStep;
    if (m1 > m) {
        // The change of the other parameter per step: over a run of 0.25 in which it grows by 0.1,
        // each step adds 0.02. The division is reached only when the run is longer than one step.
        const double slope = (c1 - c0) * kSampleStep / (m1 - m0);
        double c = c0 + slope;
        // Both ends are left out because the caller adds the crossings. Stopping half a step early
        // avoids a point almost on top of the end: 0 to 0.25 stops at 0.225 and gives 0.05, 0.1,
        // 0.15 and 0.2.
        const double stop = m1 - kSampleStep / 2;
        for (; m < stop; m += kSampleStep, c += slope) {
            UVNetworkPoint p;
            if (!PointAt(alongU ? m : c, alongU ? c : m, p)) return false;
            pts.push_back(p);
        }
    }
    if (reversed) std::reverse(pts.begin(), pts.end());
    // Appended only once every point has succeeded, so a failure leaves the caller's list as it
    // was.
    out.insert(out.end(), pts.begin(), pts.end());
    return true;
}

namespace {

std::vector<RePoint<double>> Positions(const std::vector<UVNetworkPoint>& pts)
{
    std::vector<RePoint<double>> out;
    out.reserve(pts.size());
    for (const UVNetworkPoint& p : pts) out.push_back(p.point);
    return out;
}

}  // namespace

bool UVSurfaceFitting::BuildNetworkCurves()
{
    if (!Ready()) return Refuse(L"There is no surface and scan region to lay curves on.");
    const auto& oU = m_Network.orderU;
    const auto& oV = m_Network.orderV;
    const std::size_t nU = oU.size(), nV = oV.size();
    // Every crossing first: a network that cannot be laid changes nothing.
    std::vector<std::array<double, 2>> param(nU * nV);
    // Both grids hold one row per U curve. With 4 V curves, crossing (2, 1) is entry 2 * 4 + 1 =
    // 9.
    std::vector<UVNetworkPoint> cross(nU * nV);
    for (std::size_t i = 0; i < nU; ++i) {
        double a, b;
        m_Network.Values(UVFamily::U, oU[i], a, b);
        for (std::size_t j = 0; j < nV; ++j) {
            double c, d, u, v;
            m_Network.Values(UVFamily::V, oV[j], c, d);
            // Each crossing is worked out once and used by both families, so a U and a V curve are
            // laid through the very same point.
            if (!NetworkIntersection(a, b, c, d, u, v) || !PointAt(u, v, cross[i * nV + j]))
                return Refuse(L"The network's curves do not cross on the surface.");
            param[i * nV + j] = {u, v};
        }
    }
    std::vector<std::vector<double>> pointsU(nU), pointsV(nV);
    std::vector<std::unique_ptr<ReBCurve>> curvesU(nU), curvesV(nV);
    for (std::size_t i = 0; i < nU; ++i) {
        std::vector<UVNetworkPoint> list;
        for (std::size_t j = 0; j < nV; ++j) {
            if (j > 0) {
                const auto& p = param[i * nV + j - 1];
                const auto& q = param[i * nV + j];
                // The points between two crossings are added before the second crossing, which
                // keeps the list in order along the curve.
                if (!SampleParameterSegment(p[0], p[1], q[0], q[1], list)) return Refuse(L"The surface cannot be evaluated.");
            }
            list.push_back(cross[i * nV + j]);
        }
        for (const UVNetworkPoint& p : list) pointsU[i].insert(pointsU[i].end(), {p.point.X(), p.point.Y(), p.point.Z()});
        curvesU[i].reset(ReBCurve::s_MakeBcurveByInterpolatingPoints(Positions(list), 3, 0, 0));
    }
    for (std::size_t j = 0; j < nV; ++j) {
        std::vector<UVNetworkPoint> list;
        for (std::size_t i = 0; i < nU; ++i) {
            if (i > 0) {
                const auto& p = param[(i - 1) * nV + j];
                const auto& q = param[i * nV + j];
                if (!SampleParameterSegment(p[0], p[1], q[0], q[1], list)) return Refuse(L"The surface cannot be evaluated.");
            }
            list.push_back(cross[i * nV + j]);
            const RePoint<double>& x = cross[i * nV + j].point;
            // pointsV takes the crossings only, while pointsU also holds the points between them.
            // Those points still shape the V curve through the list.
            pointsV[j].insert(pointsV[j].end(), {x.X(), x.Y(), x.Z()});
        }
        curvesV[j].reset(ReBCurve::s_MakeBcurveByInterpolatingPoints(Positions(list), 3, 0, 0));
    }
    // Commit: the new curves replace the old ones (a curve that could not
    // be made keeps its old one).
    const auto replace = [&](UVFamily f, const CurveRef& r, std::unique_ptr<ReBCurve>& fresh) {
        if (!fresh) return;
        UVOwnedCurve& slot = m_Network.CurveSlot(f, r);
        if (ReBCurve* old = slot.get()) {
            // The old curve's flags carry over, so a state such as being selected survives the
            // rebuild. The old curve leaves the model before the slot frees it.
            fresh->m_dwFlag = old->m_dwFlag;
            DetachFromModel(old);
        }
        fresh->SetShown(1);
        slot.reset(fresh.release());
        // The model gets the curve only after the slot owns it.
        ShowInModel(slot.get());
    };
    for (std::size_t i = 0; i < nU; ++i) replace(UVFamily::U, oU[i], curvesU[i]);
    for (std::size_t j = 0; j < nV; ++j) replace(UVFamily::V, oV[j], curvesV[j]);
    // All refusals lie above the commit, so the stored points change together with the curves.
    m_Network.pointsU = std::move(pointsU);
    m_Network.pointsV = std::move(pointsV);
    return true;
}

// Makes a lighter curve than BuildNetworkCurves: it passes only through the crossings, taken on
// the surface and not on the scan, with no points in between. It therefore needs no mesh.
bool UVSurfaceFitting::RebuildSelectedCurve()
{
    UVFamily f;
    int pos;
    if (!Locate(m_nSelected, f, pos)) return Refuse(L"No curve is selected.");
    if (m_pSurface == nullptr) return Refuse(L"There is no surface to lay curves on.");
    const CurveRef r = m_Network.Order(f)[static_cast<std::size_t>(pos)];
    double s, e;
    m_Network.Values(f, r, s, e);
    const UVFamily other = f == UVFamily::U ? UVFamily::V : UVFamily::U;
    std::vector<RePoint<double>> pts;
    for (const CurveRef& o : m_Network.Order(other)) {
        double os, oe, u, v;
        m_Network.Values(other, o, os, oe);
        // NetworkIntersection takes the U curve's values first, so the pairs change places when a
        // V curve is selected.
        const bool ok = f == UVFamily::U ? NetworkIntersection(s, e, os, oe, u, v) : NetworkIntersection(os, oe, s, e, u, v);
        double su, sv;
        ToSurface(u, v, su, sv);
        RePoint<double> p;
        if (!ok || !m_pSurface->EvaluatePoint(su, sv, p)) return Refuse(L"The curve does not cross the network on the surface.");
        pts.push_back(p);
    }
    std::unique_ptr<ReBCurve> fresh(ReBCurve::s_MakeBcurveByInterpolatingPoints(pts, 3, 0, 1));
    // Every refusal comes before the slot is touched, so the old curve survives. MoveSelectedCurve
    // relies on this when it puts the parameters back.
    if (!fresh) return Refuse(L"The curve could not be made through its crossings.");
    UVOwnedCurve& slot = m_Network.CurveSlot(f, r);
    if (ReBCurve* old = slot.get()) {
        fresh->m_dwFlag = old->m_dwFlag;
        DetachFromModel(old);
    }
    fresh->SetShown(1);
    // Set after the flags are copied, so the new curve is selected whatever the old one's flags
    // were.
    fresh->SetSelected(1);
    slot.reset(fresh.release());
    ShowInModel(slot.get());
    return true;
}
