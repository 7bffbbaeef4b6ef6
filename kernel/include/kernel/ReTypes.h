// Basic types of the geometry kernel: object type codes, flag bits, units and
// the progress callback that long operations report through.
#pragma once

#include <cstdint>
#include <string>

#include <platform/wintypes.h>

// Type codes answered by GetObjectType and tested by IsKindOf.  Family codes
// (OT_BCURVE, OT_POINT) cover every kind whose bits they contain.
enum ObjectType : std::uint32_t {
    OT_UNKNOWN = 0,
    OT_MESH = 16,
    OT_SUBMESH = 32,
    OT_POINTCLOUD = 64,
    OT_COLORPOINTCLOUD = 65,
    OT_AUXPLANE = 128,
    OT_HEMESH = 256,
    OT_HESUBMESH = 512,
    OT_BSURFACE = 4096,
    OT_QUADRICCONE = 8193,
    OT_QUADRICCYLINDER = 8194,
    OT_QUADRICPLANE = 8195,
    OT_QUADRICSPHERE = 8196,
    OT_TORUSSURFACE = 8197,
    OT_EXTRUDESURFACE = 8198,
    OT_COMPOUNDEXTRUDESURFACE = 8199,
    OT_REVOLVESURFACE = 8200,
    OT_COMPOUNDREVOLVESURFACE = 8201,
    OT_RULEDSURFACE = 8202,
    OT_BSURFACE2 = 8203,  // B-spline surface kept apart from the fitted ones
    OT_CIRCLEARC = 0x10000,
    OT_ELLIPSEARC = 0x20000,
    OT_LINESEG = 0x40000,
    OT_LINE = 0x70000,
    OT_SCANLINE = 0x80000,
    OT_BCURVE = 0xF0000,
    OT_AUXAXIS = 0x200000,
    OT_POINT3F = 0x1000000,          // RePoint<float>
    OT_POINTCLOUDPOINT = 0x3000000,  // RePointCloudPoint (a float point)
    OT_SCANLINEPOINT = 0xC000000,    // ReScanLinePoint (a double point)
    OT_POINT = 0xF000000,            // RePoint<double>
    OT_BCURVE2 = 0x10000002,
    OT_OBJECT = 0x10000003,
    OT_ENTITY = 0x40000001,
    OT_TWOPOINTLINE = 0x40000002,
    OT_MODEL = 0x40000003,
};

// Pick filter pseudo-types: never answered by an object, only combined into
// the filters that picking tests against.
constexpr std::uint32_t OT_PICK_MESHFACE = 0x10000000;
constexpr std::uint32_t OT_PICK_MESHELEMENT = 0x2000000;
constexpr std::uint32_t OT_PICK_ANYMESH = 0x40000000;
constexpr std::uint32_t OT_PICK_HESUBMESH = 0x50000200;

// Bits of the object flag word.
constexpr DWORD RE_FLAG_SHOWN = 0x1;
constexpr DWORD RE_FLAG_SELECTED = 0x2;
constexpr DWORD RE_FLAG_DELETED = 0x4;
constexpr DWORD RE_FLAG_SELECTED_HIDDEN = 0x8;  // also: highlighted from a page list
constexpr DWORD RE_FLAG_TEMPORARY = 0x10;
constexpr DWORD RE_FLAG_PICKED = 0x40;
constexpr DWORD RE_FLAG_CLASS_SPECIFIC = 0x80;
constexpr DWORD RE_FLAG_CHECKED = 0x100;
constexpr DWORD RE_FLAG_SUPPRESSED = 0x200;
constexpr DWORD RE_FLAG_HIGHLIGHTED = 0x400;
constexpr DWORD RE_FLAG_TEXTURED = 0x1000;
constexpr DWORD RE_FLAG_ELEMENT_SELECTION = 0x10000;
constexpr DWORD RE_FLAG_MERGED_IMPORT = 0x100000;
// On points.
constexpr DWORD RE_FLAG_PROCESSED = 0x10000;
constexpr DWORD RE_FLAG_COLORED = 0x20000;

// Length units of host documents.
enum UnitType_e : int {
    UT_MILLIMETRE = 0,
    UT_CENTIMETRE = 1,
    UT_METRE = 2,
    UT_INCH = 3,
    UT_FOOT = 4,
};

// Coordinates (model units) beyond this magnitude belong to no part: the
// readers drop such vertices, like NaN and infinite ones, and say so.  Far
// enough for anything real, near enough that squares and cross products of
// coordinates stay finite in float.
constexpr double kReFarCoordinate = 1e18;
// False for NaN, infinities and anything beyond kReFarCoordinate.
inline bool ReUsableCoordinate(double x) { return x > -kReFarCoordinate && x < kReFarCoordinate; }

// Progress of a long operation: percent done and a message; returning 0 asks
// the operation to stop.
using ReProgressCallback = int (*)(int percent, const std::wstring& message);

// Calls the callback when there is one; true when the operation may go on.
inline bool ReReportProgress(ReProgressCallback cb, int percent, const std::wstring& message = {})
{
    return cb == nullptr || cb(percent, message) != 0;
}
