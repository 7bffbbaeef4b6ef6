// The mesh-manipulation page: moves, rotates, scales and offsets chosen
// meshes and sub-meshes of the part, optionally leaving an array of moved or
// rotated copies.  Until OK only preview copies exist; Kestora's triad at
// the entities drags the move and turns the rotation.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "kernel/ReMatrix.h"
#include "kernel/RePoint.h"
#include "meshprep/CKestoraTriadManipulator.h"
#include "meshprep/MeshPrepPart.h"
#include "meshprep/mgEntityTransformer.h"
#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"

class uiMeshManipulationPage_c : public uiMeshPrepPage_c, public mgTriadClient {
public:
    enum : long {
        kModeGroup = 30001, kMoveRotate = 30002, kScaleOffset = 30003, kEntityGroup = 30004,
        kEntities = 30006, kCopies = 30007, kCopyCount = 30008,
        kTranslateGroup = 30010, kMoveReference = 30011, kSecondPoint = 30012,
        kDeltaX = 30013, kDeltaY = 30014, kDeltaZ = 30015, kDistance = 30016,
        kRotateGroup = 30017, kRotateReference = 30018, kCentreX = 30019, kCentreY = 30020, kCentreZ = 30021,
        kAngleX = 30022, kAngleY = 30023, kAngleZ = 30024, kReferenceAngle = 30025,
        kScaleEntityGroup = 30027, kScaleEntities = 30028, kScaleGroup = 30030, kCentreLabel = 30031,
        kCentreChoice = 30032, kCoordinateSystem = 30033, kUniform = 30034,
        kFactorX = 30035, kFactorY = 30036, kFactorZ = 30037, kUniformFactor = 30038,
        kOffsetGroup = 30040, kReverse = 30041, kOffsetDistance = 30042,
    };

    int CreatePage() override;

    CKestoraNumberbox* Number(long id);
    // The value of a number box (0 for one the page does not have).
    double Value(long id) { return Number(id) ? Number(id)->GetValue() : 0.0; }
    // Reads the last item of Kestora's selection as the reference of a box:
    // a straight sketch segment gives its start and unit direction (0), a
    // vertex its position (1): the first point of a two-point move for box
    // 30011, the second for box 30012, the centre of the turn for box 30018.
    // -1 when nothing could be read.
    int ReadReference(long box);
    void OnMoveReferenceChanged(long count);
    void OnRotateReferenceChanged(long count);
    // The OK condition: the inputs describe a transform.
    int HasEffectiveTransform();
    void PreviewMoveRotate(int rebuild);
    void PreviewScale(int rebuild);
    void PreviewOffset(int rebuild);
    void ResetRotateInputs(const RePoint<double>& p);
    void OnEntitiesChanged(long count);
    int ReadCoordinateSystem();

    void OnTriadTranslate(const double v[3], int free) override;
    void OnTriadRotate(double angle, int axis) override;
    bool TriadOrigin(RePoint<double>& origin) override;
    // Opening the translate, rotate, scale or offset group switches to it.
    HRESULT STDMETHODCALLTYPE GroupToggled(long id, VARIANT_BOOL state) override;

    mgEntityTransformer_c m_Transformer;
    std::unique_ptr<CKestoraTriadManipulator> m_pTriad;
    CComPtr<CTriadManipulatorHandler> m_pHandler;
    ReMatrix m_Rotation = ReMatrix::Identity(3);
    double m_Angles[3] = {0, 0, 0};
    RePoint<double> m_Centre = RePoint<double>(0, 0, 0);
    RePoint<double> m_TriadOrigin = RePoint<double>(0, 0, 0);
    int m_bMoveRotate = 1;
    int m_bTranslate = 1;
    // A straight reference picked in box 30011 (the move goes along it by
    // the distance 30016) or 30018 (the turn goes about it by the angle
    // 30025): its first point and unit direction.
    int m_bMoveReference = 0;
    int m_bAxisReference = 0;
    RePoint<double> m_RefPoint;
    ReVector<double> m_Direction{0, 0, 0};
    // A vertex picked in box 30018: the turn goes about it (m_Centre) by
    // the angle boxes, in place of the centre boxes.
    int m_bPointReference = 0;
    // A vertex picked in box 30011 makes the move go from it to the vertex
    // picked in box 30012.
    int m_bTwoPointMove = 0;
    RePoint<double> m_SecondPoint;
    CKestoraSelectionbox m_SecondPointBox;
    // The move of the two-point move; false while box 30012 is empty.
    bool TwoPointVector(double v[3]);
    int m_bScale = 1;
    int m_bCopies = 0;
    int m_bBusy = 0;
    int m_bTriadNotShown = 1;
    int m_bCommit = 0;

protected:
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnCheckboxToggled(long id, VARIANT_BOOL checked) override;
    HRESULT OnOptionChosen(long id) override;
    HRESULT OnButtonPressed(long id) override;
    HRESULT OnNumberEdited(long id, double value) override;
    HRESULT OnComboChosen(long id, long item) override;
    HRESULT OnSelectionBoxChanged(long id, long count) override;
    HRESULT OnSelectionOffered(long id, IUnknown* object, long kind, long value, VARIANT_BOOL* take) override;

private:
    void Build();
    void SetNumber(long id, double v);
    void ShowControl(long id, bool shown);
    void ShowMode(int moveRotate);
    void SwitchSubMode(long group);
    // A rotation reference chosen while moving: the page turns instead.
    void TurnForReference();
    void CreateTriad();
    void DestroyTriad();
    void PlaceTriad(const RePoint<double>& at);
    void HideTriad();
    void ResetLastPoint();
    // Items in a reference box (30011, 30012, 30018).
    long ReferenceCount(long box) const;
    // Deselects the picked reference points and edges; the entities and
    // reference lines stay selected.
    void ClearReferenceSelections();
    void DiscardPreviews();
    void Redraw();

    std::map<long, CKestoraNumberbox> m_Numbers;
    std::map<long, CKestoraControl> m_Others;
    CKestoraOption m_MoveRotateOption, m_ScaleOffsetOption;
    CKestoraCheckbox m_CopiesSwitch, m_UniformSwitch;
    CKestoraCombobox m_CentreChoice;
    CKestoraSelectionbox m_EntityBox, m_ScaleEntityBox, m_CoordinateBox;
    std::vector<CComPtr<IKestoraPageGroup>> m_Groups;
    std::map<long, IKestoraPageGroup*> m_GroupById;
    int m_bReversed = 0;
    short m_nCentreChoice = 0;
};
