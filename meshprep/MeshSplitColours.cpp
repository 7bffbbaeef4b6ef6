/*
 * Gives the pieces of a split mesh colours that differ from those of the regions they touch.
 * ColourSplitRegions labels faces with their region, grows the labels over unclaimed faces,
 * collects which regions meet across an edge and then recolours clashing pieces in order. The mesh
 * is only read.
 */
#include "meshprep/MeshSplitColours.h"

#include "kernel/ReMesh.h"

const ReColor s_PieceColors[17] = {
    {255, 128, 128}, {255, 255, 128}, {128, 255, 255}, {0, 128, 255},   {255, 128, 255}, {64, 0, 64},
    {128, 128, 192}, {255, 0, 255},   {128, 64, 64},   {255, 128, 64},  {0, 64, 128},    {128, 128, 255},
    {128, 0, 255},   {128, 128, 0},   {192, 192, 192}, {64, 128, 128},  {255, 0, 0},
};

int PieceColourIndex(const ReColor& colour)
{
    for (int i = 0; i < 16; ++i) {
        const ReColor& c = s_PieceColors[i];
        if (c.GetRed() == colour.GetRed() && c.GetGreen() == colour.GetGreen() && c.GetBlue() == colour.GetBlue())
            return i;
    }
    return -1;
}

int SmallestFreeColourIndex(const std::set<int>& neighbours, const std::vector<int>& colours)
{
    bool used[16] = {};
    for (int r : neighbours) {
        // Region numbers index `colours` unchecked, so they must be valid. Neighbours coloured 0,
        // 1 and 3 give 2.
        const int c = colours[static_cast<std::size_t>(r)];
        if (c >= 0 && c < 16) used[c] = true;
    }
    for (int i = 0; i < 16; ++i)
        if (!used[i]) return i;
    return -1;
}

namespace {

// The face across edge k of face f, -1 when none.
int Across(const ReMesh& mesh, int f, int k)
{
    const int e = mesh.GetFaceAt(f).m_nEdgeID[k];
    if (e < 0 || e >= mesh.GetNumOfEdges()) return -1;
    const int g = mesh.GetEdgeAt(e).GetAnotherFace(f);
    return g >= 0 && g < mesh.GetNumOfFaces() && !mesh.GetFaceAt(g).IsDeleted() ? g : -1;
}

}  // namespace

std::vector<int> ColourSplitRegions(const ReMesh& mesh, const std::vector<std::vector<int>>& regions, int nPieces,
                                    std::vector<int> colours)
{
    const int nf = mesh.GetNumOfFaces();
    std::vector<int> regionOf(static_cast<std::size_t>(nf), -1);
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (int f : regions[r])
            if (f >= 0 && f < nf) regionOf[f] = static_cast<int>(r);

    // Growth in turns: each pass, every region still growing takes the
    // unclaimed faces next to its last ring.
    std::vector<std::vector<int>> frontier(regions);
    std::vector<int> ring;
    for (bool growing = true; growing;) {
        growing = false;
        for (std::size_t r = 0; r < frontier.size(); ++r) {
            if (frontier[r].empty()) continue;
            ring.clear();
            for (int f : frontier[r]) {
                if (f < 0 || f >= nf) continue;
                for (int k = 0; k < 3; ++k) {
                    const int g = Across(mesh, f, k);
                    if (g >= 0 && regionOf[g] < 0) {
                        // Labelled at once, so a later region in the same pass cannot claim the
                        // face too: a single free face between two regions goes to the lower
                        // index.
                        regionOf[g] = static_cast<int>(r);
                        ring.push_back(g);
                    }
                }
            }
            // The old frontier becomes scratch space. A region that gained no face now has an
            // empty frontier and drops out of the growth.
            frontier[r].swap(ring);
            growing = growing || !frontier[r].empty();
        }
    }

    std::vector<std::set<int>> touching(regions.size());
    for (int f = 0; f < nf; ++f) {
        const int rf = regionOf[f];
        if (rf < 0) continue;
        for (int k = 0; k < 3; ++k) {
            const int g = Across(mesh, f, k);
            if (g >= 0 && regionOf[g] >= 0 && regionOf[g] != rf) touching[rf].insert(regionOf[g]);
        }
    }
    // Sub-meshes follow the pieces in `regions`, so this loop leaves their colours alone.
    for (int p = 0; p < nPieces && p < static_cast<int>(regions.size()); ++p)
        for (int r : touching[p])
            if (colours[r] == colours[p]) {
                // A piece of colour 0 touching regions of colours 0 and 1 gets 2. That differs
                // from every neighbour, so one change is enough and the search stops.
                const int free = SmallestFreeColourIndex(touching[p], colours);
                if (free >= 0) colours[p] = free;
                break;
            }
    return colours;
}
