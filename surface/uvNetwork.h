// The UV-curve network of a free-form surface: the regular network of iso
// curves, user curves through two picks, moving and deleting a curve,
// selection, and the 3D curves laid on the surface and on the scan.
//
// Every operation either does all it says or refuses (false, with a
// message in LastMessage()) and leaves the network as it was.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/ReCurve.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/TriangleTree.h"
#include "surface/uvFitRecords.h"

class CTalvexModel;

// A point laid on the surface or on the scan.
struct UVNetworkPoint {
    RePoint<double> point;
    bool bOnSurface = false;  // no scan point within the tolerance
};

class UVSurfaceFitting {
public:
    UVSurfaceFitting();
    ~UVSurfaceFitting();
    UVSurfaceFitting(const UVSurfaceFitting&) = delete;
    UVSurfaceFitting& operator=(const UVSurfaceFitting&) = delete;

    // The current surface (borrowed) and its region's mesh (owned from now
    // on; the previous one is deleted).  The network keeps its lists.
    void SetSurface(ReBSurface* surface) { m_pSurface = surface; }
    void SetMesh(ReMesh* mesh);
    // The same with the mesh's search tree made already (owned; null: made here).
    void SetMesh(ReMesh* mesh, std::unique_ptr<ReTriangleTree> tree);
    ReBSurface* GetSurface() const { return m_pSurface; }
    const ReMesh* GetMesh() const { return m_pMesh.get(); }
    // Distance within which a scan point replaces the surface point.
    void SetTolerance(double t) { m_dTolerance = t; }
    // The model container that shows the curves (borrowed, may be null).
    void SetModel(CTalvexModel* model) { m_pModel = model; }

    const SurfaceFitRecord& Network() const { return m_Network; }
    int GetSelectedCurve() const { return m_nSelected; }
    const std::wstring& LastMessage() const { return m_LastMessage; }

    // --- Editing ------------------------------------------------------------
    // A regular network of nU x nV iso curves (both at least 2); with
    // restore, the surface's stored network instead when there is one (the
    // counts then come back from it).  User curves stay.
    bool CreateIsoNetwork(int& nU, int& nV, bool restore);
    bool RebuildCurveOrder();
    // A user curve through two picks (u, v) in the unit square.
    bool AddUserCurve(double u1, double v1, double u2, double v2);
    bool DeleteSelectedCurve();
    bool CanDeleteSelectedCurve() const;
    // Moves the selected inner curve by the pick's move across its family.
    bool ShiftSelectedCurve(double fromU, double fromV, double toU, double toV);
    // ShiftSelectedCurve, then the curve rebuilt on the surface.
    bool MoveSelectedCurve(double fromU, double fromV, double toU, double toV);

    // --- Selection (combined index: U order entries, then V) ------------------
    ReBCurve* SelectCurve(int index);
    void ClearCurveSelection();
    int SyncSelectedCurve();
    int FindCurveIndex(const ReObject* curve) const;
    int CountCurves() const { return static_cast<int>(m_Network.orderU.size() + m_Network.orderV.size()); }
    // The list's texts, one per combined index ("U-ISO: 1", "V-user: 2").
    std::vector<std::wstring> CurveListTexts() const;
    void SetCurvesShown(bool shown);
    void ClearCurveHighlight();

    // --- Stored networks ------------------------------------------------------
    bool StoreSurfaceRecord(const ReBSurface* surface);
    bool LoadSurfaceRecord(const ReBSurface* surface);
    bool RemoveSurface(const ReBSurface* surface);
    const SurfaceFitStore& StoredNetworks() const { return m_Stored; }
    void SetStoredNetworks(const SurfaceFitStore& stored) { m_Stored = stored; }
    // Deletes the curves and empties the lists; counts and point lists stay.
    void ClearNetwork();
    // Puts back a network saved earlier (a copy: its curves are built again);
    // the selection is cleared.  False when its curves cannot be built (the
    // lists are then the saved ones without curves).
    bool RestoreNetwork(const SurfaceFitRecord& network);

    // --- Curves on the surface and the scan --------------------------------
    // The scan point where the surface normal line at (u, v) meets the mesh
    // nearest the surface point; false (meshPoint = surface point) when the
    // line misses.  distance -1 without a hit.
    bool ProjectSurfacePointToMesh(double u, double v, RePoint<double>& meshPoint, double& distance,
                                   RePoint<double>& surfacePoint, int& triangle) const;
    // The region's face a ray first meets (origin, direction in model
    // units), -1 when it misses.
    int RegionFaceOnRay(const double origin[3], const double direction[3]) const;
    // The point laid at (u, v): the scan point within the tolerance, else
    // the surface point.
    bool PointAt(double u, double v, UVNetworkPoint& out) const;
    // The points every 0.05 between two crossings (ends left out), in order
    // from a to b.
    bool SampleParameterSegment(double ua, double va, double ub, double vb, std::vector<UVNetworkPoint>& out) const;
    // Every curve of the network, rebuilt from the lists.
    bool BuildNetworkCurves();
    // The selected curve rebuilt through its crossings on the surface alone.
    bool RebuildSelectedCurve();

private:
    bool Ready() const;
    bool Refuse(const std::wstring& why);
    bool Locate(int index, UVFamily& family, int& pos) const;
    bool IsBoundary(UVFamily family, int pos) const;
    void DetachFromModel(ReBCurve* curve) const;
    void ShowInModel(ReBCurve* curve) const;
    void DeleteCurveObjects();
    void ToSurface(double u, double v, double& su, double& sv) const;

    ReBSurface* m_pSurface = nullptr;
    std::unique_ptr<ReMesh> m_pMesh;
    std::unique_ptr<ReTriangleTree> m_pTree;
    double m_dTolerance = 0.0;
    CTalvexModel* m_pModel = nullptr;
    SurfaceFitRecord m_Network;
    int m_nSelected = -1;
    SurfaceFitStore m_Stored;
    std::wstring m_LastMessage;
};
