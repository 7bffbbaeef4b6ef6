// The alignment step: its controls, its methods and the picked frame.
#include "meshprep/uiAutoAlignPage.h"
#include "meshprep/MeshPrepCommon.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSmallMath.h"
#include "meshprep/AlignFrame.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageManager.h"
#include "talvexres/ResourceIds.h"
#include "view/uiDisplayCache.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <numbers>

using namespace meshprep;

namespace {

// The page's handlers get these ids back: OnOptionChosen, OnNumberEdited and OnButtonPressed
// compare against the same constants that CreatePage hands to InsertControl. The ids of the
// controls must therefore stay distinct from one another.
constexpr long kMethodGroup = 10097, kRotateGroup = 10098, kAxesGroup = 10099, kTranslateGroup = 10128;
constexpr long kOptNone = 10087, kOptPrincipal = 10088, kOptPicked = 10089, kOptManual = 10090;
constexpr long kAngleX = 10091, kAngleY = 10093, kAngleZ = 10095;
constexpr long kDeltaX = 10132, kDeltaY = 10133, kDeltaZ = 10134;
constexpr long kReverse1 = 10113, kReverse2 = 10114, kReverse3 = 10115;
constexpr long kOriginGroup = 10106, kOriginList = 10107, kAxisList1 = 10110, kAxisList2 = 10111, kAxisList3 = 10112;
constexpr long kAxisLabel1 = 10100, kAxisLabel2 = 10102, kAxisLabel3 = 10104;
// CreatePage gives the three axis lists kAxisSink1 + i, that is 3004, 3005 and 3006, so the origin
// list takes the next number. Another axis list would run into kOriginSink.
constexpr long kAxisSink1 = 3004, kOriginSink = 3007;
constexpr unsigned kAxisListTip[3] = {kIdsAlignFirstAxisTip, kIdsAlignSecondAxisTip, kIdsAlignThirdAxisTip};
constexpr long kHelpTopic = 184819;
// OnNumberEdited compares the length of the increments with these, so an edit that leaves a box at
// its old value does not rewrite the points. TranslateByDelta tests kNoMove once more for itself.
constexpr double kNoAngle = 1e-7, kNoMove = 1e-14;

double Length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Compares axis by axis, so the points match inside a cube of half-width tol, limits included, not
// inside a sphere.
bool SamePoint(const RePoint<double>& a, const RePoint<double>& b, double tol)
{
    return std::abs(a.X() - b.X()) <= tol && std::abs(a.Y() - b.Y()) <= tol && std::abs(a.Z() - b.Z()) <= tol;
}

// Turns about the origin in double. ApplyFrame uses it to carry the picked points along with the
// data.
RePoint<double> Turned(const RePoint<double>& p, const ReMatrix& m)
{
    const ReVector<double> v = m.Apply(ReVector<double>(p.X(), p.Y(), p.Z()));
    return RePoint<double>(v[0], v[1], v[2]);
}

} // namespace

// Builds the controls, then binds the working entity and takes the snapshot that the other methods
// rely on. The result is 0 when there is no working entity or the host page does not open. The
// mesh or cloud pointer, the saved positions and the saved view are set at the end, so code that
// needs them must run after this.
int uiAutoAlignPage_c::CreatePage()
{
    // A page that can be shown again skips everything below, so the snapshot and the view state
    // from its first creation stay in force.
    if (ShowAgain())
        return 1;
    const MeshPrepPart s = State();
    TalvexServices& services = Services();
    ReEntity* entity = s.wizard ? s.wizard->m_pWorkingEntity : nullptr;
    if (!entity) {
        services.TellUser(kIdsSelectEntityFirst);
        return 0;
    }
    // The box is refreshed first because the diagonal taken from it sets the step of the
    // translation boxes and the tolerance for matching picks.
    entity->CalculateBox();
    m_dDiagonal = entity->GetMinMaxBox().DiagonalLength();
    if (!OpenHostPage(Text(kIdsAlignTitle), 4119))
        return 0;
    const int type = entity->GetObjectType();
    std::wstring message = Text(kIdsAlignHeading);
    if (type == OT_MESH)
        message += L"\n" + Text(kIdsAlignMeshMessage);
    else if (type == OT_POINTCLOUD || type == OT_COLORPOINTCLOUD)
        message += L"\n" + Text(kIdsAlignCloudMessage);
    CComBSTR text(message.c_str());
    m_pHostPage->SetMessageText(text);

    // Returns an empty pointer when the group could not be made, so a failed InsertGroup leads to
    // controls without an interface. SetBoxes tests Control() for that reason.
    const auto insert = [](IKestoraPageGroup* group, long id, long kind, unsigned caption, unsigned tip) {
        CComPtr<IUnknown> control;
        CComBSTR c(Text(caption).c_str()), t(Text(tip).c_str());
        if (group)
            group->InsertControl(id, kind, c, 1, 3, t, &control);
        return control;
    };
    const auto group = [&](long id, unsigned caption, long options, CComPtr<IKestoraPageGroup>& out) {
        CComBSTR c(Text(caption).c_str());
        m_pHostPage->InsertGroup(id, c, options, &out);
    };
    group(kMethodGroup, kIdsAlignMethodGroup, 12, m_pMethodGroup);
    m_optNone.Attach(insert(m_pMethodGroup, kOptNone, kestora::kControlOption, kIdsAlignMethodNone, kIdsAlignMethodNone), 1, 1, 1);
    m_optPrincipalAxes.Attach(
        insert(m_pMethodGroup, kOptPrincipal, kestora::kControlOption, kIdsAlignMethodPrincipal, kIdsAlignMethodPrincipal), 1, 1, 0);
    m_optPickedFrame.Attach(
        insert(m_pMethodGroup, kOptPicked, kestora::kControlOption, kIdsAlignMethodPicked, kIdsAlignMethodPicked), 1, 1, 0);
    m_optManual.Attach(insert(m_pMethodGroup, kOptManual, kestora::kControlOption, kIdsAlignMethodManual, kIdsAlignMethodManual),
                       1, 1, 0);

    // Translation steps of about a fiftieth of the data's size.
    const double step = m_dDiagonal > 0 ? std::pow(10.0, std::floor(std::log10(m_dDiagonal / 50))) : 1.0;
    group(kTranslateGroup, kIdsAlignTranslationGroup, 8, m_pTranslateGroup);
    const unsigned deltaText[3] = {kIdsAlignDeltaX, kIdsAlignDeltaY, kIdsAlignDeltaZ};
    const long deltaId[3] = {kDeltaX, kDeltaY, kDeltaZ};
    CKestoraNumberbox* deltas[3] = {&m_nbDeltaX, &m_nbDeltaY, &m_nbDeltaZ};
    for (int i = 0; i < 3; ++i)
        if (deltas[i]->Attach(insert(m_pTranslateGroup, deltaId[i], kestora::kControlNumberbox, deltaText[i], deltaText[i]),
                              1, 1, 3, 0, -1000, 1000, 10, 1)) {
            // The step is the diagonal over 50, rounded down to a power of ten. A diagonal of 0.3
            // gives 0.006, whose logarithm is about -2.2, so the step is 10^-3 = 0.001. An empty
            // box would have no logarithm and takes 1.0.
            deltas[i]->SetRange(3, -100, 100, step, 1);
            deltas[i]->SetValue(0);
        }
    group(kRotateGroup, kIdsAlignRotationGroup, 8, m_pRotateGroup);
    const unsigned angleTip[3] = {kIdsAlignAngleXTip, kIdsAlignAngleYTip, kIdsAlignAngleZTip};
    const long angleId[3] = {kAngleX, kAngleY, kAngleZ};
    CKestoraNumberbox* angles[3] = {&m_nbAngleX, &m_nbAngleY, &m_nbAngleZ};
    for (int i = 0; i < 3; ++i)
        if (angles[i]->Attach(insert(m_pRotateGroup, angleId[i], kestora::kControlNumberbox, kIdsAlignAngle, angleTip[i]), 1, 1,
                              3, 0, -1000, 1000, 10, 1)) {
            // Angles are held in radians: half a turn either way, in steps of one degree.
            angles[i]->SetRange(4, -std::numbers::pi, std::numbers::pi, std::numbers::pi / 180, 1);
            angles[i]->SetValue(0);
        }
    group(kAxesGroup, kIdsAlignAxesGroup, 8, m_pAxesGroup);
    const long reverseId[3] = {kReverse1, kReverse2, kReverse3};
    const unsigned reverseTip[3] = {kIdsAlignReverseFirstTip, kIdsAlignReverseSecondTip, kIdsAlignReverseThirdTip};
    const long labelId[3] = {kAxisLabel1, kAxisLabel2, kAxisLabel3};
    const unsigned labelText[3] = {kIdsAlignFirstAxis, kIdsAlignSecondAxis, kIdsAlignThirdAxis};
    const long listId[3] = {kAxisList1, kAxisList2, kAxisList3};
    CKestoraBitmapButton* reverse[3] = {&m_btnReverse1, &m_btnReverse2, &m_btnReverse3};
    CKestoraLabel* labels[3] = {&m_lblAxis1, &m_lblAxis2, &m_lblAxis3};
    for (int i = 0; i < 3; ++i) {
        labels[i]->Attach(insert(m_pAxesGroup, labelId[i], kestora::kControlLabel, labelText[i], labelText[i]), 1, 1);
        reverse[i]->Attach(insert(m_pAxesGroup, reverseId[i], kestora::kControlBitmapButton, kIdsToolLasso, reverseTip[i]), 1, 1);
        reverse[i]->SetBitmapFile(services.BitmapPath(L"axisReverse.bmp"));
        // List numbers run from 1 for the axes because 0 is the origin list. The same number
        // serves as the kind kept in m_PickedTypes and as the value of m_nActiveList.
        const int list = i + 1;
        PointList(list).Create(m_pAxesGroup, listId[i], Text(kIdsWorkEntityCaption), Text(kAxisListTip[i]), s.model,
                               kAxisSink1 + i,
                               [this, list](DISPID event, long, const std::wstring&) { OnListEvent(list, event); });
    }
    group(kOriginGroup, kIdsAlignOrigin, 12, m_pOriginGroup);
    if (m_pOriginGroup)
        m_pOriginGroup->SetExpanded(VARIANT_FALSE);
    m_OriginList.Create(m_pOriginGroup, kOriginList, Text(kIdsAlignOrigin), Text(kIdsAlignOrigin), s.model,
                        kOriginSink, [this](DISPID event, long, const std::wstring&) { OnListEvent(0, event); });
    m_pHostPage->Show();

    // At most one of the two pointers is set, and the casts rely on the object type just tested.
    // For another type both stay null, PointCount gives 0 and the methods that move points do
    // nothing.
    if (type == OT_POINTCLOUD || type == OT_COLORPOINTCLOUD)
        m_pCloud = static_cast<RePointCloud*>(entity);
    else if (type == OT_MESH)
        m_pMesh = static_cast<ReMesh*>(entity);
    // The snapshot holds the positions as they were when the page opened, by index.
    // RestoreSavedPositions depends on points keeping their order and number while the page is
    // open.
    m_SavedPositions.resize(static_cast<std::size_t>(PointCount()));
    for (int i = 0; i < PointCount(); ++i)
        m_SavedPositions[static_cast<std::size_t>(i)] = PointAt(i);
    SaveViewState();
    return 1;
}

// --- The working points -----------------------------------------------------

int uiAutoAlignPage_c::PointCount() const
{
    if (m_pCloud)
        return m_pCloud->GetNumOfPoints();
    return m_pMesh ? m_pMesh->GetNumOfVertices() : 0;
}

// Gives a copy, so callers may change it freely and store it with SetPointAt. The index must be
// below PointCount, which also rules out the case where neither pointer is set. The cast brings
// cloud points and mesh vertices to one common type.
RePoint<float> uiAutoAlignPage_c::PointAt(int i) const
{
    const RePoint<float>& p =
        m_pCloud ? static_cast<const RePoint<float>&>(m_pCloud->GetPointAt(i)) : m_pMesh->GetVertexAt(i);
    return RePoint<float>(p.X(), p.Y(), p.Z());
}

// Writes the coordinates in place and refreshes nothing. A loop over this method has to be
// followed by PointsChanged, or the normals, the boxes and the display stay those of the old
// positions.
void uiAutoAlignPage_c::SetPointAt(int i, const RePoint<float>& p)
{
    RePoint<float>& q = m_pCloud ? static_cast<RePoint<float>&>(m_pCloud->GetPointAt(i)) : m_pMesh->GetVertexAt(i);
    q.Set(p.X(), p.Y(), p.Z());
}

// Brings what is derived from the positions up to date. The entity's own box is recalculated
// before the feature manager is asked to update the model box. A cloud has no faces, so only the
// mesh branch recalculates face normals.
void uiAutoAlignPage_c::PointsChanged()
{
    if (m_pMesh) {
        m_pMesh->ReCalculateFaceNormal();
        m_pMesh->CalculateBox();
        MarkEntityDisplayChanged(m_pMesh);
    } else if (m_pCloud) {
        m_pCloud->CalculateBox();
        MarkEntityDisplayChanged(m_pCloud);
    }
    if (const MeshPrepPart s = State(); s.features)
        s.features->UpdateModelBox(1);
}

// Undoes the page's moves by writing the snapshot back rather than by inverse transforms, so no
// rounding builds up however many edits came before.
void uiAutoAlignPage_c::RestoreSavedPositions()
{
    // The view follows the data back when picks moved it with them.
    if (m_bViewFollowed) {
        m_bViewFollowed = 0;
        RestoreViewState(0);
    }
    // The smaller of the two counts keeps the loop inside both arrays. After OnPageClosing has
    // cleared the snapshot the count is 0 and the data are left as they are.
    const int n = std::min(PointCount(), static_cast<int>(m_SavedPositions.size()));
    if (n == 0)
        return;
    for (int i = 0; i < n; ++i)
        SetPointAt(i, m_SavedPositions[static_cast<std::size_t>(i)]);
    PointsChanged();
}

// Moves the points by the increment in m_DeltaInc, not by the value in the box, because earlier
// edits are already in the data. An increment too small to matter counts as success and skips the
// refresh.
int uiAutoAlignPage_c::TranslateByDelta()
{
    if (!PointCount())
        return 0;
    if (Length(m_DeltaInc) < kNoMove)
        return 1;
    const ReXform move(ReMatrix::Identity(3), ReVector<double>(m_DeltaInc[0], m_DeltaInc[1], m_DeltaInc[2]));
    for (int i = 0; i < PointCount(); ++i) {
        RePoint<float> p = PointAt(i);
        SetPointAt(i, TransformPoint3fByXform(p, move));
    }
    PointsChanged();
    return 1;
}

// With centre set, the centroid goes to the origin and the principal axes onto X, Y and Z. Without
// it the points just turn about the origin by m_AngleInc. The result is 0 when there are no
// points, which also protects the division by n below.
int uiAutoAlignPage_c::AlignByPrincipalAxes(int centre)
{
    const int n = PointCount();
    if (!n)
        return 0;
    if (m_bEigenPending) {
        // Centroid and covariance of the points; the axes by decreasing
        // spread go onto X, Y, Z (right-handed).
        Eigen::Vector3d c = Eigen::Vector3d::Zero();
        for (int i = 0; i < n; ++i) {
            const RePoint<float> p = PointAt(i);
            c += Eigen::Vector3d(p.X(), p.Y(), p.Z());
        }
        c /= n;
        Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
        for (int i = 0; i < n; ++i) {
            const RePoint<float> p = PointAt(i);
            const Eigen::Vector3d d = Eigen::Vector3d(p.X(), p.Y(), p.Z()) - c;
            // The sum is not divided by n: that would scale the eigenvalues but leave their
            // vectors and their order unchanged.
            cov += d * d.transpose();
        }
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
        Eigen::Matrix3d axes;
        // Eigen returns the eigenvalues in increasing order, so column 2 is the direction of
        // greatest spread. The third axis comes from the cross product and not from column 0,
        // whose sign is arbitrary and could make the frame a mirror image.
        axes.col(0) = solver.eigenvectors().col(2);
        axes.col(1) = solver.eigenvectors().col(1);
        axes.col(2) = axes.col(0).cross(axes.col(1));
        m_PrincipalRotation = ReMatrix(3, 3);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                m_PrincipalRotation(r, k) = axes(r, k);  // p * B = (p.e0, p.e1, p.e2)
        m_Centroid = RePoint<double>(c.x(), c.y(), c.z());
        m_bEigenPending = 0;
    }
    // OnNumberEdited leaves at most one of the three increments non-zero, so the order of the
    // factors does not affect an edit. In the principal-axes mode ResetPicks has zeroed them and
    // the product is the identity.
    ReMatrix r = ReMatrix::s_GetRotationMatrix(m_AngleInc[0], ReVector<double>(1, 0, 0));
    r *= ReMatrix::s_GetRotationMatrix(m_AngleInc[1], ReVector<double>(0, 1, 0));
    r *= ReMatrix::s_GetRotationMatrix(m_AngleInc[2], ReVector<double>(0, 0, 1));
    if (centre) {
        const ReMatrix b = ReMatrix::MultiplyMatrices(m_PrincipalRotation, r);
        for (int i = 0; i < n; ++i) {
            const RePoint<float> p = PointAt(i);
            // The centroid is subtracted in double and the difference narrowed to float
            // afterwards, which keeps the detail of data lying far from the origin.
            const float d[3] = {float(p.X() - m_Centroid.X()), float(p.Y() - m_Centroid.Y()), float(p.Z() - m_Centroid.Z())};
            float out[3];
            RotateVector3f(out, d, b);
            SetPointAt(i, RePoint<float>(out[0], out[1], out[2]));
        }
    } else {
        const ReXform turn(r);
        for (int i = 0; i < n; ++i) {
            RePoint<float> p = PointAt(i);
            SetPointAt(i, TransformPoint3fByXform(p, turn));
        }
    }
    PointsChanged();
    return 1;
}

// Flips two coordinates at once, which is a half turn; flipping a single one would mirror the
// data. Kind k flips axis k and the one after it, in the cycle X, Y, Z. The point (1, 2, 3)
// becomes (-1, -2, 3) for kind 1, (1, -2, -3) for kind 2 and (-1, 2, -3) for kind 3.
void uiAutoAlignPage_c::TurnHalf(int kind)
{
    const float sx = kind == 1 || kind == 3 ? -1.0f : 1.0f;
    const float sy = kind == 1 || kind == 2 ? -1.0f : 1.0f;
    const float sz = kind == 2 || kind == 3 ? -1.0f : 1.0f;
    if (kind < 1 || kind > 3 || !PointCount())
        return;
    for (int i = 0; i < PointCount(); ++i) {
        const RePoint<float> p = PointAt(i);
        SetPointAt(i, RePoint<float>(sx * p.X(), sy * p.Y(), sz * p.Z()));
    }
    PointsChanged();
}

// Moves the points so that p becomes the origin, and takes the picked axis points along so that
// they stay on the same spots of the data. The data move in float and the picks in double.
int uiAutoAlignPage_c::TranslateToOrigin(const RePoint<double>& p)
{
    if (!PointCount())
        return 0;
    // The pick is rounded to float before it is subtracted, so a vertex with the same float
    // coordinates lands on exactly 0.
    const float o[3] = {float(p.X()), float(p.Y()), float(p.Z())};
    for (int i = 0; i < PointCount(); ++i) {
        const RePoint<float> q = PointAt(i);
        SetPointAt(i, RePoint<float>(q.X() + (0.0f - o[0]), q.Y() + (0.0f - o[1]), q.Z() + (0.0f - o[2])));
    }
    for (RePoint<double>& q : m_PickedPoints)
        q = RePoint<double>(q.X() - p.X(), q.Y() - p.Y(), q.Z() - p.Z());
    PointsChanged();
    return 1;
}

// Derives m_Axis1 and m_Axis2 from the one or two picks that are held, the older one first. A
// single pick is passed with a null second point. With no picks the axes keep the values they had.
void uiAutoAlignPage_c::BuildFrameFromPoints()
{
    if (m_PickedPoints.empty())
        return;
    const RePoint<double>& a = m_PickedPoints.front();
    const double pa[3] = {a.X(), a.Y(), a.Z()};
    if (m_PickedPoints.size() == 1) {
        BuildFrameAxes(pa, m_PickedTypes.front(), nullptr, 0, m_Axis1, m_Axis2);
        return;
    }
    const RePoint<double>& b = m_PickedPoints.back();
    const double pb[3] = {b.X(), b.Y(), b.Z()};
    BuildFrameAxes(pa, m_PickedTypes.front(), pb, m_PickedTypes.back(), m_Axis1, m_Axis2);
}

// Turns the data and the picks by the frame made of m_Axis1 and m_Axis2, so BuildFrameFromPoints
// must have run for the current picks. It leaves the turn in m_FrameRotation, where
// CompensateRotation reads it.
int uiAutoAlignPage_c::ApplyFrame()
{
    if (!PointCount())
        return 0;
    // The frame is worked in double: a frame picked on exact points gives
    // the exact rotation back.
    m_FrameRotation = FrameRotation(m_Axis1, m_Axis2);
    for (int i = 0; i < PointCount(); ++i) {
        RePoint<float> p = PointAt(i);
        SetPointAt(i, TransformPoint3f(p, p, m_FrameRotation));
    }
    for (RePoint<double>& q : m_PickedPoints)
        q = Turned(q, m_FrameRotation);
    PointsChanged();
    return 1;
}

void uiAutoAlignPage_c::SetBoxes(CKestoraNumberbox* boxes[3], const double values[3])
{
    for (int i = 0; i < 3; ++i)
        if (boxes[i]->Control())
            boxes[i]->SetValue(values[i]);
}

// Returns picks, lists, axes, boxes and increments to their starting state without touching the
// data. It also sets the active list to -1, which makes PickPoint ignore picks, so a caller that
// wants picking to go on must set m_nActiveList and the focus afterwards.
void uiAutoAlignPage_c::ResetPicks()
{
    m_nActiveList = -1;
    m_PickedPoints.clear();
    m_PickedTypes.clear();
    for (int list = 0; list < 4; ++list)
        PointList(list).Reset();
    m_Axis1[0] = 1, m_Axis1[1] = 0, m_Axis1[2] = 0;
    m_Axis2[0] = 0, m_Axis2[1] = 1, m_Axis2[2] = 0;
    // The boxes and the values they are compared with are cleared together:
    // the next edit then moves by exactly the difference it shows.
    const double zero[3] = {0, 0, 0};
    CKestoraNumberbox* deltas[3] = {&m_nbDeltaX, &m_nbDeltaY, &m_nbDeltaZ};
    CKestoraNumberbox* angles[3] = {&m_nbAngleX, &m_nbAngleY, &m_nbAngleZ};
    SetBoxes(deltas, zero);
    SetBoxes(angles, zero);
    for (int i = 0; i < 3; ++i)
        m_DeltaValues[i] = m_DeltaInc[i] = m_AngleValues[i] = m_AngleInc[i] = 0;
}

// Carries out the current mode. The first two modes go back to the snapshot, so choosing them
// again does not pile up. Translation and rotation add their increment to the data as they now
// lie. In the last two modes the data move when PickPoint is called.
void uiAutoAlignPage_c::ApplyAlignment()
{
    switch (m_nMode) {
    case AM_NONE:
        ResetPicks();
        RestoreSavedPositions();
        break;
    case AM_PRINCIPAL_AXES:
        ResetPicks();
        RestoreSavedPositions();
        // The reset and the restore come first: the axes are to be applied to the saved positions,
        // and with zeroed angle increments no extra turn is mixed in.
        AlignByPrincipalAxes(1);
        m_nActiveList = 0;
        FocusList(0);
        break;
    case AM_TRANSLATE:
        TranslateByDelta();
        break;
    case AM_ROTATE:
        AlignByPrincipalAxes(0);
        break;
    case AM_PICKED_FRAME:
    case AM_MANUAL:
        break;
    }
}

// Places the hovered point in the active list. Kind 0 moves the data so that the pick becomes the
// origin; kinds 1 to 3 name an axis, and the data are turned to the frame rebuilt from the picks.
// Picking the origin or a held axis point again removes that pick and leaves the data where they
// are.
void uiAutoAlignPage_c::PickPoint()
{
    if (m_nActiveList < 0 || !m_bHoverValid)
        return;
    const RePoint<double> p = m_HoverPoint;
    // The tolerance grows with the data but has a floor: a diagonal of 200 gives 2e-7, one of 0.05
    // still gives 1e-9.
    const double tol = 1e-9 * std::max(m_dDiagonal, 1.0);
    // A pick on the origin takes the origin pick away.
    if (SamePoint(p, RePoint<double>(0, 0, 0), tol)) {
        m_nActiveList = 0;
        FocusList(0);
        m_OriginList.Reset();
        BuildFrameFromPoints();
        RedrawViews(m_pHostDoc);
        return;
    }
    // A pick on a picked axis point takes that point away.
    for (std::size_t k = 0; k < m_PickedPoints.size(); ++k)
        if (SamePoint(p, m_PickedPoints[k], tol)) {
            // The kind is read before the erase, after which index k no longer refers to this
            // pick. The return below also keeps the loop from running on over the shortened
            // vectors.
            const int kind = m_PickedTypes[k];
            m_nActiveList = kind;
            m_PickedPoints.erase(m_PickedPoints.begin() + static_cast<long>(k));
            m_PickedTypes.erase(m_PickedTypes.begin() + static_cast<long>(k));
            PointList(kind).Reset();
            FocusList(kind);
            BuildFrameFromPoints();
            RedrawViews(m_pHostDoc);
            return;
        }
    CComPtr<IKestoraModelView> view = ActiveModelView();
    if (m_nActiveList == 0) {
        // The data move so that the pick is the origin; the picture moves
        // back by as much, so the user sees no jump.
        double dx = 0, dy = 0;
        // The shift is worked out before the data move, and a failure here does not stop the move:
        // the picture then simply jumps. m_bViewFollowed is set only when the view really moved,
        // and tells the restoring code to put it back.
        const bool shift = PictureShift(view, p, dx, dy);
        TranslateToOrigin(p);
        if (const MeshPrepPart s = State(); s.features)
            s.features->UpdateModelBox(1);
        if (shift && SUCCEEDED(view->TranslateBy(dx, dy)))
            m_bViewFollowed = 1;
        // In these modes an origin pick starts the picking over. ResetPicks empties the origin
        // list and clears the active list, so both are filled again after it. In the other modes
        // the axis picks are kept, since TranslateToOrigin has moved them too, and the next pick
        // goes to the first axis.
        if (m_nMode == AM_PRINCIPAL_AXES || m_nMode == AM_TRANSLATE || m_nMode == AM_ROTATE || m_nMode == AM_MANUAL) {
            ResetPicks();
            m_OriginList.Add(L"Point<0>");
            m_nActiveList = 0;
        } else {
            m_OriginList.Reset();
            m_OriginList.Add(L"Point<0>");
            m_nActiveList = 1;
            BuildFrameFromPoints();
            FocusList(1);
        }
        return;
    }
    const int kind = m_nActiveList;
    // A kind is held at most once. Picking it again removes the old point and adds the new one at
    // the end, so it counts as the newest: kinds {1, 2} followed by a new 1 become {2, 1}.
    for (std::size_t k = 0; k < m_PickedTypes.size(); ++k)
        if (m_PickedTypes[k] == kind) {
            m_PickedPoints.erase(m_PickedPoints.begin() + static_cast<long>(k));
            m_PickedTypes.erase(m_PickedTypes.begin() + static_cast<long>(k));
            break;
        }
    m_PickedPoints.push_back(p);
    m_PickedTypes.push_back(kind);
    // The frame takes two points. With kinds {1, 2} held, a pick of kind 3 gives {1, 2, 3}; the
    // first is dropped and {2, 3} remain.
    if (m_PickedPoints.size() > 2) {
        // A third kind pushes out the oldest point, and its list empties.
        PointList(m_PickedTypes.front()).Reset();
        m_PickedPoints.erase(m_PickedPoints.begin());
        m_PickedTypes.erase(m_PickedTypes.begin());
    }
    BuildFrameFromPoints();
    PointList(kind).Reset();
    PointList(kind).Add(L"Point<" + std::to_wstring(kind) + L">");
    // Picking moves on to the next axis by itself. After the third axis the active list stays at
    // 3, so a further pick replaces that point.
    if (kind < 3) {
        m_nActiveList = kind + 1;
        FocusList(kind + 1);
    }
    CComPtr<IKestoraMathTransform> orientation;
    if (view)
        view->QueryOrientation(&orientation);
    // The order of the tests matters: ApplyFrame stores the turn that CompensateRotation undoes in
    // the view. The inversion that follows has to wait until both have used m_FrameRotation.
    if (ApplyFrame() && view && orientation && CompensateRotation(view, orientation))
        m_bViewFollowed = 1;
    // Kept as the inverse of the last pick's turn.
    m_FrameRotation.Inverse();
    if (const MeshPrepPart s = State(); s.features)
        s.features->UpdateModelBox(1);
    RedrawViews(m_pHostDoc);
}

namespace {

// The doubles of a VARIANT array (at most `count`); how many were read.
int ReadDoubles(VARIANT& v, double* out, int count)
{
    if (v.vt != (VT_ARRAY | VT_R8) || !v.parray)
        return 0;
    LONG low = 0, high = -1;
    SafeArrayGetLBound(v.parray, 1, &low);
    SafeArrayGetUBound(v.parray, 1, &high);
    // Both bounds are inclusive, so 0 to 15 means 16 numbers. The count is cut to what the
    // caller's buffer holds, and callers compare the result with the number they need.
    const int n = std::min(count, static_cast<int>(high - low + 1));
    double* data = nullptr;
    if (n <= 0 || FAILED(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data))))
        return 0;
    std::copy(data, data + n, out);
    SafeArrayUnaccessData(v.parray);
    return n;
}

CComVariant DoublesVariant(const double* values, int count)
{
    CComVariant v;
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(count));
    double* data = nullptr;
    if (array && SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
        std::copy(values, values + count, data);
        SafeArrayUnaccessData(array);
        // The type is set after the array has been filled, so on failure the caller gets an empty
        // variant. From here on the variant owns the array and destroys it when it is cleared.
        v.vt = VT_ARRAY | VT_R8;
        v.parray = array;
    }
    return v;
}

}  // namespace

CComPtr<IKestoraModelView> uiAutoAlignPage_c::ActiveModelView() const
{
    CComPtr<IKestoraModelView> view;
    if (m_pHostDoc)
        m_pHostDoc->QueryActiveView(&view);
    return view;
}

// Finds how far the picture has to move to hide the shift of the data by p. It returns false, with
// dx and dy untouched, when the view, the application or one of the calls gives nothing usable.
bool uiAutoAlignPage_c::PictureShift(IKestoraModelView* view, const RePoint<double>& p, double& dx, double& dy) const
{
    CComPtr<IKestoraMathTransform> transform;
    IKestoraApp* app = Services().Application();
    CComPtr<IKestoraGeometryFactory> factory;
    if (!view || !app || FAILED(view->QueryTransform(&transform)) || !transform ||
        FAILED(app->QueryGeometryFactory(&factory)) || !factory)
        return false;
    double scale = 0, numbers[16] = {};
    CComVariant data;
    if (FAILED(view->QueryScale(&scale)) || !(scale > 0) || FAILED(transform->ReadArrayData(&data)) ||
        ReadDoubles(data, numbers, 16) < 13)
        return false;
    // Thirteen numbers are required above because index 12 is read here. The view's own scale is
    // divided out, and the test below keeps zero and negative ratios from reaching the divisions.
    const double r = numbers[12] / scale;
    if (!(r > 0))
        return false;
    // Where the pick and the origin show: the translation cancels, the turn
    // of p from the origin is the shift.
    const double xyz[3] = {p.X(), p.Y(), p.Z()};
    CComPtr<IKestoraMathVector> vector, turned;
    factory->NewVector(DoublesVariant(xyz, 3), &vector);
    if (!vector || FAILED(vector->ApplyTransform(transform, &turned)) || !turned)
        return false;
    CComVariant out;
    double v[3] = {};
    if (FAILED(turned->ReadCoordinates(&out)) || ReadDoubles(out, v, 3) < 3)
        return false;
    // With numbers[12] = 1 and a view scale of 2, r is 0.5; a turned vector of (0.02, 0.01, 0)
    // then gives dx = 0.04 and dy = -0.02.
    dx = v[0] / r;
    dy = -v[1] / r;
    return true;
}

// Gives the view a new orientation so that the turned data look as they did before. A point p now
// lies at p F, and p F times F^-1 A is p A again, the old picture.
bool uiAutoAlignPage_c::CompensateRotation(IKestoraModelView* view, IKestoraMathTransform* before)
{
    IKestoraApp* app = Services().Application();
    CComPtr<IKestoraGeometryFactory> factory;
    CComVariant data;
    double numbers[16] = {};
    if (!app || FAILED(app->QueryGeometryFactory(&factory)) || !factory || FAILED(before->ReadArrayData(&data)) ||
        ReadDoubles(data, numbers, 16) < 16)
        return false;
    // The data turned by F (row vectors, p F); the view shows p A, so the
    // view takes F^-1 A.
    ReMatrix inverse = m_FrameRotation;
    // Works on a copy, because Inverse changes the matrix in place and m_FrameRotation must still
    // hold the forward turn when this returns.
    if (!inverse.Inverse())
        return false;
    double turned[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += inverse(i, k) * numbers[k * 3 + j];
            turned[i * 3 + j] = sum;
        }
    // Just the first nine numbers, the rotation row by row, are replaced. The other seven go back
    // to the view as they were read, which is why the full sixteen are required.
    std::copy(turned, turned + 9, numbers);
    CComPtr<IKestoraMathTransform> orientation;
    return SUCCEEDED(factory->NewTransform(DoublesVariant(numbers, 16), &orientation)) && orientation &&
           SUCCEEDED(view->SetOrientation(orientation));
}

void uiAutoAlignPage_c::SaveViewState()
{
    // The old values are released first because CComPtr expects to be empty when its address is
    // taken for an output. With no active view everything stays cleared, and RestoreViewState then
    // does nothing.
    m_pSavedOrientation.Release();
    m_pSavedTranslation.Release();
    m_dSavedScale = 0;
    CComPtr<IKestoraModelView> view = ActiveModelView();
    if (!view)
        return;
    view->QueryOrientation(&m_pSavedOrientation);
    view->QueryTranslation(&m_pSavedTranslation);
    view->QueryScale(&m_dSavedScale);
}

// Needs a saved orientation; a saved scale of 0 means that none was read and leaves the current
// scale alone. With zeroTranslation set the view gets a zero translation in place of the saved
// one.
void uiAutoAlignPage_c::RestoreViewState(int zeroTranslation)
{
    CComPtr<IKestoraModelView> view = ActiveModelView();
    if (!view || !m_pSavedOrientation)
        return;
    view->SetOrientation(m_pSavedOrientation);
    if (m_dSavedScale > 0)
        view->SetScale(m_dSavedScale);
    if (zeroTranslation) {
        IKestoraApp* app = Services().Application();
        CComPtr<IKestoraGeometryFactory> factory;
        CComPtr<IKestoraMathVector> zero;
        const double origin[3] = {0, 0, 0};
        if (app && SUCCEEDED(app->QueryGeometryFactory(&factory)) && factory &&
            SUCCEEDED(factory->NewVector(DoublesVariant(origin, 3), &zero)) && zero)
            view->SetTranslation(zero);
    } else if (m_pSavedTranslation) {
        view->SetTranslation(m_pSavedTranslation);
    }
}

// Maps the list numbers to the members: 1 to 3 are the axes, and everything else, 0 included,
// gives the origin list.
uiPageListBox_c& uiAutoAlignPage_c::PointList(int list)
{
    switch (list) {
    case 1: return m_Axis1List;
    case 2: return m_Axis2List;
    case 3: return m_Axis3List;
    default: return m_OriginList;
    }
}

// Shows one list as selected and the other three as not. A number outside 0 to 3, such as the -1
// of no active list, leaves all four unselected. It changes the look alone; m_nActiveList is set
// by the callers.
void uiAutoAlignPage_c::FocusList(int list)
{
    for (int i = 0; i < 4; ++i)
        if (i != list)
            PointList(i).SetSelectedLook(false);
    if (list >= 0 && list < 4)
        PointList(list).SetSelectedLook(true);
}

void uiAutoAlignPage_c::OnListEvent(int list, DISPID event)
{
    switch (event) {
    case kListOnSetFocus:
        // Focusing a list chooses what the next pick places.
        m_nActiveList = list;
        FocusList(list);
        return;
    case kListOnDeleteSelection:
    case kListOnClearSelection:
        break;
    default:
        return;
    }
    // The list's point is taken away; the data keep their position.
    PointList(list).Reset();
    if (list > 0) {
        // The size serves as "not found". At most two picks are held between events, so looking at
        // the front and the back covers them: with kinds {1, 3}, clearing list 3 finds index 1.
        std::size_t at = m_PickedTypes.size();
        if (!m_PickedTypes.empty() && m_PickedTypes.front() == list)
            at = 0;
        else if (!m_PickedTypes.empty() && m_PickedTypes.back() == list)
            at = m_PickedTypes.size() - 1;
        if (at < m_PickedTypes.size()) {
            m_PickedPoints.erase(m_PickedPoints.begin() + static_cast<long>(at));
            m_PickedTypes.erase(m_PickedTypes.begin() + static_cast<long>(at));
        }
        BuildFrameFromPoints();
    }
    RedrawViews(m_pHostDoc);
}

// --- Handlers ------------------------------------------------------------------

HRESULT uiAutoAlignPage_c::OnOptionChosen(long id)
{
    switch (id) {
    case kOptNone:
        m_nMode = AM_NONE;
        break;
    case kOptPrincipal:
        m_nMode = AM_PRINCIPAL_AXES;
        ResetPicks();
        break;
    case kOptPicked:
        RestoreSavedPositions();
        ResetPicks();
        m_nActiveList = 0;
        FocusList(0);
        m_nMode = AM_PICKED_FRAME;
        break;
    case kOptManual:
        RestoreSavedPositions();
        ResetPicks();
        m_nActiveList = 0;
        FocusList(0);
        m_nMode = AM_MANUAL;
        break;
    default:
        return S_OK;
    }
    const double zero[3] = {0, 0, 0};
    CKestoraNumberbox* angles[3] = {&m_nbAngleX, &m_nbAngleY, &m_nbAngleZ};
    SetBoxes(angles, zero);
    for (double& v : m_AngleValues)
        v = 0;
    ApplyAlignment();
    return S_OK;
}

// Turns the absolute value of a box into a step from its last value, since the data already
// contain the earlier edits. A delta box going from 2 to 5 moves the points by 3, and back to 0
// moves them by -5. Editing a box also switches the mode to translation or rotation.
HRESULT uiAutoAlignPage_c::OnNumberEdited(long id, double value)
{
    const long deltaId[3] = {kDeltaX, kDeltaY, kDeltaZ};
    const long angleId[3] = {kAngleX, kAngleY, kAngleZ};
    for (int i = 0; i < 3; ++i) {
        // The increments of the previous edit are cleared first; otherwise a change in one box
        // would apply the last change of another box again.
        m_DeltaInc[i] = m_AngleInc[i] = 0;
    }
    for (int i = 0; i < 3; ++i) {
        if (id == deltaId[i]) {
            m_nMode = AM_TRANSLATE;
            m_DeltaInc[i] = value - m_DeltaValues[i];
            m_DeltaValues[i] = value;
        } else if (id == angleId[i]) {
            m_nMode = AM_ROTATE;
            m_AngleInc[i] = value - m_AngleValues[i];
            m_AngleValues[i] = value;
        }
    }
    if (Length(m_AngleInc) > kNoAngle || Length(m_DeltaInc) > kNoMove)
        ApplyAlignment();
    return S_OK;
}

HRESULT uiAutoAlignPage_c::OnButtonPressed(long id)
{
    if (id == kReverse1)
        TurnHalf(1);
    else if (id == kReverse2)
        TurnHalf(2);
    else if (id == kReverse3)
        TurnHalf(3);
    return S_OK;
}

long uiAutoAlignPage_c::HelpTopic() const
{
    return kHelpTopic;
}

// Clears m_bForward, so that when OnPageClosing finds an OK or Apply reason it does not commit and
// the data go back to the saved positions.
HRESULT uiAutoAlignPage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    m_bForward = 0;
    return LeaveForStep(WS_START, uiStepDirection::Back, handled);
}

HRESULT uiAutoAlignPage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    m_bForward = 1;
    m_bClosedForward = 1;
    const MeshPrepPart s = State();
    // Tells the wizard that this page may have changed the model. OnPageClosing reads the flag on
    // a cancel to choose between a rollback and writing the saved positions back.
    if (s.wizard && !m_optNone.IsChecked())
        s.wizard->m_bModelChangedByPage = 1;
    // A mesh in one piece goes on to culling; anything else to noise removal.
    WizardStep_e next = WS_NOISE;
    if (m_pMesh) {
        std::vector<std::vector<int>> pieces;
        m_pMesh->ClusterByFaceConnectivity(pieces);
        if (pieces.size() < 2)
            next = WS_CULL;
    }
    return LeaveForStep(next, uiStepDirection::Forward, handled);
}

// Decides what becomes of the moved data. OK and Apply commit when m_bForward is set, and other
// reasons do not. A cancel rolls the features back if the model was changed or a sub-entity is in
// work. Otherwise uncommitted data return to the snapshot, and a commit that did not come from the
// forward button ends the wizard.
HRESULT uiAutoAlignPage_c::OnPageClosing(long reason)
{
    const MeshPrepPart s = State();
    int commit = 0;
    if (reason == kestora::kCloseOk || reason == kestora::kCloseApply)
        commit = m_bForward;
    if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost)
        m_bCancelled = 1;
    // Data going back to where they were take the view back with them.
    if (!commit && m_bViewFollowed) {
        // The view is put back here because the rollback branch below does not call
        // RestoreSavedPositions. Clearing the flag keeps that method from restoring the view a
        // second time in the other branch.
        m_bViewFollowed = 0;
        RestoreViewState(0);
    }
    if (m_bCancelled && s.wizard && s.features &&
        (s.wizard->m_bModelChangedByPage || s.wizard->m_pWorkingSubEntity)) {
        s.features->RollBack(s.wizard->m_bModelChangedByPage);
    } else if (!commit) {
        RestoreSavedPositions();
    } else if (!m_bClosedForward && s.wizard && s.wizard->m_pWorkingSubEntity && s.features) {
        // OK here ends the wizard: the mesh built from the sub-mesh becomes
        // an entity of its own.
        s.features->DeleteEntity(s.wizard->m_pWorkingSubEntity);
        s.features->AddEntityFeature(s.wizard->m_pWorkingEntity, nullptr, 1);
        // Both pointers are dropped once the sub-entity has been deleted and the mesh handed to
        // the feature tree, so the wizard no longer works on either of them.
        s.wizard->m_pWorkingSubEntity = nullptr;
        s.wizard->m_pWorkingEntity = nullptr;
    }
    m_SavedPositions.clear();
    // The second argument is set when the wizard ends here, by a cancel or by a commit without a
    // further step, and not when the user moves to another step.
    EndPageSelection(m_pPart, m_bCancelled || (commit && !m_bClosedForward));
    return S_OK;
}

HRESULT uiAutoAlignPage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    // The lists were given callbacks that capture this page, so they are disconnected before the
    // page gives up its slot.
    for (int list = 0; list < 4; ++list)
        PointList(list).Disconnect();
    DeletePendingObjects(m_pPart);
    ReleaseSlot();
    return S_OK;
}

// The working entity is in one of the two pointers at most, so both are asked.
bool uiAutoAlignPage_c::Holds(const ReEntity* entity) const
{
    return EntityTouches(entity, m_pMesh) || EntityTouches(entity, m_pCloud);
}
