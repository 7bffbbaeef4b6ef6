// Automatic surfacing on half-edge meshes: conversion from a triangle mesh,
// the segmenter (regions, patches, one surface per patch) and its regions.
// The work is done by ConvertMeshToHalfEdge (HalfEdgeConversion.h) and the
// functions of AutoSurfacing.h; these classes keep the state between the
// steps of a run and between runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/algo/AutoSurfacing.h"
#include "kernel/ReHEMesh.h"
#include "kernel/RePoint.h"
#include "kernel/ReProgress.h"

class ReBSurface;
class ReMesh;

// Name of the face attribute of a patch mesh that holds each patch's
// samples (on the patch's first face).
inline const char* const RE_FACE_SAMPLE_POINTS = "FACESAMPLEPOINTS";

// Samples of one patch: its vertices' positions and its corners.
class ReHEPatchSamples final : public ReObject {
    RE_OBJECT_CLASS(ReHEPatchSamples, ReObject, OT_OBJECT)

public:
    int m_nPatch = -1;
    std::vector<RePoint<double>> m_Points;
    std::vector<RePoint<double>> m_Corners;
};

class ReMeshHEMeshAdapter {
public:
    void SetParentMesh(const ReMesh* mesh) { m_pMesh = mesh; }
    // A new half-edge mesh of the parent's live faces, owned by the caller;
    // null when there is no parent or the mesh is refused (GetLastReason).
    ReHEMesh* ConvertToHEMesh();
    const std::string& GetLastReason() const { return m_strReason; }

private:
    const ReMesh* m_pMesh = nullptr;
    std::string m_strReason;
};

// The regions of a half-edge mesh: one canonical label per face.
class ReHESubRegionManager {
public:
    ReHESubRegionManager(ReHEMesh* mesh, std::vector<int> faceRegion, double featureAngle);
    ~ReHESubRegionManager();
    ReHESubRegionManager(const ReHESubRegionManager&) = delete;
    ReHESubRegionManager& operator=(const ReHESubRegionManager&) = delete;

    ReHEMesh* GetHEMesh() const { return m_pMesh; }
    int GetNumOfRegions() const { return m_nRegions; }
    const std::vector<int>& GetFaceRegions() const { return m_FaceRegion; }
    int GetRegionOfFace(int f) const;
    // Replaces the labels (made canonical here).
    void SetFaceRegions(std::vector<int> faceRegion);
    // Dihedral angle of the edges the regions were cut along, degrees.
    double GetFeatureAngle() const { return m_dFeatureAngle; }
    // The regions as sub-meshes, owned here, valid until the labels change.
    const std::vector<ReHESubMesh*>& GetRegions();

private:
    void DropRegions();
    ReHEMesh* m_pMesh;
    std::vector<int> m_FaceRegion;
    int m_nRegions = 0;
    double m_dFeatureAngle = 0.0;
    std::vector<ReHESubMesh*> m_Regions;
};

// Progress of the half-edge algorithms: a callback and the part of its bar
// (in percent) the algorithm may use.
class ReHEMeshAlgOp {
public:
    virtual ~ReHEMeshAlgOp() = default;
    virtual void SetHEMesh(ReHEMesh* mesh) { m_pMesh = mesh; }
    ReHEMesh* GetHEMesh() const { return m_pMesh; }
    // The callback sees percentages from `from` to `to`; answering 0 stops.
    void SetProgressBar(ReProgressCallback callback, double from, double to);
    // The steps report into the whole range of `progress` and stop with it
    // (in place of a callback).
    void SetProgress(const ReProgress& progress);

protected:
    // The progress of a step that covers [from, to] percent of the bar's part.
    ReProgress StepProgress(double from, double to) const;

    ReHEMesh* m_pMesh = nullptr;
    ReProgressCallback m_pCallback = nullptr;
    std::optional<ReProgress> m_Progress;  // set: the steps report here
    double m_dBarFrom = 0.0;
    double m_dBarTo = 100.0;
};

class ReSegMentForPolyMesh : public ReHEMeshAlgOp {
public:
    ReSegMentForPolyMesh() = default;
    explicit ReSegMentForPolyMesh(ReHEMesh* mesh) { SetHEMesh(mesh); }
    ~ReSegMentForPolyMesh() override;
    ReSegMentForPolyMesh(const ReSegMentForPolyMesh&) = delete;
    ReSegMentForPolyMesh& operator=(const ReSegMentForPolyMesh&) = delete;

    // A new mesh drops the regions and the patches.
    void SetHEMesh(ReHEMesh* mesh) override;
    // Level of detail, 0.06 .. 1 (clamped): more regions, weaker feature
    // edges and smaller patches as it rises.
    void set_sliderfactor(double factor);
    double get_sliderfactor() const { return m_dDetail; }
    // Surface tolerance, model units; 0 or less: 1e-3 of the mesh's diagonal.
    void SetTolerance(double tolerance) { m_dTolerance = tolerance; }

    // Cuts the listed faces (all when null) into feature regions.  The
    // region manager belongs to the segmenter (it lives until the next
    // call or the segmenter's end); `regions` receives its sub-meshes.  Null
    // when stopped or refused (GetLastReason).
    ReHESubRegionManager* GenerateRegionHEMesh(const std::vector<int>* faces, std::vector<ReHESubMesh*>& regions,
                                               double from, double to);
    ReHESubRegionManager* GetSubRegionManager() const { return m_pRegions.get(); }
    // A patch mesh over the current regions (with any edits): a copy of the
    // half-edge mesh carrying each face's patch and, on each patch's first
    // face, its samples in the face attribute RE_FACE_SAMPLE_POINTS.  Owned
    // by the caller; null without regions, when stopped or refused.
    ReHEMesh* GeneratePatchHEMesh(double from, double to);
    // One new surface per patch of the last patch layout, in patch order,
    // owned by the caller (a least-squares plane where the free-form fit was
    // refused).  Nothing when stopped.
    void GenerateSurfaces(std::vector<ReBSurface*>& surfaces, double from, double to);
    // The border lines of all patches (each shared border once).
    void GetPatchBoundaries(std::vector<std::vector<RePoint<double>>>& lines) const;
    // For each patch whose flag is 0 (flags in patch order), its border
    // loops (closed: the first point repeated at the end).
    void GetPatchBoundaries(const std::vector<int>& flags,
                            std::vector<std::vector<std::vector<RePoint<double>>>>& loops) const;

    const PatchLayoutResult& GetLayout() const { return m_Layout; }
    const PatchSurfaceResult& GetSurfaceFit() const { return m_Surfaces; }
    const std::string& GetLastReason() const { return m_strReason; }

private:
    double m_dDetail = 0.5;
    double m_dTolerance = 0.0;
    std::unique_ptr<ReHESubRegionManager> m_pRegions;
    PatchLayoutResult m_Layout;
    PatchSurfaceResult m_Surfaces;
    std::string m_strReason;
};
