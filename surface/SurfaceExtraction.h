// Surfaces extracted from the regions of a scan: the fits per region (the
// automatic run and one chosen kind), the result lists and the region each
// result came from, the names, and the hand-over of the results to the host.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "kernel/ReProgress.h"
#include "kernel/ReTypes.h"
#include "kernel/algo/ReAlgorithm.h"
#include "kestora/kestora.h"
#include <platform/atl.h>

class CTalvexModel;
class ReEntity;
class ReMesh;
class ReSubMesh;
struct IKestoraApp;
struct ReExtractedSurface;

// Why no surface of a kind was made: the kind tried last and the fit's
// reason in the kernel's words (empty when it gives none).
struct ExtractionFailure {
    ObjectType kind = OT_UNKNOWN;
    std::string reason;
};
// The user's text of a failure: the kind's failure message, then the
// reason as a sentence of its own (as a page operation words a refusal).
// Reads resources: user-interface thread.
std::wstring ExtractionFailureText(const ExtractionFailure& failure);

// The last number given to each surface kind in a default name ("Plane3").
extern std::map<ObjectType, int> g_surfaceNameCounters;

// The add-in's columns of the table of surface kinds (the kernel keeps the
// fitters under the same kinds): the resource ids of the kind's default name
// and of the message shown when it cannot be fitted, and the builder of its
// host features (1 on success).
struct SurfaceKindRow {
    ObjectType kind = OT_UNKNOWN;
    unsigned nameText = 0;
    unsigned failureText = 0;
    int (*build)(IKestoraApp* app, ReEntity* surface) = nullptr;
};
// Every kind the extraction makes (compounds by their own code).
std::span<const SurfaceKindRow> SurfaceKindRows();
// The row of a kind; null for a kind the extraction does not make.
const SurfaceKindRow* FindSurfaceKind(ObjectType type);

// Resource ids of a kind's name and of the message shown when it cannot be
// fitted; 0 for a kind the extraction does not make.
unsigned SurfaceNameStringId(ObjectType type);
unsigned SurfaceFailureStringId(ObjectType type);
// The next default name of a kind: its name text and its counter, raised by one.
std::wstring NextSurfaceName(ObjectType type);

// What handing the results to the host did.
struct ExtractionCommitReport {
    int committed = 0;                          // results that became host features
    std::vector<std::wstring> features;         // names of every host feature made
    std::wstring folder;                        // the folder holding them (empty: none made)
    std::vector<ReEntity*> failed;              // results the host refused; they stay listed
    std::map<ReEntity*, std::wstring> reasons;  // why, in the user's words
    std::vector<CComPtr<IKestoraFeature>> made; // every host feature made, in order
    // Host features of results fitted through their UV-curve network (the
    // surface, then its sketches): already in the part before the commit,
    // put into the folder, and kept when the commit is taken back.
    std::vector<CComPtr<IKestoraFeature>> kept;
    CComPtr<IKestoraFeature> folderFeature;     // the folder (null: none made)
};

class SurfaceExtractionSet {
public:
    // model: the container whose temporary objects show the results (null:
    // none are shown, as in a test).
    explicit SurfaceExtractionSet(CTalvexModel* model = nullptr);
    ~SurfaceExtractionSet();
    SurfaceExtractionSet(const SurfaceExtractionSet&) = delete;
    SurfaceExtractionSet& operator=(const SurfaceExtractionSet&) = delete;

    // One surface of the given kind from a mesh or a region: named, shown as
    // a temporary object and listed, not yet tied to a region.  Null when
    // the kind cannot be fitted or is not one the extraction makes.
    ReEntity* ExtractSurface(ReEntity* source, ObjectType type);

    // The automatic run over the free regions of the list (the kernel's
    // ExtractRegionSurfaces): each region's simplest primitive within its
    // noise (plane, cylinder, cone, sphere, torus), one surface for
    // neighbouring regions one primitive explains (mapped to each of them),
    // else an extrusion, revolution or free-form surface.  Regions whose
    // fits all fail stay free.  The progress shows the share of the regions done and stops
    // the run before the next region (a free-form fit between its rounds);
    // what was made before a stop is listed.  Every quadric is named anew
    // after the first pass.
    ReAlgoStatus RunAutomatic(const std::vector<ReSubMesh*>& regions, const ReProgress& progress = {});

    // One kind from the merged regions; the replaced results (whose regions
    // the caller adds to `regions`) are removed when a surface was made and
    // left as they were otherwise.  Null when the kind cannot be fitted.
    ReEntity* ExtractAsType(const std::vector<ReSubMesh*>& regions, const std::vector<ReEntity*>& replaced,
                            ObjectType type);

    // The regions of the list that no result was made from, in list order.
    std::vector<ReSubMesh*> FreeRegions(const std::vector<ReSubMesh*>& regions) const;
    bool IsExtracted(const ReSubMesh* region) const;
    std::vector<ReSubMesh*> RegionsOf(const ReEntity* result) const;
    // Every result, quadrics first, then the others, then the compounds.
    std::vector<ReEntity*> Results() const;
    bool IsResult(const ReEntity* e) const;
    // The result's kind as listed (compounds by their own code).
    static ObjectType KindOf(const ReEntity* result);
    // Shows or selects a result, every member of a compound with it.
    static void SetResultShown(ReEntity* result, bool shown);
    static void SetResultSelected(ReEntity* result, bool selected);

    // Removes and deletes one result; its regions are handed to `freed`.
    void RemoveResult(ReEntity* result, const std::function<void(ReSubMesh*)>& freed = {});
    // Removes and deletes every result; every region of one goes to `freed`.
    void DiscardResults(const std::function<void(ReSubMesh*)>& freed = {});

    // Builds a host surface feature for every result (with the sketches and
    // planes it stands on), each bounded to its regions first, puts every feature made into a new folder named
    // folderName (none when nothing was made), and deletes the committed
    // results.  A result the host refuses stays listed with its reason, and
    // whatever the host had made for it is deleted again.  With keep, every
    // result stays listed, hidden, so that the page can come back to them.
    // A result fitted through its UV-curve network is not built again: its
    // host surface and sketches (see SetHostFitted) go into the folder as
    // they are; only when its surface feature has left the part is it built
    // from the result.
    ExtractionCommitReport CommitToHost(IKestoraApp* app, const std::wstring& folderName, bool keep = false);

    // Bounds a result to the points of its regions grown by the trim
    // margin (the kinds the kernel bounds; others stay as fitted).
    void BoundToRegions(ReEntity* result) const;

    // A result the host would refuse (a torus whose profile reaches across
    // its axis, say) replaced by a surface of another kind over the same
    // regions that it takes, bounded to them: a free-form surface, else the
    // plane, cylinder, cone or sphere nearest the regions' points.  The
    // result (or its free-form replacement) when none is.
    ReEntity* ReplaceUnbuildable(ReEntity* result);
    // Builds the result in the host, one surface for each piece of its
    // regions that shares no vertex with the others, each bounded to its
    // piece with the trim margin; 1 on success.
    int BuildBoundedInHost(IKestoraApp* app, ReEntity* result) const;

    // Records that a result now stands in the host as the given features (its
    // network's surface first, then its sketches); an empty list forgets it.
    void SetHostFitted(const ReEntity* result, std::vector<CComPtr<IKestoraFeature>> features);
    const std::vector<CComPtr<IKestoraFeature>>* HostFitted(const ReEntity* result) const;

    // The faces of a result's regions in their order, each once, and the
    // mesh they lie in (null and empty without one).
    std::vector<int> ResultFaces(const ReEntity* result, ReMesh*& parent) const;
    // The mesh of a result's regions (owned by the caller), null without one.
    ReMesh* BuildResultMesh(const ReEntity* result) const;
    // The mesh of these faces of parent (owned by the caller), null without any.
    static ReMesh* BuildFacesMesh(const std::vector<int>& faces, ReMesh* parent);

    // While held, results made are kept off the model's temporary objects
    // (a run on a worker: the view goes on drawing what it had); releasing
    // hands every held result that is still listed to the model.
    void HoldTemporaries(bool hold);

    std::vector<ReEntity*> m_Quadrics;   // plane, cylinder, cone, sphere
    std::vector<ReEntity*> m_Others;     // torus, extrusion, revolution, ruled, free-form
    std::vector<double> m_OtherTolerance, m_OtherSecond, m_OtherFirst;  // parallel to m_Others
    std::vector<ReEntity*> m_Compounds;  // compound extrusions and revolutions
    // The mean (or RMS) and largest distance of the points of a quadric or
    // compound from its surface, where the fit measured them (the automatic
    // run); the other kinds keep theirs in m_OtherFirst and m_OtherSecond.
    std::map<const ReEntity*, std::pair<double, double>> m_Figures;
    std::multimap<ReEntity*, ReSubMesh*> m_RegionMap;
    std::multimap<ReEntity*, ReSubMesh*> m_RunMap;
    std::map<ReEntity*, double> m_PlaneOffsets;
    // Regions marked failed: no surface of the kind asked (or, after an
    // automatic run, of any kind) could be fitted to them, and why.  They
    // stay free; a surface made from one later clears its mark.
    std::map<const ReSubMesh*, ExtractionFailure> m_Failed;
    // Why the last ExtractSurface or ExtractAsType made nothing.
    ExtractionFailure m_LastFailure;
    // Steps of the iterative quadric and torus fits at most.
    int m_nFitIterations = 100;
    std::map<const ReEntity*, std::vector<CComPtr<IKestoraFeature>>> m_HostFitted;
    double m_FreeformTolerance = 0.1;  // model units
    // How far a surface handed to the host reaches past its regions, along
    // the surface, for the user to trim: model units (metres), 2 mm.
    double m_TrimMargin = 0.002;

private:
    // How far a free-form fit may reach from its region.
    double FreeformReach() const;
    // Records why nothing of the kind was made; null.
    ReEntity* Failed(ObjectType kind, std::string reason);
    // Takes a surface the kernel made into the result lists (with its
    // figures) and shows it.
    ReEntity* List(ReExtractedSurface& made);
    void AddTemporary(ReEntity* result);
    void RemoveTemporary(ReEntity* result);
    // Gives a result the next default name of its kind from the name texts
    // the set read when it was made (a worker reads no resources).
    void SetName(ReEntity* result, ObjectType kind) const;

    CTalvexModel* m_pModel;
    std::map<ObjectType, std::wstring> m_NameTexts;
    bool m_bHold = false;
    std::vector<ReEntity*> m_Held;
};
