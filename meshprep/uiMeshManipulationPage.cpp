/*
 * Drives a wizard page that moves, rotates, scales or offsets chosen meshes and submeshes and
 * previews the result while the user edits. A pick, a typed number or a triad drag updates the
 * mode flags, the boxes and the shared m_Rotation and m_Centre, then one of the three Preview
 * methods reads them and calls m_Transformer. CreatePage builds the controls before the triad. On
 * closing, OnPageClosing decides whether there is anything to keep, and OnPageClosed then commits
 * or drops the previews and releases the controls.
 */
#include "meshprep/uiMeshManipulationPage.h"

#include "hostgeometry/HostGeometry.h"
#include "kernel/ReCurve.h"
#include "kernel/ReGeometry.h"

#include "meshprep/MeshPrepCommon.h"
#include <cmath>

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "meshprep/uiMeshPrepPages.h"
#include "talvexres/ResourceIds.h"

using namespace meshprep;

namespace {

// Thresholds of the OK condition and the previews: 1e-7 and 1e-12 are
// single-precision constants as they widen to double.
const double kSmall = static_cast<double>(1e-7f);
// Compared directly with a distance or a single angle, but with the sum of squares of the three
// angle boxes, where 1e-12 stands for a combined turn of about 1e-6 radians.
const double kTiny = static_cast<double>(1e-12f);
// Compared with squared lengths, so it stands for a move of 1e-8: a step of 1e-9 squares to 1e-18
// and counts as no move.
const double kNoMove = 1e-16;

// Null and deleted entities are rejected before the type is asked for, so callers may pass a
// lookup result directly.
bool IsMeshLike(const ReEntity* e)
{
    return e && !e->IsDeleted() && (e->GetObjectType() == OT_MESH || e->GetObjectType() == OT_SUBMESH);
}

} // namespace

// Looks the box up without creating it, since operator[] would add an unattached entry for an
// unknown id. The pointer stays good until m_Numbers is cleared in OnPageClosed.
CKestoraNumberbox* uiMeshManipulationPage_c::Number(long id)
{
    const auto it = m_Numbers.find(id);
    return it == m_Numbers.end() ? nullptr : &it->second;
}

// An id without a number box is ignored, which lets callers loop over ids even when a control
// could not be inserted.
void uiMeshManipulationPage_c::SetNumber(long id, double v)
{
    if (CKestoraNumberbox* box = Number(id))
        box->SetValue(v);
}

// Searches the number boxes, then m_Others, then the two selection boxes that Build keeps in
// members of their own. An id found in none of them does nothing. The entity boxes, switches and
// combo box are not reachable here, so ShowMode sets their visibility directly.
void uiMeshManipulationPage_c::ShowControl(long id, bool shown)
{
    if (CKestoraNumberbox* box = Number(id)) {
        box->SetVisible(shown);
        return;
    }
    const auto it = m_Others.find(id);
    if (it != m_Others.end())
        it->second.SetVisible(shown);
    else if (id == kCoordinateSystem)
        m_CoordinateBox.SetVisible(shown);
    else if (id == kSecondPoint)
        m_SecondPointBox.SetVisible(shown);
}

// Returns 1 when the page is up and 0 when the host page could not be opened. The transformer gets
// the current model and feature manager before ShowAgain, so a page that is merely shown again
// works on them too.
int uiMeshManipulationPage_c::CreatePage()
{
    const MeshPrepPart s = State();
    m_Transformer.SetPart(s.model, s.features);
    if (ShowAgain())
        return 1;
    if (!OpenHostPage(Text(kIdsManipTitle), 4103))
        return 0;
    CComBSTR message((Text(kIdsManipHeading) + L"\n" + Text(kIdsManipMessage)).c_str());
    if (!message)
        AtlThrow(E_OUTOFMEMORY);
    m_pHostPage->SetMessageText(message);
    Build();
    m_pHostPage->Show();
    if (s.model)
        s.model->RemoveAllTempObjects(1);
    CreateTriad();
    return 1;
}

// Inserts the controls group by group with their start values, ranges and visibility. The page
// starts in the move and rotate mode, so the scale and offset controls are attached hidden. A
// control that fails to insert is skipped, and the others are still built.
void uiMeshManipulationPage_c::Build()
{
    // The raw pointer returned stays valid because m_Groups and m_GroupById each hold a reference
    // until the page closes. It is null if the host did not create the group, which the insert
    // helper checks.
    const auto group = [&](long id, unsigned text, long options) -> IKestoraPageGroup* {
        CComPtr<IKestoraPageGroup> g;
        CComBSTR caption(Text(text).c_str());
        m_pHostPage->InsertGroup(id, caption, options, &g);
        m_Groups.push_back(g);
        m_GroupById[id] = g;
        return g;
    };
    const auto insert = [&](IKestoraPageGroup* g, long id, long kind, unsigned text, long align) {
        CComPtr<IUnknown> control;
        CComBSTR caption(Text(text).c_str());
        if (g)
            g->InsertControl(id, kind, caption, align, 3, caption, &control);
        return control;
    };
    const auto number = [&](IKestoraPageGroup* g, long id, unsigned text, int visible, int units, double value,
                            double lo, double hi, double step, int flag) {
        CComPtr<IUnknown> c = insert(g, id, kestora::kControlNumberbox, text, 1);
        if (c)
            m_Numbers[id].Attach(c, visible, 1, units, value, lo, hi, step, flag);
    };
    const auto other = [&](IKestoraPageGroup* g, long id, long kind, unsigned text, int visible) {
        CComPtr<IUnknown> c = insert(g, id, kind, text, 1);
        if (c)
            m_Others[id].Attach(c, visible, 1);
        return c;
    };
    using namespace kestora;
    IKestoraPageGroup* mode = group(kModeGroup, kIdsManipModeGroup, 12);
    if (CComPtr<IUnknown> c = insert(mode, kMoveRotate, kControlOption, kIdsManipModeMoveRotate, 1))
        m_MoveRotateOption.Attach(c, 1, 1, 1);
    if (CComPtr<IUnknown> c = insert(mode, kScaleOffset, kControlOption, kIdsManipModeScaleOffset, 1))
        m_ScaleOffsetOption.Attach(c, 1, 1, 0);

    // Move and rotate.
    IKestoraPageGroup* entities = group(kEntityGroup, kIdsManipEntityGroup, 12);
    if (CComPtr<IUnknown> c = insert(entities, kEntities, kControlSelectionbox, kIdsManipEntities, 1)) {
        m_EntityBox.Attach(c, 1, 1);
        long kinds[] = {kSelFeature};
        if (m_EntityBox.Typed_())
            m_EntityBox.Typed_()->SetFilter(1, kinds);
    }
    if (CComPtr<IUnknown> c = insert(entities, kCopies, kControlCheckbox, kIdsManipCopies, 2))
        m_CopiesSwitch.Attach(c, 1, 1, 0);
    number(entities, kCopyCount, kIdsManipCopyCount, 0, 1, 1, 1, 25, 1, 1);
    IKestoraPageGroup* translate = group(kTranslateGroup, kIdsManipTranslateGroup, 12);
    // The sketch segment comes first in the array because the count passed to SetFilter cuts it
    // off from the end: 1 admits segments alone, 2 admits segments and vertices.
    const auto referenceBox = [&](IKestoraPageGroup* g, long id, unsigned text, bool vertices) {
        if (CComPtr<IUnknown> c = other(g, id, kControlSelectionbox, text, 1)) {
            CComQIPtr<IKestoraPageSelectionbox> box(c);
            long kinds[] = {kSelSketchSegment, kSelVertex};
            if (box)
                box->SetFilter(vertices ? 2 : 1, kinds);
        }
    };
    referenceBox(translate, kMoveReference, kIdsManipMoveReference, true);
    if (CComPtr<IUnknown> c = insert(translate, kSecondPoint, kControlSelectionbox, kIdsManipMoveTarget, 1)) {
        m_SecondPointBox.Attach(c, 0, 1);
        long kinds[] = {kSelVertex};
        if (m_SecondPointBox.Typed_())
            m_SecondPointBox.Typed_()->SetFilter(1, kinds);
    }
    number(translate, kDeltaX, kIdsManipDeltaX, 1, 3, 0, -1000, 1000, 0.01, 1);
    number(translate, kDeltaY, kIdsManipDeltaY, 1, 3, 0, -1000, 1000, 0.01, 1);
    number(translate, kDeltaZ, kIdsManipDeltaZ, 1, 3, 0, -1000, 1000, 0.01, 1);
    number(translate, kDistance, kIdsManipDistance, 0, 3, 0, -1000, 1000, 0.01, 1);
    IKestoraPageGroup* rotate = group(kRotateGroup, kIdsManipRotateGroup, 4);
    referenceBox(rotate, kRotateReference, kIdsManipRotateReference, true);
    number(rotate, kCentreX, kIdsManipCentreX, 1, 3, 0, -1000, 1000, 0.01, 1);
    number(rotate, kCentreY, kIdsManipCentreY, 1, 3, 0, -1000, 1000, 0.01, 1);
    number(rotate, kCentreZ, kIdsManipCentreZ, 1, 3, 0, -1000, 1000, 0.01, 1);
    // The angle boxes work in radians: one full turn either way, in steps of one degree.
    const double turn = 6.283185307179586, degree = 0.0174532925199433;
    number(rotate, kAngleX, kIdsManipAngleX, 1, 4, 0, -turn, turn, degree, 1);
    number(rotate, kAngleY, kIdsManipAngleY, 1, 4, 0, -turn, turn, degree, 1);
    number(rotate, kAngleZ, kIdsManipAngleZ, 1, 4, 0, -turn, turn, degree, 1);
    number(rotate, kReferenceAngle, kIdsManipAngle, 0, 4, 0, -turn, turn, degree, 1);

    // Scale and offset (hidden until the mode is chosen).
    IKestoraPageGroup* scaleEntities = group(kScaleEntityGroup, kIdsManipScaleEntityGroup, 8);
    if (CComPtr<IUnknown> c = insert(scaleEntities, kScaleEntities, kControlSelectionbox, kIdsManipScaleEntities, 1)) {
        m_ScaleEntityBox.Attach(c, 0, 1);
        long kinds[] = {kSelFeature};
        if (m_ScaleEntityBox.Typed_())
            m_ScaleEntityBox.Typed_()->SetFilter(1, kinds);
    }
    IKestoraPageGroup* scale = group(kScaleGroup, kIdsManipScaleGroup, 8);
    if (CComPtr<IUnknown> c = insert(scale, kCentreChoice, kControlCombobox, kIdsManipScaleAboutTip, 2)) {
        m_CentreChoice.Attach(c, 0, 1);
        // The order of these items is the meaning of m_nCentreChoice: 0 is the centroid, 1 the
        // origin and 2 the picked coordinate system. Reordering them would break the tests for 2
        // in the preview, the OK condition and OnComboChosen.
        CComBSTR items[3] = {CComBSTR(Text(kIdsManipAboutCentroid).c_str()),
                             CComBSTR(Text(kIdsManipAboutOrigin).c_str()),
                             CComBSTR(Text(kIdsManipAboutCoordSystem).c_str())};
        // Only borrows the strings, which the CComBSTR array frees when this block ends.
        BSTR raw[3] = {items[0], items[1], items[2]};
        if (m_CentreChoice.Typed_())
            m_CentreChoice.Typed_()->AddItems(3, raw);
    }
    if (CComPtr<IUnknown> c = insert(scale, kCoordinateSystem, kControlSelectionbox, kIdsManipCoordSystem, 1)) {
        m_CoordinateBox.Attach(c, 0, 1);
        long kinds[] = {kSelCoordinateSystem};
        if (m_CoordinateBox.Typed_())
            m_CoordinateBox.Typed_()->SetFilter(1, kinds);
    }
    if (CComPtr<IUnknown> c = insert(scale, kUniform, kControlCheckbox, kIdsManipUniform, 2))
        m_UniformSwitch.Attach(c, 0, 1, 1);
    number(scale, kFactorX, kIdsManipScaleX, 0, 2, 1, 0, 1000, 1, 0);
    number(scale, kFactorY, kIdsManipScaleY, 0, 2, 1, 0, 1000, 1, 0);
    number(scale, kFactorZ, kIdsManipScaleZ, 0, 2, 1, 0, 1000, 1, 0);
    number(scale, kUniformFactor, kIdsManipScaleFactor, 0, 2, 1, 0, 1000, 1, 0);
    IKestoraPageGroup* offset = group(kOffsetGroup, kIdsManipOffsetGroup, 0);
    other(offset, kReverse, kControlBitmapButton, kIdsManipReverse, 0);
    number(offset, kOffsetDistance, kIdsManipOffsetDistance, 0, 3, 0.01, -100, 100, 0.01, 1);
}

// --- triad ------------------------------------------------------------------

void uiMeshManipulationPage_c::CreateTriad()
{
    // Each missing piece ends the set-up early and leaves m_pTriad null. The other triad methods
    // test for that, so typed input keeps working.
    CComQIPtr<IKestoraDocManipulation> service(m_pHostDoc);
    CComPtr<IKestoraManipulatorFactory> factory;
    if (!service || FAILED(service->QueryManipulatorFactory(&factory)) || !factory)
        return;  // the page works without a triad
    m_pHandler = CTriadManipulatorHandler::Create();
    if (!m_pHandler)
        return;
    // The handler now calls back into this page, so DestroyTriad has to clear the client before
    // the page goes away.
    m_pHandler->SetClient(this);
    CComPtr<IKestoraManipulator> manipulator;
    factory->CreateManipulator(0, static_cast<IKestoraManipulatorHandler2*>(m_pHandler.p), &manipulator);
    if (!manipulator)
        return;
    m_pTriad = std::make_unique<CKestoraTriadManipulator>(manipulator);
    m_pTriad->SetSize(80);
    if (m_Transformer.GetCentre(m_TriadOrigin))
        PlaceTriad(m_TriadOrigin);
}

void uiMeshManipulationPage_c::DestroyTriad()
{
    // The client is cleared first because the host may hold its own reference to the handler; a
    // late callback then no longer reaches this page.
    if (m_pHandler)
        m_pHandler->SetClient(nullptr);
    if (m_pTriad && m_pTriad->Host())
        m_pTriad->Host()->Remove();
    m_pTriad.reset();
    m_pHandler.Release();
}

// Moves the triad and makes it visible. The first successful Show clears m_bTriadNotShown, and
// later calls just switch visibility back on. If Show fails the flag stays set, so the next
// placement tries again.
void uiMeshManipulationPage_c::PlaceTriad(const RePoint<double>& at)
{
    if (!m_pTriad)
        return;
    m_pTriad->SetOriginAndAxes(at);
    if (m_bTriadNotShown) {
        if (m_pTriad->Show(m_pHostDoc))
            m_bTriadNotShown = 0;
    } else {
        m_pTriad->SetVisible(true);
    }
}

void uiMeshManipulationPage_c::HideTriad()
{
    if (m_pTriad)
        m_pTriad->SetVisible(false);
}

// Hands the triad's present origin to the handler as the point the next drag goes on from. Call it
// after the preview has placed the triad, otherwise the handler gets the old position.
void uiMeshManipulationPage_c::ResetLastPoint()
{
    if (!m_pTriad || !m_pHandler)
        return;
    const RePoint<double> o = m_pTriad->GetOrigin();
    const double p[3] = {o[0], o[1], o[2]};
    m_pHandler->SetLastPoint(p);
}

// The second-point box has its own member, while the two reference boxes live in m_Others. A
// missing control counts as empty.
long uiMeshManipulationPage_c::ReferenceCount(long box) const
{
    if (box == kSecondPoint)
        return m_SecondPointBox.GetItemCount();
    const auto it = m_Others.find(box);
    CComQIPtr<IKestoraPageSelectionbox> typed(it != m_Others.end() ? it->second.Control() : nullptr);
    long count = 0;
    if (typed)
        typed->GetItemCount(&count);
    return count;
}

// Takes the picked references out of the host's selection and leaves the chosen features in it. It
// returns at once when all three reference boxes are empty.
void uiMeshManipulationPage_c::ClearReferenceSelections()
{
    if (ReferenceCount(kMoveReference) == 0 && ReferenceCount(kSecondPoint) == 0 &&
        ReferenceCount(kRotateReference) == 0)
        return;
    CComPtr<IKestoraSelectionList> list;
    if (m_pHostDoc)
        m_pHostDoc->QuerySelectionList(&list);
    if (!list)
        return;
    // While this is set OnSelectionBoxChanged returns at once, so deselecting below cannot start
    // previews or reset inputs halfway through the loop.
    m_bBusy = 1;
    long count = 0;
    list->QuerySelectedCount(&count);
    // The host's list is indexed from 1. The index advances only past items that stay: with three
    // items and the second deselected, the count drops to 2 and index 2 now holds the former third
    // item.
    for (long i = 1; i <= count;) {
        long kind = 0;
        CComPtr<IUnknown> object;
        list->QuerySelectedKind(i, &kind);
        list->QuerySelectedObject(i, &object);
        // Points and edges picked as references; features and sketch
        // segments stay.
        const bool reference = kind == 1 || kind == 51 || kind == kestora::kSelVertex || kind == 5 || kind == 10;
        CComQIPtr<IKestoraEntity> entity(object);
        VARIANT_BOOL ok = VARIANT_FALSE;
        if (reference && entity)
            entity->Deselect(&ok);
        if (ok) {
            // The list has shrunk: the same index holds the next item.
            list->QuerySelectedCount(&count);
        } else {
            ++i;
        }
    }
    m_bBusy = 0;
}

bool uiMeshManipulationPage_c::TriadOrigin(RePoint<double>& origin)
{
    if (!m_pTriad)
        return false;
    origin = m_pTriad->GetOrigin();
    return true;
}

// --- previews -----------------------------------------------------------------

void uiMeshManipulationPage_c::Redraw()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
}

// Drops the transformer's previews and then updates the model box with 0, whereas the Preview
// methods pass 1 after making previews. It does not redraw; callers that need that go through
// Redraw.
void uiMeshManipulationPage_c::DiscardPreviews()
{
    m_Transformer.DiscardPreviews();
    const MeshPrepPart s = State();
    if (s.features)
        s.features->UpdateModelBox(0);
}

// Decides whether OK has anything to commit. The tests follow the same order of flags as
// PreviewMoveRotate: two-point move, move along a line, free move, turn about an axis, free turn.
// Keep the two in step, or OK could judge by a box that the preview does not use.
int uiMeshManipulationPage_c::HasEffectiveTransform()
{
    if (m_bMoveRotate) {
        if (m_Transformer.GetEntityCount() == 0)
            return 0;
        if (m_bTranslate && m_bTwoPointMove) {
            // Two points that coincide move nothing.
            double v[3];
            // Without a second point there is no vector, so the answer is 0 even if the hidden
            // delta boxes still hold numbers.
            return TwoPointVector(v) && v[0] * v[0] + v[1] * v[1] + v[2] * v[2] >= kNoMove ? 1 : 0;
        }
        if (m_bTranslate && m_bMoveReference)
            return std::abs(Value(kDistance)) >= kTiny ? 1 : 0;
        if (m_bTranslate) {
            const double x = Value(kDeltaX), y = Value(kDeltaY), z = Value(kDeltaZ);
            return x * x + y * y + z * z >= kNoMove ? 1 : 0;
        }
        if (m_bAxisReference)
            return std::abs(Value(kReferenceAngle)) >= kTiny ? 1 : 0;
        const double x = Value(kAngleX), y = Value(kAngleY), z = Value(kAngleZ);
        return x * x + y * y + z * z >= kTiny ? 1 : 0;
    }
    if (m_Transformer.GetEntityCount() == 0)
        return 0;
    if (m_bScale) {
        // Scaling about a coordinate system has no centre until one is picked, so it counts as no
        // transform whatever the factors are.
        if (m_nCentreChoice == 2 && m_CoordinateBox.GetItemCount() == 0)
            return 0;
        if (m_UniformSwitch.IsChecked())
            return std::abs(Value(kUniformFactor) - 1) >= kSmall ? 1 : 0;
        // One factor away from 1 is enough: 1, 1, 2 stretches along Z and counts, while 1, 1, 1
        // changes nothing.
        for (long id : {kFactorX, kFactorY, kFactorZ})
            if (std::abs(Value(id) - 1) > kSmall)
                return 1;
        return 0;
    }
    return std::abs(Value(kOffsetDistance)) >= kTiny ? 1 : 0;
}

// Rebuilds the move or turn preview from the present inputs and places or hides the triad to
// match. Callers pass rebuild as 0 when the entities or the number of copies changed, and as 1
// when the transform itself changed. When the inputs amount to no transform, earlier previews are
// discarded.
void uiMeshManipulationPage_c::PreviewMoveRotate(int rebuild)
{
    const MeshPrepPart s = State();
    if (m_Transformer.GetEntityCount() == 0) {
        HideTriad();
        return;
    }
    // With copies switched off the count box is ignored and a single result is previewed.
    const int n = m_bCopies ? static_cast<int>(Value(kCopyCount)) : 1;
    bool moved = false;
    if (m_bTranslate) {
        double v[3] = {Value(kDeltaX), Value(kDeltaY), Value(kDeltaZ)};
        if (m_bTwoPointMove) {
            // From the first picked vertex to the second; nothing until the
            // second is picked.
            HideTriad();
            if (!TwoPointVector(v))
                v[0] = v[1] = v[2] = 0;
        } else if (m_bMoveReference) {
            // Along the reference by the distance; the triad stays away.
            HideTriad();
            const double d = Value(kDistance);
            for (int i = 0; i < 3; ++i)
                v[i] = d * m_Direction[i];
        } else {
            // m_TriadOrigin stays at the unmoved centre and the whole move is added to it each
            // time. With the origin at x = 10 and a delta of 5 the triad stands at 15; changing
            // the delta to 7 puts it at 17, not 22.
            PlaceTriad(RePoint<double>(m_TriadOrigin[0] + v[0], m_TriadOrigin[1] + v[1], m_TriadOrigin[2] + v[2]));
        }
        if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] >= kNoMove) {
            m_Transformer.Translate(v, n, rebuild);
            moved = true;
        }
    } else if (m_bAxisReference) {
        // About the reference axis by the reference angle.
        HideTriad();
        const double a = Value(kReferenceAngle);
        if (std::abs(a) < kSmall) {
            m_Rotation = ReMatrix::Identity(3);
        } else {
            m_Rotation = ReMatrix::s_GetRotationMatrix(a, m_Direction);
            m_Transformer.Rotate(n, m_RefPoint, m_Rotation, rebuild);
            moved = true;
        }
    } else {
        // With a picked vertex, ReadReference has already stored the centre in m_Centre, and the
        // centre boxes are hidden. Reading them here would overwrite the vertex with old numbers.
        if (m_bPointReference) {
            // About the picked vertex; the triad stays away.
            HideTriad();
        } else {
            m_Centre = RePoint<double>(Value(kCentreX), Value(kCentreY), Value(kCentreZ));
            PlaceTriad(m_Centre);
        }
        const double ax = Value(kAngleX), ay = Value(kAngleY), az = Value(kAngleZ);
        const bool tested = std::abs(ax) < kSmall && std::abs(ay) < kSmall;
        // m_Rotation is a running product of single turns, and turns about different axes do not
        // commute. Typing X, then Y, then setting X and Y back to zero can leave a turn in the
        // matrix, so three zero angles force it back to the identity.
        if (tested && std::abs(az) < kSmall) {
            m_Rotation = ReMatrix::Identity(3);
        } else {
            m_Transformer.Rotate(n, m_Centre, m_Rotation, rebuild);
            moved = true;
        }
    }
    if (!moved)
        DiscardPreviews();
    else if (s.features)
        s.features->UpdateModelBox(1);
    Redraw();
}

// Previews scaling by one common factor or by three separate ones. Factors of 1 on all axes, or a
// coordinate system still to be picked, drop the previews.
void uiMeshManipulationPage_c::PreviewScale(int rebuild)
{
    if (m_ScaleEntityBox.GetItemCount() == 0 && m_Transformer.GetEntityCount() == 0)
        return;
    const MeshPrepPart s = State();
    double f[3];
    if (m_UniformSwitch.IsChecked())
        f[0] = f[1] = f[2] = Value(kUniformFactor);
    else
        f[0] = Value(kFactorX), f[1] = Value(kFactorY), f[2] = Value(kFactorZ);
    const bool none = std::abs(f[0] - 1) <= kSmall && std::abs(f[1] - 1) <= kSmall && std::abs(f[2] - 1) <= kSmall;
    if (none || (m_nCentreChoice == 2 && m_CoordinateBox.GetItemCount() == 0)) {
        DiscardPreviews();
    } else {
        // Choice 2 hands over the axes and origin that ReadCoordinateSystem left in m_Rotation and
        // m_Centre. The other choices pass null for both.
        if (m_nCentreChoice == 2)
            m_Transformer.Scale(2, f, rebuild, &m_Rotation, &m_Centre);
        else
            m_Transformer.Scale(m_nCentreChoice, f, rebuild, nullptr, nullptr);
        if (s.features)
            s.features->UpdateModelBox(1);
    }
    Redraw();
}

void uiMeshManipulationPage_c::PreviewOffset(int rebuild)
{
    if (m_ScaleEntityBox.GetItemCount() == 0 && m_Transformer.GetEntityCount() == 0)
        return;
    const MeshPrepPart s = State();
    double d = Value(kOffsetDistance);
    if (std::abs(d) < kTiny) {
        DiscardPreviews();
    } else {
        // The box keeps the number as typed, and the direction switch is applied only here: 0.01
        // becomes -0.01 when reversed, and a typed -0.01 becomes 0.01.
        if (m_bReversed)
            d = -d;
        m_Transformer.Offset(d, rebuild);
        if (s.features)
            s.features->UpdateModelBox(1);
    }
    Redraw();
}

// Returns the rotation to a free turn of zero about p. The angle boxes, m_Angles and m_Rotation
// are reset together because OnNumberEdited turns the matrix by the difference between a new angle
// and m_Angles; resetting only some of them would make the next edit turn by a wrong amount.
void uiMeshManipulationPage_c::ResetRotateInputs(const RePoint<double>& p)
{
    SetNumber(kCentreX, p[0]);
    SetNumber(kCentreY, p[1]);
    SetNumber(kCentreZ, p[2]);
    for (long id : {kAngleX, kAngleY, kAngleZ})
        SetNumber(id, 0);
    m_Angles[0] = m_Angles[1] = m_Angles[2] = 0;
    m_Rotation = ReMatrix::Identity(3);
    m_Centre = p;
    for (long id : {kCentreX, kCentreY, kCentreZ, kAngleX, kAngleY, kAngleZ})
        ShowControl(id, true);
    SetNumber(kReferenceAngle, 0);
    ShowControl(kReferenceAngle, false);
    m_bAxisReference = 0;
    m_bPointReference = 0;
}

// The count is only tested for zero. Losing the last entity clears the transformer and zeroes the
// inputs of the current sub-mode, so the next pick starts unmoved.
void uiMeshManipulationPage_c::OnEntitiesChanged(long count)
{
    if (count != 0) {
        // The order matters: the centre is taken after unselected entities are gone, the preview
        // places the triad from that centre, and ResetLastPoint then reads the placed triad.
        m_Transformer.DropUnselected();
        m_Transformer.GetCentre(m_TriadOrigin);
        PreviewMoveRotate(0);
        ResetLastPoint();
        return;
    }
    HideTriad();
    m_TriadOrigin = RePoint<double>(0, 0, 0);
    m_Transformer.Clear(1);
    if (m_bTranslate) {
        for (long id : {kDeltaX, kDeltaY, kDeltaZ})
            SetNumber(id, 0);
    } else {
        for (long id : {kAngleX, kAngleY, kAngleZ})
            SetNumber(id, 0);
        m_Angles[0] = m_Angles[1] = m_Angles[2] = 0;
        m_Rotation = ReMatrix::Identity(3);
    }
}

// Reads the last item of the host's selection list as the reference for the given box. Returns 1
// for a vertex, 0 for a straight sketch line and -1 for anything unusable, in which case the
// stored points and direction are left alone.
int uiMeshManipulationPage_c::ReadReference(long box)
{
    CComPtr<IKestoraSelectionList> list;
    if (m_pHostDoc)
        m_pHostDoc->QuerySelectionList(&list);
    long count = 0, kind = 0;
    if (list)
        list->QuerySelectedCount(&count);
    // The count stays 0 when there is no list, so the test stops before the list is used.
    if (count < 1 || FAILED(list->QuerySelectedKind(count, &kind)))
        return -1;
    CComPtr<IUnknown> object;
    list->QuerySelectedObject(count, &object);
    if (kind == kestora::kSelVertex) {
        CComQIPtr<IKestoraVertex> vertex(object);
        CComVariant at;
        if (!vertex || vertex->ReadPosition(&at) != S_OK)
            return -1;
        // The vertex goes to a member that depends on the box: the end of a two-point move to
        // m_SecondPoint, a turning centre to m_Centre and the start of a move to m_RefPoint.
        const std::vector<double> q = Doubles(at);
        if (q.size() < 3)
            return -1;
        (box == kSecondPoint ? m_SecondPoint : box == kRotateReference ? m_Centre : m_RefPoint) =
            RePoint<double>(q[0], q[1], q[2]);
        return 1;
    }
    if (kind != kestora::kSelSketchSegment)
        return -1;
    CComQIPtr<IKestoraSketchSegment> segment(object);
    ReLineSeg* line = nullptr;
    const bool straight = segment && LineSegFromHostSketchLine(segment, line) && line;
    int read = -1;
    if (straight) {
        const RePoint<double> a = line->GetBeginPoint(), b = line->GetEndPoint();
        const ReVector<double> d(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A line without length has no direction, and dividing by its length would give invalid
        // numbers.
        if (length > 0) {
            m_RefPoint = a;
            // Kept at unit length so that a distance can multiply it directly. A line running by
            // (3, 0, 4) has length 5 and gives (0.6, 0, 0.8); a distance of 10 then moves by (6,
            // 0, 8).
            m_Direction = ReVector<double>(d[0] / length, d[1] / length, d[2] / length);
            read = 0;
        }
    }
    // The converted line belongs to this method. It is still null when the conversion was not
    // reached, and deleting null does nothing.
    delete line;
    return read;
}

// Gives the vector from the first picked vertex to the second, for example from (1, 0, 0) to (4,
// 2, 0) as (3, 2, 0). The box count is checked because m_SecondPoint keeps its last value after
// the pick is removed. On false, v is left as it was.
bool uiMeshManipulationPage_c::TwoPointVector(double v[3])
{
    if (!m_bTwoPointMove || m_SecondPointBox.GetItemCount() < 1)
        return false;
    for (int i = 0; i < 3; ++i)
        v[i] = m_SecondPoint[i] - m_RefPoint[i];
    return true;
}

// Swaps the inputs to suit the reference: the distance box for a line, the second-point box for a
// vertex and the three delta boxes for none. An emptied box reads as -1, which brings the delta
// boxes back.
void uiMeshManipulationPage_c::OnMoveReferenceChanged(long count)
{
    const int read = count >= 1 ? ReadReference(kMoveReference) : -1;
    // A line: the move goes along it by the distance.  A vertex: the move
    // goes from it to the vertex picked next, in box 30012.
    m_bMoveReference = read == 0 ? 1 : 0;
    m_bTwoPointMove = read == 1 ? 1 : 0;
    if (read >= 0)
        HideTriad();
    for (long id : {kDeltaX, kDeltaY, kDeltaZ})
        ShowControl(id, read < 0);
    ShowControl(kDistance, read == 0);
    ShowControl(kSecondPoint, read == 1);
    PreviewMoveRotate(1);
}

// Leaves the move sub-mode when a rotation reference is picked. A rotation already under way is
// untouched, so its previews are not discarded here.
void uiMeshManipulationPage_c::TurnForReference()
{
    if (!m_bTranslate)
        return;
    m_bTranslate = 0;
    if (m_bTwoPointMove) {
        m_bTwoPointMove = 0;
        for (long id : {kDeltaX, kDeltaY, kDeltaZ})
            ShowControl(id, true);
    }
    ShowControl(kSecondPoint, false);
    DiscardPreviews();
}

void uiMeshManipulationPage_c::OnRotateReferenceChanged(long count)
{
    const int read = count >= 1 ? ReadReference(kRotateReference) : -1;
    if (read < 0) {
        // Without a usable reference the rotation falls back to a free turn of zero about the
        // centre of the chosen entities.
        ResetRotateInputs(m_TriadOrigin);
    } else if (read == 0) {
        // An axis: the turn goes about it by the reference angle.
        m_bAxisReference = 1;
        m_bPointReference = 0;
        HideTriad();
        TurnForReference();
        for (long id : {kCentreX, kCentreY, kCentreZ, kAngleX, kAngleY, kAngleZ})
            ShowControl(id, false);
        ShowControl(kReferenceAngle, true);
    } else {
        // A vertex: the turn goes about it by the angle boxes, from no turn.
        m_bAxisReference = 0;
        m_bPointReference = 1;
        HideTriad();
        TurnForReference();
        for (long id : {kAngleX, kAngleY, kAngleZ}) {
            SetNumber(id, 0);
            ShowControl(id, true);
        }
        m_Angles[0] = m_Angles[1] = m_Angles[2] = 0;
        m_Rotation = ReMatrix::Identity(3);
        SetNumber(kReferenceAngle, 0);
        ShowControl(kReferenceAngle, false);
        for (long id : {kCentreX, kCentreY, kCentreZ})
            ShowControl(id, false);
    }
    PreviewMoveRotate(1);
}

// Reads the coordinate system picked last into m_Rotation and m_Centre and returns 1. All twelve
// numbers are read before either member is written, so a failure returns 0 and leaves both as they
// were.
int uiMeshManipulationPage_c::ReadCoordinateSystem()
{
    CComPtr<IKestoraSelectionList> list;
    if (m_pHostDoc)
        m_pHostDoc->QuerySelectionList(&list);
    long count = 0, kind = 0;
    if (list)
        list->QuerySelectedCount(&count);
    if (count < 1)
        return 0;
    list->QuerySelectedKind(count, &kind);
    if (kind != kestora::kSelCoordinateSystem)
        return 0;
    CComPtr<IUnknown> object;
    list->QuerySelectedObject(count, &object);
    CComQIPtr<IKestoraFeature> feature(object);
    CComQIPtr<IKestoraDocManipulation> service(m_pHostDoc);
    CComBSTR name;
    if (!feature || !service || FAILED(feature->QueryName(&name)))
        return 0;
    CComVariant data;
    // The element type is checked because SafeArrayGetElement copies an element in the array's own
    // type, and the target below is a double.
    if (FAILED(service->QueryCoordinateSystemData(name, &data)) || data.vt != (VT_ARRAY | VT_R8) || !data.parray)
        return 0;
    double v[12];
    // An array that is too short makes SafeArrayGetElement fail on the index, which ends the read
    // with 0.
    for (LONG i = 0; i < 12; ++i)
        if (FAILED(SafeArrayGetElement(data.parray, &i, &v[i])))
            return 0;
    m_Rotation = ReMatrix::Identity(3);
    // The first nine numbers fill the matrix row by row, so row 1, column 2 comes from v[5]. The
    // last three are the origin.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m_Rotation(r, c) = v[3 * r + c];
    m_Centre = RePoint<double>(v[9], v[10], v[11]);
    return 1;
}

// --- triad drags ----------------------------------------------------------------

void uiMeshManipulationPage_c::OnTriadTranslate(const double v[3], int free)
{
    // The triad belongs to moving and rotating; in the scale and offset mode a drag has no effect.
    if (!m_bMoveRotate)
        return;
    if (!m_bTranslate) {
        // A move while rotating starts a move from where the triad is.
        if (free && m_pTriad)
            ResetRotateInputs(m_pTriad->GetOrigin());
        DiscardPreviews();
        // A new move starts with the drag itself as its delta. The loop counts on the X, Y and Z
        // boxes having consecutive ids.
        for (int i = 0; i < 3; ++i)
            SetNumber(kDeltaX + i, v[i]);
        m_bTranslate = 1;
    } else {
        // A move already under way grows by the drag: a delta of 5 and a drag of 2 give 7, which
        // the preview applies to the unmoved entities.
        for (int i = 0; i < 3; ++i)
            SetNumber(kDeltaX + i, Value(kDeltaX + i) + v[i]);
    }
    PreviewMoveRotate(1);
}

// Adds a turn about one axis, 0 for X, 1 for Y and 2 for Z, to the accumulated rotation. If a move
// was active it first becomes the starting point of a fresh rotation.
void uiMeshManipulationPage_c::OnTriadRotate(double angle, int axis)
{
    if (!m_bMoveRotate || axis < 0 || axis > 2)
        return;
    const bool fromTranslate = m_bTranslate != 0;
    if (fromTranslate) {
        // The centre is where the move put the triad: a centre of (1, 2, 3) with deltas of (10, 0,
        // 0) gives (11, 2, 3). ResetRotateInputs has to run before the matrix is multiplied below,
        // since it sets the matrix to the identity.
        RePoint<double> c;
        m_Transformer.GetCentre(c);
        // The move so far stays part of the rotation's start: the copies
        // turn about where the triad stood.
        c = RePoint<double>(c[0] + Value(kDeltaX), c[1] + Value(kDeltaY), c[2] + Value(kDeltaZ));
        ResetRotateInputs(c);
        PlaceTriad(c);
    }
    const ReVector<double> axes[3] = {ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0), ReVector<double>(0, 0, 1)};
    m_Rotation = m_Rotation * ReMatrix::s_GetRotationMatrix(angle, axes[axis]);
    // Taking off a full turn keeps the number within the box's upper limit, for example 6.2 + 0.2
    // = 6.4 becomes about 0.117. The matrix needs no correction, because a full turn changes
    // nothing.
    double value = fromTranslate ? angle : Value(kAngleX + axis) + angle;
    if (value > 6.283185307179586)
        value -= 6.283185307179586;
    SetNumber(kAngleX + axis, value);
    m_Angles[axis] = value;
    m_bTranslate = 0;
    PreviewMoveRotate(1);
}

// --- events ---------------------------------------------------------------------------

void uiMeshManipulationPage_c::ShowMode(int moveRotate)
{
    // Shows the chosen mode's controls, hides the other mode's, and returns the inputs to values
    // that transform nothing: 0 for moves and turns, 1 for factors.
    for (long id : {kDeltaX, kDeltaY, kDeltaZ, kCentreX, kCentreY, kCentreZ, kAngleX, kAngleY, kAngleZ})
        ShowControl(id, moveRotate != 0);
    m_EntityBox.SetVisible(moveRotate != 0);
    m_CopiesSwitch.SetVisible(moveRotate != 0);
    m_ScaleEntityBox.SetVisible(!moveRotate);
    m_CentreChoice.SetVisible(!moveRotate);
    m_UniformSwitch.SetVisible(!moveRotate);
    ShowControl(kCopyCount, false);
    ShowControl(kSecondPoint, false);
    ShowControl(kMoveReference, moveRotate != 0);
    ShowControl(kRotateReference, moveRotate != 0);
    ShowControl(kUniformFactor, !moveRotate);
    ShowControl(kOffsetDistance, !moveRotate);
    ShowControl(kReverse, !moveRotate);
    // The separate factors stay hidden in both modes at first, because the scale mode starts with
    // the uniform switch on.
    for (long id : {kFactorX, kFactorY, kFactorZ})
        ShowControl(id, false), SetNumber(id, 1);
    SetNumber(kUniformFactor, 1);
    ShowControl(kCoordinateSystem, false);
    if (moveRotate) {
        m_CopiesSwitch.SetChecked(false);
        SetNumber(kCopyCount, 1);
        for (long id : {kDeltaX, kDeltaY, kDeltaZ})
            SetNumber(id, 0);
        ResetRotateInputs(RePoint<double>(0, 0, 0));
    } else {
        m_UniformSwitch.SetChecked(true);
        m_nCentreChoice = 0;
        if (m_CentreChoice.Typed_())
            m_CentreChoice.Typed_()->SetCurrent(0);
    }
}

// Changes between the two modes and carries the chosen entities over, while the values typed so
// far are reset by ShowMode.
HRESULT uiMeshManipulationPage_c::OnOptionChosen(long id)
{
    if (id != kMoveRotate && id != kScaleOffset)
        return S_OK;
    const int moveRotate = id == kMoveRotate ? 1 : 0;
    ShowMode(moveRotate);
    m_bMoveRotate = moveRotate;
    m_bTranslate = 1;
    m_bScale = 1;
    m_bCopies = 0;
    m_bTwoPointMove = 0;
    std::vector<ReEntity*> chosen;
    // The entities are copied out before Clear, then added again as pending, so the new mode can
    // start with the same choice.
    m_Transformer.GetEntities(chosen);
    m_Transformer.Clear(1);
    m_TriadOrigin = RePoint<double>(0, 0, 0);
    HideTriad();
    // The chosen entities are offered to the new mode's box.
    for (ReEntity* e : chosen)
        m_Transformer.AddPending(e);
    if (!moveRotate && !chosen.empty())
        PreviewScale(0);
    else if (moveRotate && !chosen.empty())
        OnEntitiesChanged(static_cast<long>(chosen.size()));
    return S_OK;
}

// Makes the opened group's operation the active one, closes its counterpart and previews again.
// Opening the move or rotate group that is already active does nothing, which keeps its inputs.
void uiMeshManipulationPage_c::SwitchSubMode(long group)
{
    const auto expand = [&](long id, bool open) {
        const auto it = m_GroupById.find(id);
        if (it != m_GroupById.end() && it->second)
            it->second->SetExpanded(open ? VARIANT_TRUE : VARIANT_FALSE);
    };
    if (group == kTranslateGroup && !m_bTranslate) {
        DiscardPreviews();
        if (ReferenceCount(kRotateReference) == 0) {
            // A drag of the triad goes on from where the move puts it.
            if (m_pHandler) {
                const double p[3] = {m_TriadOrigin[0] + Value(kDeltaX), m_TriadOrigin[1] + Value(kDeltaY),
                                     m_TriadOrigin[2] + Value(kDeltaZ)};
                m_pHandler->SetLastPoint(p);
            }
        } else {
            // A picked axis or vertex belongs to the rotation that is ending, so it is deselected
            // and the rotation inputs are reset before the move is previewed.
            ClearReferenceSelections();
            ResetRotateInputs(RePoint<double>(0, 0, 0));
        }
        ShowControl(kSecondPoint, false);
        expand(kRotateGroup, false);
        m_bTranslate = 1;
        PreviewMoveRotate(1);
    } else if (group == kRotateGroup && m_bTranslate) {
        // The rotation ends a two-point move.
        if (m_bTwoPointMove) {
            m_bTwoPointMove = 0;
            for (long id : {kDeltaX, kDeltaY, kDeltaZ})
                ShowControl(id, true);
        }
        DiscardPreviews();
        if (ReferenceCount(kMoveReference) > 0)
            ClearReferenceSelections();
        // The turn starts at the unmoved centre with zero angles; the deltas are not carried into
        // it, unlike a turn made by dragging the triad.
        ResetRotateInputs(m_TriadOrigin);
        expand(kTranslateGroup, false);
        m_bTranslate = 0;
        PreviewMoveRotate(1);
    } else if (group == kScaleGroup) {
        expand(kOffsetGroup, false);
        m_bScale = 1;
        DiscardPreviews();
        PreviewScale(1);
    } else if (group == kOffsetGroup) {
        expand(kScaleGroup, false);
        m_bScale = 0;
        DiscardPreviews();
        PreviewOffset(1);
    }
}

HRESULT STDMETHODCALLTYPE uiMeshManipulationPage_c::GroupToggled(long id, VARIANT_BOOL state)
{
    // Only opening a group switches the operation. Closing one is ignored, so the groups that
    // SwitchSubMode collapses itself do not switch anything back.
    return ComBarrier([&] {
        if (state)
            SwitchSubMode(id);
    });
}

// Turning copies on or off changes how many results are previewed, not the transform. The uniform
// switch exchanges the single factor box for the three separate ones, and the preview then reads
// whichever is in use.
HRESULT uiMeshManipulationPage_c::OnCheckboxToggled(long id, VARIANT_BOOL checked)
{
    if (id == kCopies) {
        ShowControl(kCopyCount, checked != 0);
        m_bCopies = checked ? 1 : 0;
        PreviewMoveRotate(0);
    } else if (id == kUniform) {
        ShowControl(kUniformFactor, checked != 0);
        for (long f : {kFactorX, kFactorY, kFactorZ})
            ShowControl(f, checked == 0);
        PreviewScale(1);
    }
    return S_OK;
}

HRESULT uiMeshManipulationPage_c::OnButtonPressed(long id)
{
    if (id == kReverse)
        m_bReversed = !m_bReversed;
    PreviewOffset(1);
    return S_OK;
}

// The item's position in the list is stored as the centre choice. Item 2 also needs a picked
// coordinate system, so its selection box appears with it.
HRESULT uiMeshManipulationPage_c::OnComboChosen(long id, long item)
{
    if (id != kCentreChoice)
        return S_OK;
    m_nCentreChoice = static_cast<short>(item);
    ShowControl(kCoordinateSystem, item == 2);
    PreviewScale(1);
    return S_OK;
}

// Sorts the edited box by id range, so the ids from the X delta to the distance, and from the X
// factor to the uniform factor, must stay consecutive.
HRESULT uiMeshManipulationPage_c::OnNumberEdited(long id, double value)
{
    if (id == kCopyCount) {
        PreviewMoveRotate(0);
    } else if (id >= kDeltaX && id <= kDistance) {
        PreviewMoveRotate(1);
        ResetLastPoint();
    } else if (id >= kCentreX && id <= kCentreZ) {
        // A new centre starts from no turn. The boxes, m_Rotation and m_Angles go back to zero
        // together so that they still agree.
        for (long a : {kAngleX, kAngleY, kAngleZ})
            SetNumber(a, 0);
        m_Rotation = ReMatrix::Identity(3);
        m_Angles[0] = m_Angles[1] = m_Angles[2] = 0;
        PreviewMoveRotate(1);
        ResetLastPoint();
    } else if (id >= kAngleX && id <= kAngleZ) {
        const int axis = static_cast<int>(id - kAngleX);
        // The box holds the total angle while the matrix needs only the change: going from 0.3 to
        // 0.5 multiplies in a turn of 0.2. The new total is remembered for the next edit.
        const double increment = value - m_Angles[axis];
        m_Angles[axis] = value;
        const ReVector<double> axes[3] = {ReVector<double>(1, 0, 0), ReVector<double>(0, 1, 0), ReVector<double>(0, 0, 1)};
        m_Rotation = m_Rotation * ReMatrix::s_GetRotationMatrix(increment, axes[axis]);
        // Typing an angle switches to the rotation.
        if (m_bTranslate) {
            m_bTranslate = 0;
            DiscardPreviews();
        }
        PreviewMoveRotate(1);
    } else if (id == kReferenceAngle) {
        PreviewMoveRotate(1);
    } else if (id >= kFactorX && id <= kUniformFactor) {
        PreviewScale(1);
    } else if (id == kOffsetDistance) {
        // Typing a distance while scaling switches to the offset. SwitchSubMode makes the preview
        // itself, so it is not repeated here.
        if (m_bScale)
            SwitchSubMode(kOffsetGroup);
        else
            PreviewOffset(1);
    }
    return S_OK;
}

// Decides whether a selection box accepts an offered object. Accepting an entity also marks it
// selected and queues it in the transformer; the reference boxes are only tested here and read
// later by ReadReference. For an id it does not handle, the answer is left as the host set it.
HRESULT uiMeshManipulationPage_c::OnSelectionOffered(long id, IUnknown* object, long kind, long, VARIANT_BOOL* take)
{
    if (!take)
        return S_OK;
    if (id == kCoordinateSystem) {
        *take = kind == kestora::kSelCoordinateSystem ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // This test comes before the line test because the two reference boxes take vertices as well
    // as lines. The second-point box takes vertices alone.
    if (id == kSecondPoint || ((id == kMoveReference || id == kRotateReference) && kind == kestora::kSelVertex)) {
        CComQIPtr<IKestoraVertex> vertex(object);
        *take = kind == kestora::kSelVertex && vertex ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (id == kMoveReference || id == kRotateReference) {
        CComQIPtr<IKestoraSketchSegment> segment(object);
        // The conversion allocates the line just to check that it is straight and has length, so
        // it is deleted again below.
        ReLineSeg* line = nullptr;
        *take = kind == kestora::kSelSketchSegment && segment && LineSegFromHostSketchLine(segment, line) &&
                        line && line->Length() > 0
                    ? VARIANT_TRUE
                    : VARIANT_FALSE;
        delete line;
        return S_OK;
    }
    if (id != kEntities && id != kScaleEntities)
        return S_OK;
    *take = VARIANT_FALSE;
    const MeshPrepPart s = State();
    CComQIPtr<IKestoraFeature> feature(object);
    if (kind != kestora::kSelFeature || !feature || !s.features)
        return S_OK;
    ReEntity* e = s.features->FindEntityByFeature(feature);
    // A feature without a matching entity, or one that stands for something other than a shown
    // mesh or submesh, is refused.
    if (!IsMeshLike(e) || !e->IsShown())
        return S_OK;
    e->SetSelected(1);
    m_Transformer.AddPending(e);
    *take = VARIANT_TRUE;
    return S_OK;
}

HRESULT uiMeshManipulationPage_c::OnSelectionBoxChanged(long id, long count)
{
    // Changes are ignored while the page deselects references itself, and once OK has decided to
    // commit, so that closing cannot alter the result.
    if (m_bCommit || m_bBusy)
        return S_OK;
    if (id == kEntities) {
        OnEntitiesChanged(count);
    } else if (id == kScaleEntities) {
        if (count == 0)
            m_Transformer.Clear(1);
        else if (m_bScale)
            PreviewScale(0);
        else
            PreviewOffset(0);
    } else if (id == kMoveReference) {
        OnMoveReferenceChanged(count);
    } else if (id == kSecondPoint) {
        // Without a valid second point the previews go, but the vertex picked first stays stored
        // in m_RefPoint for the next attempt.
        if (count >= 1 && ReadReference(kSecondPoint) == 1) {
            PreviewMoveRotate(1);
        } else {
            DiscardPreviews();
            Redraw();
        }
    } else if (id == kRotateReference) {
        OnRotateReferenceChanged(count);
    } else if (id == kCoordinateSystem) {
        // The coordinate system has to be read before the preview, which takes its axes and origin
        // from the members that the read fills.
        if (count >= 1 && ReadCoordinateSystem())
            PreviewScale(1);
        else
            DiscardPreviews();
    }
    return S_OK;
}

// Settles the outcome while the boxes can still be read; OnPageClosed acts on m_bCommit
// afterwards. Any reason other than OK or Apply marks the page as cancelled.
HRESULT uiMeshManipulationPage_c::OnPageClosing(long reason)
{
    if (reason != kestora::kCloseOk && reason != kestora::kCloseApply) {
        m_bCancelled = 1;
        return S_OK;
    }
    // OK without a transform adds nothing (no unmoved copies).
    m_bCommit = HasEffectiveTransform();
    return S_OK;
}

HRESULT uiMeshManipulationPage_c::OnPageClosed()
{
    // The triad goes first, so no drag can change the transform while it is being committed or
    // dropped.
    DestroyTriad();
    const MeshPrepPart s = State();
    if (m_bCommit) {
        // Copies are asked for only in the move and rotate mode with the switch on; scaling and
        // offsetting pass 0.
        m_Transformer.Commit(m_bMoveRotate && m_bCopies ? 1 : 0);
    } else {
        m_Transformer.Clear(1);
        if (s.features)
            s.features->UpdateModelBox(0);
    }
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    Services().ResetSelection(m_pPart);
    // Releases the controls and groups. From here on Number returns null, so setting or showing a
    // number box does nothing.
    m_Numbers.clear();
    m_Others.clear();
    m_Groups.clear();
    m_GroupById.clear();
    ReleaseSlot();
    return S_OK;
}

long uiMeshManipulationPage_c::HelpTopic() const
{
    return 185400;
}
