// The alignment step of the mesh-preparation wizard: the working mesh or
// point cloud is moved into the part's frame by one of four methods (none,
// principal axes, a frame picked on the data, manual boxes); the boxes
// refine principal axes and manual alignments, three buttons turn the data
// by half a turn.  Cancel (or choosing no alignment) puts back the
// positions the data had when the page opened.
#pragma once

#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageListBox.h"
#include "meshprep/MeshPrepPart.h"
#include "kernel/ReMatrix.h"
#include "kernel/RePoint.h"

#include <vector>

class ReEntity;
class ReMesh;
class RePointCloud;

class uiAutoAlignPage_c : public uiMeshPrepPage_c {
public:
    enum PointType_e { PT_X_AXIS = 1, PT_Y_AXIS = 2, PT_Z_AXIS = 3 };
    enum AlignMode_e { AM_NONE = 0, AM_PRINCIPAL_AXES = 1, AM_TRANSLATE = 2, AM_ROTATE = 3, AM_PICKED_FRAME = 4, AM_MANUAL = 5 };


    int CreatePage() override;

    // Geometry of the working points.
    void RestoreSavedPositions();
    int TranslateByDelta();
    int AlignByPrincipalAxes(int centre);
    void TurnHalf(int kind);
    int TranslateToOrigin(const RePoint<double>& p);
    void BuildFrameFromPoints();
    int ApplyFrame();
    void ResetPicks();
    void ApplyAlignment();

    // The point of the data under the cursor (from the view), and a pick
    // there: the origin (list 0) or the axis point of kind 1-3.
    void SetHoverPoint(const RePoint<double>& p) { m_HoverPoint = p; m_bHoverValid = 1; }
    void PickPoint();
    void SetActiveList(int list) { m_nActiveList = list; }
    // The active view's orientation, translation and scale kept as the page
    // opens, and given back (with zeroTranslation 1 the view's translation
    // becomes zero instead).
    void SaveViewState();
    void RestoreViewState(int zeroTranslation);
    CComPtr<IKestoraMathTransform> m_pSavedOrientation;
    CComPtr<IKestoraMathVector> m_pSavedTranslation;
    double m_dSavedScale = 0;
    int m_bViewFollowed = 0;  // a pick moved or turned the view with the data

    CComPtr<IKestoraPageGroup> m_pMethodGroup, m_pTranslateGroup, m_pRotateGroup, m_pAxesGroup, m_pOriginGroup;
    CKestoraLabel m_lblAxis1, m_lblAxis2, m_lblAxis3;
    // The point lists: the origin (holder 10107, sink 3007) and the three
    // axis points (10110-10112, sinks 3004-3006); list k shows the pick of
    // kind k as "Point<k>".
    uiPageListBox_c m_OriginList, m_Axis1List, m_Axis2List, m_Axis3List;
    // List 0 is the origin list, 1-3 the axis lists.
    uiPageListBox_c& PointList(int list);
    // The list `list` gets the highlighted look, the others lose it.
    void FocusList(int list);
    // A list's events (list 0-3 as above).
    void OnListEvent(int list, DISPID event);
    CKestoraOption m_optNone, m_optPrincipalAxes, m_optPickedFrame, m_optManual;
    CKestoraNumberbox m_nbDeltaX, m_nbDeltaY, m_nbDeltaZ, m_nbAngleX, m_nbAngleY, m_nbAngleZ;
    CKestoraBitmapButton m_btnReverse1, m_btnReverse2, m_btnReverse3;

    double m_dDiagonal = 0;
    double m_DeltaValues[3] = {0, 0, 0};  // the box values last applied
    double m_AngleValues[3] = {0, 0, 0};
    double m_DeltaInc[3] = {0, 0, 0};     // what to apply now
    double m_AngleInc[3] = {0, 0, 0};
    int m_bHoverValid = 0;
    RePoint<double> m_HoverPoint;
    ReMatrix m_FrameRotation;
    AlignMode_e m_nMode = AM_NONE;
    RePointCloud* m_pCloud = nullptr;
    ReMesh* m_pMesh = nullptr;
    std::vector<RePoint<float>> m_SavedPositions;
    int m_bEigenPending = 1;
    ReMatrix m_PrincipalRotation;
    RePoint<double> m_Centroid;
    std::vector<RePoint<double>> m_PickedPoints;  // at most two, oldest first
    std::vector<int> m_PickedTypes;
    int m_nActiveList = -1;
    double m_Axis1[3] = {1, 0, 0}, m_Axis2[3] = {0, 1, 0};

protected:
    bool Holds(const ReEntity* entity) const override;
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnOptionChosen(long id) override;
    HRESULT OnButtonPressed(long id) override;
    HRESULT OnNumberEdited(long id, double value) override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;

private:
    int PointCount() const;
    RePoint<float> PointAt(int i) const;
    void SetPointAt(int i, const RePoint<float>& p);
    void PointsChanged();
    void SetBoxes(CKestoraNumberbox* boxes[3], const double values[3]);
    CComPtr<IKestoraModelView> ActiveModelView() const;
    // The picture shift (in the view transform's units) that keeps the data
    // in place when they move by -p; false without a view.
    bool PictureShift(IKestoraModelView* view, const RePoint<double>& p, double& dx, double& dy) const;
    // Turns the view's orientation by the inverse of the rotation the data
    // just took, so that they appear as before.
    bool CompensateRotation(IKestoraModelView* view, IKestoraMathTransform* before);
};
