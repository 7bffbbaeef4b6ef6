// Feature lines of a segmented half-edge mesh and their editing.
//
// The feature lines are the borders between two regions of the region
// manager: chains of mesh edges between corners (vertices where three or
// more regions, or the open boundary, meet), or closed loops.  Every edit
// changes the regions' face labels and the lines follow from them, so an
// edit and its undo give back the same labels exactly, and the patch
// generation that reads them gives back the same network.
//
// Paths of new lines run along mesh edges through vertices inside one
// region (not on a line); their ends are feature vertices (on a line or on
// the open boundary).
#pragma once

#include <array>
#include <vector>

#include "kernel/ReGeometry.h"
#include "kernel/RePoint.h"

class ReHEMesh;
class ReHEVertex;
class ReHESubRegionManager;
class ReScanLine;

// A point of a path on the mesh: at a mesh vertex.
struct ReHESampleNode {
    int m_nVertex = -1;
    RePoint<double> m_Point;
    bool operator==(const ReHESampleNode& o) const { return m_nVertex == o.m_nVertex; }
};

using ReHENodeList = std::vector<ReHESampleNode>;

class ReHEFeatureLine {
public:
    ReHENodeList m_Nodes;
    // The nodes as a drawable polyline; whoever asked for the line owns it.
    ReScanLine* m_pScanLine = nullptr;
    // 1 when most of the line's edges are sharp (above the regions' feature
    // angle), 0 for a line through a smooth surface.
    int m_nKind = 0;
    bool m_bClosed = false;
    int m_nRegionLeft = -1;
    int m_nRegionRight = -1;
};

class ReHEFeatureLineEdit {
public:
    void SetHEMesh(ReHEMesh* mesh);
    void SetSubRegionManager(ReHESubRegionManager* regions);

    // The current lines, each with a new scan line owned by the caller;
    // answers their number.
    int GetFeatureLines(std::vector<ReHEFeatureLine>& lines);
    // On a feature line or the open boundary.
    bool IsFeatureVertex(const ReHEVertex* v);
    // Inside a feature line (not a corner, not on the open boundary): a
    // vertex that can be moved.
    bool IsPolyVertex(const ReHEVertex* v);
    // The vertices of the line through v and its half-edges (one list);
    // 0 when v is on no line.
    int GetFeatureLineByVertex(const ReHEVertex* v, std::vector<ReHEVertex*>& vertices,
                               std::vector<std::vector<int>>& halfEdges);

    // A path from v0 to v1 inside one region that keeps close to the plane
    // (a cut through both vertices); points receives the nodes' positions.
    // flag is not used.  0 when the vertices are not feature vertices of one
    // region or no path exists.
    int GetIntersectEdges(const ReHEVertex* v0, const ReHEVertex* v1, RePlane plane,
                          std::vector<RePoint<double>>& points, ReHENodeList& nodes, int flag);
    // The shortest path along edges from v0 to v1 inside one region.
    int GetIntersectEdges(const ReHEVertex* v0, const ReHEVertex* v1, ReHENodeList& nodes);

    // Splits the region the path runs through into two along it; with flag
    // set, undo receives the new line (MergeRegion(undo) takes it back).
    // 0, nothing changed, when the path is not a valid new line or does not
    // divide its region.
    int SplitRegion(ReHENodeList nodes, ReHENodeList& undo, int flag);
    // Merges the two regions on both sides of each line; undo receives every
    // line that disappeared (SplitRegionForUndo(undo, ...) takes it back).
    // 0 when no line separated two regions.
    int MergeRegion(const std::vector<ReHENodeList>& lines, std::vector<ReHENodeList>& undo);
    int MergeRegion(const ReHENodeList& line);
    // Cuts the regions along all the lines at once (the undo of a merge);
    // with flag set, out receives the lines.  in and out may be the same.
    int SplitRegionForUndo(const std::vector<ReHENodeList>& in, std::vector<ReHENodeList>& out, int flag);
    // Moves the line through poly vertex v so that it runs through target
    // (the same ends, the two regions exchanging the faces between the old
    // and the new course).  0 when v is not a poly vertex or no such course
    // exists inside the two regions.
    int MoveFeatureLineByVertex(const ReHEVertex* v, const ReHEVertex* target);
    // Takes back the last move; 0 when there is none.
    int UndoMoveFeatureLine();
    // Straightens each line within three rings of its course (the same
    // ends); the lines' nodes and scan lines are updated in place and nodes
    // receives the new node lists.  0 when a line is not a current feature
    // line or cannot be relaxed (the others are still relaxed).
    int RelaxFeatureLine(std::vector<ReHEFeatureLine>& lines, std::vector<ReHENodeList>& nodes);

private:
    struct Line {
        std::vector<int> vertices;
        int left = -1, right = -1;
        bool closed = false;
    };
    bool Ready() const;
    void Refresh();
    int IndexOf(const ReHEVertex* v) const;
    ReHENodeList NodesOf(const std::vector<int>& vertices) const;
    // Feature vertex of region r.
    bool Touches(int v, int r) const;
    std::vector<int> PathInRegion(int a, int b, int region, const RePlane* plane, double& cost);
    std::vector<int> BestPath(int a, int b, const RePlane* plane);
    // New course of line l through target, or relaxed when target < 0 (a
    // loop relaxed between its vertex `pin` and the one opposite).
    int Reroute(int l, int target, int rings, int pin);
    // Relabels the faces of the listed regions by the pieces the cut edges
    // leave; false when a region is not divided.
    bool CutRegions(const std::vector<std::vector<int>>& paths, bool requireSplit);

    ReHEMesh* m_pMesh = nullptr;
    ReHESubRegionManager* m_pRegions = nullptr;
    bool m_bDirty = true;
    std::vector<Line> m_Lines;
    std::vector<int> m_LineOf;    // per vertex: its line, -1 none, -2 a corner or open boundary vertex
    std::vector<char> m_OnLine;   // per vertex: on a line or the open boundary
    std::vector<int> m_MoveUndo;  // labels before the last move
    bool m_bMoveUndo = false;
};

// Paths that follow a stroke drawn on the screen.
class ReHEProject {
public:
    // A path along mesh edges from v0 that follows the stroke (screen
    // points) as the view shows the mesh: xform maps a model point (x, y, z,
    // 1) to screen coordinates, row by row (screen x = row 0 . p / row 3 . p,
    // y = row 1 . p / row 3 . p).  Ends at v1, or, when v1 is null, at the
    // vertex nearest the stroke's last point (v1 receives it).  0 when no
    // path keeps within 24 pixels of the stroke.
    static int GetIntersectEdgesForMove(ReHEMesh* mesh, const ReHEVertex* v0, const ReHEVertex*& v1,
                                        const std::vector<std::array<double, 2>>& stroke, const double xform[16],
                                        std::vector<RePoint<double>>& points, ReHENodeList& nodes);
};
