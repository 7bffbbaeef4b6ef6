// Every algorithm entry point of the kernel follows one contract: it takes
// at most one parameter struct, derived from ReAlgoParams (progress, stop and
// threads travel there, never as arguments of their own), and returns a result
// derived from ReAlgoResult (status and reason).  The checks are made on the
// declared signatures at compile time; the test below reads the kernel's
// headers and fails on an entry point the list does not check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <type_traits>

#include "kernel/algo/AutoSurfacing.h"
#include "kernel/algo/AutoSurfacingRun.h"
#include "kernel/algo/DetectPrimitives.h"
#include "kernel/algo/FitExtrusion.h"
#include "kernel/algo/FitPrimitive.h"
#include "kernel/algo/FitRevolution.h"
#include "kernel/algo/FitRuledSurface.h"
#include "kernel/algo/HalfEdgeConversion.h"
#include "kernel/algo/MeshDecompose.h"
#include "kernel/algo/MeshWeld.h"
#include "kernel/algo/PointNormals.h"
#include "kernel/algo/QuadricExtraction.h"
#include "kernel/ReCurve.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReScanLine.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/RegionShape.h"
#include "kernel/algo/CloudNoise.h"
#include "kernel/algo/CloudSampling.h"
#include "kernel/algo/CurveFairFitting.h"
#include "kernel/algo/CurveSources.h"
#include "kernel/algo/Delaunay2D.h"
#include "kernel/algo/MeshClusterCopy.h"
#include "kernel/algo/MeshDecimate.h"
#include "kernel/algo/MeshDeviation.h"
#include "kernel/algo/MeshDisplayCopy.h"
#include "kernel/algo/MeshHoleFill.h"
#include "kernel/algo/MeshManifold.h"
#include "kernel/algo/MeshToCloud.h"
#include "kernel/algo/MeshMerge.h"
#include "kernel/algo/MeshReconstruct.h"
#include "kernel/algo/MeshSmooth.h"
#include "kernel/algo/MeshSpikes.h"
#include "kernel/algo/MeshSplit.h"
#include "kernel/algo/NearestOnPolylines.h"
#include "kernel/algo/PlaneSection.h"
#include "kernel/algo/ReAlgorithm.h"
#include "kernel/algo/SurfaceClosestPoint.h"
#include "kernel/algo/SurfaceDeviation.h"
#include "kernel/algo/SurfaceFitting.h"
#include "kernel/algo/ParameterMapDisplay.h"
#include "kernel/algo/RegionSurfaceExtraction.h"
#include "kernel/algo/SurfaceBounds.h"
#include "kernel/algo/SurfaceParameterMap.h"
#include "kernel/algo/SurfaceToMeshDeviation.h"

// The entry points' argument types are complete here: the checks ask every
// argument whether it is a parameter struct.

namespace {

// Left undefined on purpose of the check: a type the specialization below does not match, such as
// a data type or a noexcept function type, is an incomplete type here and stops the build instead
// of passing unchecked.
template <class F>
struct EntryPoint;

// Splits a function type into its result R and its parameter pack A, which is the form decltype
// gives for a function that is not overloaded. The members are constants worked out from types
// alone, so no entry point is called or needs a body for the checks.
template <class R, class... A>
struct EntryPoint<R(A...)> {
    // A result by pointer or reference, or a void one, gives false, while ReAlgoResult itself
    // counts as its own base and gives true. The trait needs R to be a complete class, so the
    // header that defines each result has to be included above.
    static constexpr bool resultFollows = std::is_base_of_v<ReAlgoResult, R>;
    // Arguments that are parameter structs, and arguments that carry the
    // progress or a thread count beside them.
    static constexpr int paramStructs = (0 + ... + (std::is_base_of_v<ReAlgoParams, std::remove_cvref_t<A>> ? 1 : 0));
    // Reference and const are stripped before comparing, so a ReProgress taken by value, by
    // reference or by const reference adds 1 in each case. The leading 0 makes the sum 0 for a
    // function without parameters, where the pack is empty.
    static constexpr int looseProgress =
        (0 + ... + (std::is_same_v<std::remove_cvref_t<A>, ReProgress> ||
                            std::is_same_v<std::remove_cvref_t<A>, ReProgressCallback>
                        ? 1
                        : 0));
    // Reads as "if the argument is a parameter struct, it is a const reference". Other arguments
    // make the first half true and are not held to anything: in ReDecimateResult(ReMesh&, const
    // ReDecimateParams&) the mesh passes by the first half and the struct by the second. The same
    // struct taken by value or by plain reference fails both halves and turns the whole fold
    // false. An empty pack gives true.
    static constexpr bool paramsByConstRef =
        (true && ... && (!std::is_base_of_v<ReAlgoParams, std::remove_cvref_t<A>> ||
                         std::is_same_v<A, const std::remove_cvref_t<A>&>));
};

// Takes the function's type, not the function, so that it serves both decltype(fn) and the types
// spelled out for overloads.
template <class F>
constexpr bool FollowsContract()
{
    using E = EntryPoint<F>;
    // Zero parameter structs are accepted here, because the functions checked by
    // RE_CHECK_NO_PARAMS share this test. RE_CHECK and RE_CHECK_OVERLOAD ask for exactly one by
    // adding TakesParams.
    return E::resultFollows && E::paramStructs <= 1 && E::looseProgress == 0 && E::paramsByConstRef;
}

// Entry points without a parameter struct: there is nothing to choose.
template <class F>
constexpr bool TakesParams()
{
    // Kept apart from FollowsContract so that a function listed with X that has lost its struct
    // fails with a message of its own.
    return EntryPoint<F>::paramStructs == 1;
}

}  // namespace

// Each entry point once; an overload set names each overload's type.
#define RE_CHECK(fn)                                                                              \
    static_assert(FollowsContract<decltype(fn)>(), #fn " does not follow the algorithm contract"); \
    static_assert(TakesParams<decltype(fn)>(), #fn " takes no parameter struct");
// An overloaded name has no single decltype, so the function type is written out in the list and
// fn serves just the message. What is checked is the type as written there, which therefore has to
// be kept equal to the declaration in the header. Commas between the parameters do not split the
// macro argument, since they stand inside the parentheses of the function type.
#define RE_CHECK_OVERLOAD(fn, type) \
    static_assert(FollowsContract<type>() && TakesParams<type>(), #fn " does not follow the algorithm contract");
// Leaves out TakesParams and nothing else: the result type, the ban on loose progress arguments
// and the const reference rule still hold.
#define RE_CHECK_NO_PARAMS(fn) \
    static_assert(FollowsContract<decltype(fn)>(), #fn " does not follow the algorithm contract");

// The list is written once and expanded twice, first into the compile-time checks and then into
// the names in kChecked, so the two cannot drift apart. X, O and N are themselves macros passed in
// by the caller: X for a function with one parameter struct, O for one overload with its type, N
// for a function without a struct. A new entry point needs one line here and its header among the
// includes. The last line carries no backslash, so a line added below it must move that end along.
#define RE_ALGORITHMS(X, O, N)                                                                                   \
    X(SegmentFeatureRegions)                                                                                     \
    X(BuildPatchLayout)                                                                                          \
    X(FitPatchSurfaces)                                                                                          \
    X(DetectPrimitives)                                                                                          \
    X(FitExtrusionToMesh)                                                                                        \
    X(FitPrimitive)                                                                                              \
    X(FitRevolutionToMesh)                                                                                       \
    X(FitRuledSurfaceToMesh)                                                                                     \
    X(ConvertMeshToHalfEdge)                                                                                     \
    X(DecomposeMesh)                                                                                             \
    X(WeldMesh)                                                                                                  \
    X(EstimatePointNormals)                                                                                      \
    X(ClassifyRegionShape)                                                                                       \
    X(ScoreCloudNoise)                                                                                           \
    N(ApplyCloudNoise)                                                                                           \
    X(SampleCloud)                                                                                               \
    X(MeshToCloud)                                                                                               \
    X(FitFairCurve)                                                                                              \
    X(SectionMeshByParallelPlanes)                                                                               \
    X(SectionCloudByParallelPlanes)                                                                              \
    N(FindMeshBorderCurves)                                                                                      \
    X(TriangulateDelaunay2D)                                                                                     \
    X(BuildMeshClusterCopy)                                                                                      \
    O(DecimateMesh, ReDecimateResult(ReMesh&, const ReDecimateParams&))                                         \
    O(DecimateMesh, ReDecimateResult(const ReMesh&, ReMesh&, const ReDecimateParams&))                          \
    O(ComputeMeshDeviation, ReMeshDeviationResult(const ReMesh&, const ReMesh&, const ReMeshDeviationParams&))  \
    O(ComputeMeshDeviation, ReMeshDeviationResult(const ReTriangleTree&, const ReDeviationNormals&, const ReMesh&, \
                                                  const ReMeshDeviationParams&))                                 \
    X(BuildDeviationReference)                                                                                   \
    X(ComputePointDeviation)                                                                                     \
    X(BuildMeshDisplayCopy)                                                                                      \
    X(FillMeshHoles)                                                                                             \
    X(RepairNonManifold)                                                                                         \
    X(DetectMeshOverlap)                                                                                         \
    X(MergeMeshes)                                                                                               \
    X(ReconstructMesh)                                                                                           \
    O(SmoothMesh, ReSmoothResult(ReMesh&, const ReSmoothParams&))                                               \
    O(SmoothMesh, ReSmoothResult(ReMesh&, const ReSmoothParams&, ReSmoothAdjacency&))                           \
    X(RemoveMeshSpikes)                                                                                          \
    X(SplitMeshByPlane)                                                                                          \
    X(FindNearestOnPolylines)                                                                                    \
    X(SectionMeshByPlane)                                                                                        \
    X(SliceCloudByPlane)                                                                                         \
    X(ProjectPointsOntoSurface)                                                                                  \
    X(FitSurfaceToMesh)                                                                                          \
    X(ReBuildCandidateFaces)                                                                                     \
    X(FitSurfaceToPoints)                                                                                        \
    X(ReExtractQuadric)                                                                                          \
    X(ReExtractTorus)                                                                                            \
    X(BoundSurfaceToPoints)                                                                                      \
    X(BuildParameterMapDisplay)                                                                                  \
    X(BuildVertexParameterMap)                                                                                   \
    X(ComputeSurfaceDeviation)                                                                                   \
    X(ExtractRegionSurfaces)                                                                                     \
    X(ExtractSurfaceOfKind)                                                                                      \
    X(SurfaceMeshAutomatically)

// Expands to static_assert declarations at namespace scope, so a broken signature is a compile
// error and the test program is not built. There is no semicolon here because each check macro
// ends with its own.
RE_ALGORITHMS(RE_CHECK, RE_CHECK_OVERLOAD, RE_CHECK_NO_PARAMS)

namespace {

// Turns the name into a string followed by a comma. The comma after the last name is allowed in a
// braced initializer list.
#define RE_NAME(fn) #fn,
// Drops the type, since the header scan knows functions by name alone and cannot tell overloads
// apart.
#define RE_NAME_OVERLOAD(fn, type) #fn,
// DecimateMesh, ComputeMeshDeviation and SmoothMesh are each listed twice, once per overload, and
// collapse to one name in the set. Its size is therefore the number of distinct names, which is
// what the scan's result is compared with. N entries use RE_NAME too, because they must be
// declared in the headers just like the others.
const std::set<std::string> kChecked = {RE_ALGORITHMS(RE_NAME, RE_NAME_OVERLOAD, RE_NAME)};

// Helpers that take a parameter struct but are no algorithm: a number
// worked out at once, with nothing to report, stop or refuse.
const std::set<std::string> kHelpers = {"ReCurveSampleCount"};

// Free functions declared in the kernel's headers that return a result
// struct or take a parameter struct: "Name" per declaration.
std::set<std::string> DeclaredEntryPoints(std::string& where)
{
    // A declaration starts at the line's beginning: "Type Name(" ... ";".
    static const std::regex start(R"(^([A-Za-z_]\w*) ([A-Za-z_]\w*)\()");
    // Matches a parameter struct taken by reference, with or without a space before the ampersand.
    // It is applied to the joined declaration, so the struct may stand on a later line than the
    // function's name.
    static const std::regex params(R"(\w+Params\s*&)");
    std::set<std::string> names;
    // OMBRIX_SOURCE_DIR has to be defined by the build as a string with the source root, because
    // the test reads the headers from the source tree at run time. If the directory cannot be
    // opened, the iterator throws and the test fails rather than scanning nothing.
    const std::filesystem::path root = std::filesystem::path(OMBRIX_SOURCE_DIR) / "kernel/include/kernel";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // The iterator also yields directories and other files. The comparison is exact, so a
        // header with another extension is not read.
        if (entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            // The caret ties the match to column one and the pattern wants a single identifier,
            // one space and the name before the parenthesis. Indented lines such as class members
            // are passed over, and so are lines that open with a further keyword before the type.
            if (!std::regex_search(line, m, start)) continue;
            // Copied into strings at once, because the match holds iterators into line and the
            // next getline overwrites it.
            const std::string type = m[1], name = m[2];
            std::string declaration = line;
            // Gathers a declaration that is wrapped over several lines, up to its semicolon or
            // opening brace. With ComputeMeshDeviation, for example, the parameter struct may come
            // on the second line and would be missed otherwise. The lines taken here are not seen
            // again by the outer loop, and the end of the file stops the gathering as well.
            while (declaration.find_first_of(";{") == std::string::npos && std::getline(in, line))
                declaration += line;
            // Judged by the spelling of the return type, so a new result struct must keep one of
            // these endings to be recognised by it. With another return type the function still
            // counts if it takes a parameter struct by reference, which is how a helper comes to
            // need an entry in kHelpers.
            const bool isResult = type.ends_with("Result") || type.ends_with("Scores");
            if (isResult || std::regex_search(declaration, params)) {
                // Overloads share one name in the set, while where gets a line for each
                // declaration found.
                names.insert(name);
                where += name + " in " + entry.path().filename().string() + "\n";
            }
        }
    }
    return names;
}

}  // namespace

// Compares the list with the headers in both directions, so an added function cannot stay
// unchecked and a removed or renamed one cannot linger in the list.
TEST(AlgorithmContract, EveryEntryPointInTheHeadersIsChecked)
{
    std::string where;
    const std::set<std::string> declared = DeclaredEntryPoints(where);
    // Stops early when the scan has gone wrong. With an empty set the first loop would pass
    // without checking anything and the second would report each listed name, hiding the real
    // cause; the text in where shows what was found.
    ASSERT_GE(declared.size(), kChecked.size()) << "the header scan found too little:\n" << where;
    for (const std::string& name : declared)
        EXPECT_TRUE(kChecked.count(name) || kHelpers.count(name))
            << name << " is an entry point the contract check does not list";
    // kHelpers is not checked in this direction, so a helper that disappears from the headers does
    // not fail the test.
    for (const std::string& name : kChecked)
        EXPECT_TRUE(declared.count(name)) << name << " is listed but not declared in the kernel's headers";
}
