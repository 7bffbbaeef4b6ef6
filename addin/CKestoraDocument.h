// The add-in's document objects: one per document open in Kestora.  A part
// object owns the part's scan model and its feature-tree manager and keeps
// the model in the document's "TalvexStream".
#pragma once

#include "addin/AddinCom.h"
#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/FeatureGuards.h"
#include "kernel/RePoint.h"
#include "pages/uiPageSlots.h"
#include "pages/uiPageState.h"
#include "view/DocViewTypes.h"

#include <map>
#include <string>
#include <vector>

class CReveng;
class CDocView;
class ReEntity;
class ReObject;
class uiBaseWizardPage_c;

class CKestoraDocument : public CComObjectRootEx<CComSingleThreadModel>, public CDispatchBase {
public:
    explicit CKestoraDocument(int kind) : m_nKind(kind) {}
    ~CKestoraDocument() override;

    BEGIN_COM_MAP(CKestoraDocument)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    virtual void Init(CReveng* addin, IKestoraDoc* doc);
    // Stores the add-in pointer and hands it to every view controller.
    void SetAddin(CReveng* addin);
    // Advises the document's events, then attaches the views.  Advising an
    // object that is advised already fails with E_FAIL.
    HRESULT AttachViews();
    // Gives every model view that has no controller one.
    void AttachNewViews();
    // Forgets a view and releases it with its controller.
    virtual void RemoveView(IKestoraModelView* view);
    CDocView* FindView(IKestoraModelView* view) const;

    int m_nKind;
    CComPtr<IKestoraDoc> m_pHostDoc;
    CReveng* m_pAddin = nullptr;        // borrowed; null while detached
    std::map<CComPtr<IKestoraModelView>, CDocView*> m_Views;

protected:
    // The document's events by dispatch id.
    virtual HRESULT OnDocEvent(DISPID id, DISPPARAMS* params) = 0;
    virtual const IID& EventIid() const = 0;
    // Teardown when Kestora destroys the document.
    void DetachDocument();

    CComPtr<CEventSink> m_pSink;
};

class CKestoraPart : public CKestoraDocument {
public:
    CKestoraPart();
    ~CKestoraPart() override;

    void Init(CReveng* addin, IKestoraDoc* doc) override;
    void RemoveView(IKestoraModelView* view) override { DetachView(view); }
    void DetachView(IKestoraModelView* view);

    // Event handlers.
    virtual HRESULT ClosePages();
    virtual HRESULT OnViewCreated();
    // 1 when the stream is empty, else 0.
    virtual HRESULT LoadModelFromStream();
    virtual HRESULT SaveModelToStream();
    virtual HRESULT OnFeatureNotify(long kind, const std::wstring& name);
    virtual HRESULT OnConfigurationChange();
    virtual HRESULT OnFeatureTreeSync();
    virtual HRESULT OnSelectionSync();
    virtual HRESULT OnResetState();
    virtual HRESULT OnReloadModel() { LoadModelFromStream(); return S_OK; }
    virtual HRESULT OnStreamCheck()
    {
        m_bStreamCheckPending = 0;
        return S_OK;
    }
    virtual HRESULT OnClearPending()
    {
        m_bStreamCheckPending = 0;
        return S_OK;
    }
    virtual HRESULT OnFeatureRenamed(long kind, const std::wstring& oldName, const std::wstring& newName);

    // Shared operations.
    void ApplyConfigurationDisplay(IKestoraConfiguration* configuration);
    void SetModelUnit(int unit, bool alsoHost);
    // Drops the stored configuration and clears its flag.
    void ForgetStoredConfig();
    double GetLengthUnitFactor() const;
    double GetExportUnitScale() const;
    int IsBusy() const;
    // The open page that works on `entity` (deleting it, or some of its
    // elements, would pull it from under the page), or null.
    uiBaseWizardPage_c* PageWorkingOn(const ReEntity* entity) const;
    // True when deleting the selection (whole entities or their selected
    // elements) would reach an entity an open page works on.
    bool SelectionDeleteReachesPage() const;
    // Deletes the entities kept for Kestora's undo; pages call it when they close.
    void DeletePendingObjects();
    // Drops pointers to entities that left the model and are not kept.
    void ForgetGoneEntities();
    // Kestora's selection of features marks the scan entities (event 5);
    // the hovered feature's entity is highlighted (event 36).
    virtual HRESULT OnSelectionChange();
    virtual HRESULT OnHighlightNotify();
    // Brings the add-in's items in Kestora's right-click menu in line with
    // the selection, the open page and the document's state.
    void UpdatePopupMenus();
    // Takes out the items that must not be offered for a feature of this part now.
    void WithdrawContextMenus(IKestoraFeature* feature);
    int m_bTextureForAllOffered = 0;
    // The open extraction page follows the visibility of Kestora's faces (event 29).
    virtual HRESULT OnExtractionRefresh();
    // Reads the active view's orientation, translation and scale, once per part.
    void SaveViewOrientation();
    // Empties the surface wizard's data block: its preview objects leave the
    // model's temporary objects and are deleted.
    void ClearWizardData(int option);
    void ClearReferenceSurface() { m_pReferenceSurface = nullptr; }
    // Nothing sets the reference surface; with none this does nothing.
    void SelectReferenceSurface() {}
    CComPtr<IKestoraMathTransform> m_pSavedOrientation;
    CComPtr<IKestoraMathVector> m_pSavedTranslation;
    double m_dSavedScale = 0.0;
    IUnknown* m_pReferenceSurface = nullptr;  // borrowed
    // The surface wizard's preview objects, owned here until ClearWizardData.
    std::vector<ReObject*> m_WizardData;
    int RestoreDocumentFlag();
    void ClearUndoTransform();
    int SetUndoTransform(int kind, std::vector<double> values);
    int TakeUndoTransform(int& kind, std::vector<double>& values);
    void ShowStandardView(int index);
    // Starts picking with a filter (0 switches picking off); saves the
    // meshes' texture switches the first time.
    void SetPickFilter(int mask, int selectionMode, int combineMode);
    // Ends a pick operation: rectangle tool, filter 113, nothing selected.
    void ResetSelection();
    // Puts the saved texture switches back.
    void RestoreTextureFlags();

    IKestoraConfiguration* m_pActiveConfiguration = nullptr;  // not owned
    int m_bDisplayConfiguration = 0;
    CComPtr<IKestoraConfiguration> m_pDisplayConfiguration;
    int m_bDisplayConfigurationNew = 0;
    CTalvexModel m_ScanModel;
    CKestoraREFeatureManager m_FeatureManager;
    double m_dModelUnitFactor = 1.0;
    int m_nExportUnit = 0;
    int m_nPickFilter = 113;
    int m_nSelectCombineMode = 0;
    int m_nToolMode = 4;
    DocViewSectionCache m_SectionCache;  // the last plane section of the part's views
    DocViewSelectionBox m_SelectionBox;  // made by a rectangle selection, dragged by its handles
    // Set once a model is present (read from the stream or imported): the
    // model itself then stands in the name table.
    int m_bModelLoaded = 0;
    // The stored host configuration, forgotten with the flag cleared when
    // that configuration is deleted or the part state is reset.
    int m_bHasStoredConfig = 0;
    CComPtr<IKestoraConfiguration> m_pStoredConfig;
    // Host features the add-in has made, by kind.
    int m_nConeFeatureCount = 0;
    int m_nCylinderFeatureCount = 0;
    int m_nPlaneFeatureCount = 0;
    int m_nSphereFeatureCount = 0;
    int m_nRevolveFeatureCount = 0;
    int m_nBSurfaceFeatureCount = 0;
    int m_nViewPickState = 0;  // working value of the view controllers
    // The part's pages and the working state its wizards and pages share.
    uiPageSlots_c m_Pages;
    uiWizardState_s m_Wizard;
    uiMeshRelaxState_s m_MeshRelax;
    uiMeshDoctorState_s m_MeshDoctor;
    uiCullDataState_s m_CullData;
    uiMeshSplitState_s m_MeshSplit;
    uiCompletionState_s m_Completion;
    int m_bStreamCheckPending = 0;
    int m_bSectionCacheValid = 0;
    std::vector<ReEntity*> m_PendingHostSync;
    int m_nUndoKind = -1;
    std::vector<double> m_UndoValues;
    std::vector<int> m_SavedTextureFlags;
    int m_bTextureFlagsSaved = 0;
    std::vector<RePoint<double>> m_PendingPoints;
    // Set when the stored stream could not be read: the stream is kept as
    // it is on save instead of being overwritten with the empty model.
    int m_bStreamUnreadable = 0;
    // Set once the stored stream was looked at; an empty model of a part
    // whose stream was never read (started on demand) does not empty it.
    int m_bStreamRead = 0;
    // Set when the part was loaded without scan data (no stream, or an
    // empty one); its scan features then have nothing behind them, and the
    // user is told once.
    int m_bStreamAbsent = 0;
    int m_bStreamAbsentReported = 0;

protected:
    HRESULT OnDocEvent(DISPID id, DISPPARAMS* params) override;
    const IID& EventIid() const override { return IID_DPartDocEvents; }

private:
    void ReadActiveConfiguration();
};

class CKestoraAssembly : public CKestoraDocument {
public:
    CKestoraAssembly() : CKestoraDocument(2) {}
    virtual HRESULT LoadComponentModels();
    virtual HRESULT UpdateAssemblyModelBox();
    // The view's pick settings: the components' scans are picked as a
    // part's are.
    int m_nPickFilter = 113;
    int m_nSelectCombineMode = 0;
    int m_nToolMode = 4;

protected:
    HRESULT OnDocEvent(DISPID id, DISPPARAMS* params) override;
    const IID& EventIid() const override { return IID_DAssemblyDocEvents; }
};

class CKestoraDrawing : public CKestoraDocument {
public:
    CKestoraDrawing() : CKestoraDocument(3) {}

protected:
    HRESULT OnDocEvent(DISPID id, DISPPARAMS* params) override;
    const IID& EventIid() const override { return IID_DDrawingDocEvents; }
};
