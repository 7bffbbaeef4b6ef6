// The host side of a UV-curve network: every network curve becomes a
// Kestora 3D sketch with one spline, Kestora builds its boundary surface
// ("NetBlend") through the two families of sketches, and the new feature is
// tied to the free-form result it stands for.
//
// A failure after the sketches were made deletes everything this call made
// (the new feature and all new sketches) and leaves any earlier feature of
// the result as it was; the message says why in words a user can read.
#pragma once

#include <platform/atl.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "surface/uvFitRecords.h"

struct IKestoraApp;
struct IKestoraDoc;
struct IKestoraFeature;
class ReBSurface;
class ReMesh;

// The host objects of a network fit: the boundary surface feature, its
// name, and the sketches of the U and V curves.
struct UVHostCurveRef {
    std::wstring featureName;
    CComPtr<IKestoraFeature> feature;
    std::vector<CComPtr<IKestoraFeature>> uSketches, vSketches;
};

// The host references of the surfaces fitted so far, one per surface.
class UVHostCurveRefs {
public:
    const UVHostCurveRef* Get(const void* surface) const;
    void Store(const void* surface, UVHostCurveRef ref) { m_refs[surface] = std::move(ref); }
    bool Remove(const void* surface) { return m_refs.erase(surface) > 0; }
    bool Empty() const { return m_refs.empty(); }

private:
    std::map<const void*, UVHostCurveRef> m_refs;
};

// One 3D sketch per curve of the network's order lists (U, then V); false
// (nothing left behind) when a curve is missing or a sketch fails.
bool CreateHostSketches(IKestoraApp* app, const SurfaceFitRecord& network, std::vector<CComPtr<IKestoraFeature>>& u,
                        std::vector<CComPtr<IKestoraFeature>>& v);
// Deletes the sketches (those still in the document) and empties the lists.
void DeleteHostSketches(IKestoraDoc* doc, std::vector<CComPtr<IKestoraFeature>>& u,
                        std::vector<CComPtr<IKestoraFeature>>& v);
// Deletes one feature of the document.
bool DeleteHostFeature(IKestoraDoc* doc, IKestoraFeature* feature);

struct UVHostSurfaceResult {
    bool ok = false;
    bool sketchesFailed = false;  // nothing was made
    UVHostCurveRef ref;           // the new feature (named as the previous one) and its sketches
    std::unique_ptr<ReBSurface> surface;  // the feature's surface, read back from Kestora
    std::wstring message;         // the refusal shown to the user
};

// Material of the feature: the nine values from the result's colour and its
// transparency byte.
std::array<double, 9> UVSurfaceMaterial(unsigned char r, unsigned char g, unsigned char b, unsigned char alpha);
// The surface of a fitted feature's only face, read back from Kestora (null
// when the feature has no single face or its surface cannot be read).
std::unique_ptr<ReBSurface> HostSurfaceOf(IKestoraFeature* feature);
// Gives a feature the nine material values; false when the host refuses.
bool SetFeatureMaterial(IKestoraFeature* feature, const std::array<double, 9>& material);

// The network's boundary surface made in Kestora.  previous: the result's
// earlier host objects (null when none); on success they are deleted and
// the new feature takes the previous feature's name.  tolerance: how far a
// U and a V curve may pass and still meet (model units).
UVHostSurfaceResult FitHostSurfaceToNetwork(IKestoraApp* app, const SurfaceFitRecord& network, double tolerance,
                                            const UVHostCurveRef* previous,
                                            const std::array<double, 9>* material = nullptr);
