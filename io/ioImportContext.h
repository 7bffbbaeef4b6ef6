// ioImportContext: what a format reader works on while it imports one file:
// the part's model container, the import unit, the entities it created, the
// progress the import entry shows and the message it leaves for the user.
//
// The readers run on the import worker; m_nProgress and m_bProgressByFilePos
// are read by the polling user-interface thread, hence atomics.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "kernel/ReTypes.h"

class CTalvexModel;
class ReEntity;

struct ioImportContext {
    // Progress kept in the context itself, or in the file reader object the
    // import entry polls.
    ioImportContext() : m_bProgressByFilePos(m_ownByFilePos), m_nProgress(m_ownProgress) {}
    ioImportContext(std::atomic<int>& byFilePos, std::atomic<int>& progress)
        : m_bProgressByFilePos(byFilePos), m_nProgress(progress)
    {
    }
    ioImportContext(const ioImportContext&) = delete;
    ioImportContext& operator=(const ioImportContext&) = delete;

private:
    std::atomic<int> m_ownByFilePos{1};
    std::atomic<int> m_ownProgress{0};

public:
    CTalvexModel* m_pModel = nullptr;
    double m_dUnitFactor = 1.0;               // import unit to metres
    std::vector<ReEntity*> m_vecEntities;     // created by this import, in order
    std::atomic<int>& m_bProgressByFilePos;   // 1: progress follows the file position
    std::atomic<int>& m_nProgress;            // 0..100 when reported by the reader
    int m_bBinaryFile = 0;
    int m_bHasMessage = 0;
    std::wstring m_strMessage;
    std::wstring m_strTexturePath;            // folder of texture files ends at the last separator
    int m_nFileUnit = -1;                     // length unit a file fixed for the part, -1 when none

    // Hands a new entity to the part's model (its outward normals, box and
    // tree entry) and lists it as imported.  Without a model, or when it is
    // a mesh without triangles, it is deleted; false when it was deleted.
    bool AdoptEntity(ReEntity* entity);

    // Appends a line to the message left for the user.
    void AddMessage(const std::wstring& text)
    {
        if (!m_strMessage.empty()) m_strMessage += L"\n";
        m_strMessage += text;
        m_bHasMessage = 1;
    }
};

// The one rule every reader keeps for a point or vertex: each coordinate is a
// number below kReFarCoordinate in magnitude, both as the file gives it and
// in model units (times the unit factor).  A point that fails is dropped and
// counted in ioSkipReport::nonFiniteVertices (or told the same way).
inline bool ioUsablePoint(double x, double y, double z, double unitFactor = 1.0)
{
    return ReUsableCoordinate(x) && ReUsableCoordinate(y) && ReUsableCoordinate(z) &&
           ReUsableCoordinate(x * unitFactor) && ReUsableCoordinate(y * unitFactor) &&
           ReUsableCoordinate(z * unitFactor);
}
inline bool ioUsablePoint(const float* p, double unitFactor = 1.0)
{
    return ioUsablePoint(double(p[0]), double(p[1]), double(p[2]), unitFactor);
}
inline bool ioUsablePoint(const double* p, double unitFactor = 1.0)
{
    return ioUsablePoint(p[0], p[1], p[2], unitFactor);
}

// What the user is told of triangles a weld left out for such a corner.
inline std::wstring ioFarTrianglesText(long long triangles)
{
    return std::to_wstring(triangles) +
           L" triangles with an infinite, undefined or far out of range coordinate were skipped.";
}

// What a reader skipped, to be reported rather than dropped silently.
struct ioSkipReport {
    long long badIndexFaces = 0;     // a corner number outside the vertices
    long long shortFaces = 0;        // fewer than three corners / unreadable record
    long long nonFiniteVertices = 0; // NaN, infinite or beyond kReFarCoordinate
    long long nonFiniteFaces = 0;    // triangles dropped for such a corner
    long long junkLines = 0;         // lines that hold no readable record
    long long badGroupEntries = 0;   // group entries naming a face the file does not hold
    long long firstProblemLine = 0;  // 1-based line (text) or byte offset (binary), 0 when none

    bool Any() const { return badIndexFaces || shortFaces || nonFiniteVertices || nonFiniteFaces || junkLines || badGroupEntries; }
    void Note(long long where)
    {
        if (firstProblemLine == 0) firstProblemLine = where;
    }
    // One line per kind of skip; empty when nothing was skipped.
    std::wstring Describe(const wchar_t* fileKind) const;
};
