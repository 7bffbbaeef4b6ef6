#include "io/ioScanProject.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <stdexcept>
#include <vector>

#include <lumaview/DrumlinServers.h>

#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "io/ioBoundaryZip.h"
#include "io/ioScanSetXml.h"
#include "io/utDibImage.h"
#include "kernel/ReMesh.h"

namespace {

// A failed server call or a broken tree: ends the whole import.
struct ScanProjectError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Check(HRESULT hr, const char* call)
{
    if (FAILED(hr)) throw ScanProjectError(call);
}

// Deepest group nesting taken; deeper trees are refused as broken.
constexpr int kMaxGroupDepth = 256;

std::unique_ptr<ScanGroupNode> ImportScanGroup(IDrumlinScanGroup* group, ScanGroupNode* parent,
                                               const std::wstring& folder, double f, bool root,
                                               std::vector<IUnknown*>& path)
{
    // The same group object met again on the way down is a loop.
    CComPtr<IUnknown> identity;
    Check(group->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), "group identity");
    if (std::find(path.begin(), path.end(), identity.p) != path.end() || int(path.size()) >= kMaxGroupDepth)
        throw ScanProjectError("the group tree leads back into itself");
    path.push_back(identity.p);

    auto node = std::make_unique<ScanGroupNode>();
    if (!root) {
        if (ReMesh* mesh = BuildScanGroupMesh(group, folder, f)) node->m_Entities.push_back(mesh);
    }
    LONG items = 0;
    Check(group->ItemCount(&items), "ItemCount");
    for (LONG i = 0; i < items; ++i) {
        CComPtr<IDrumlinScanGroup> item;
        Check(group->Item(i, &item), "Item");
        if (!item) throw ScanProjectError("a group item is missing");
        LONG included = 0, scans = 0, flag = 0;
        Check(item->IsIncluded(&included), "IsIncluded");
        Check(item->ScanCount(&scans), "ScanCount");
        if (scans > 1) Check(item->GroupFlag(&flag), "GroupFlag");
        if (included != 0 && scans >= 1 && (scans == 1 || flag != 0)) {
            std::unique_ptr<ScanGroupNode> child = ImportScanGroup(item, node.get(), folder, f, false, path);
            node->m_Children.push_back(child.release());
        }
    }
    path.pop_back();
    (void)parent;
    return node;
}

// An array of records written whole by the server: sized without setting
// its values, and kept from scan to scan so that its pages are taken once.
template <class T>
class ScanArray {
public:
    T* Resize(size_t n)
    {
        if (n > m_nCapacity) {
            m_pData.reset();
            m_pData = std::make_unique_for_overwrite<T[]>(n);
            m_nCapacity = n;
        }
        m_nSize = n;
        return m_pData.get();
    }
    size_t size() const { return m_nSize; }
    const T& operator[](size_t i) const { return m_pData[i]; }

private:
    std::unique_ptr<T[]> m_pData;
    size_t m_nSize = 0, m_nCapacity = 0;
};

struct ScanRead {
    ScanArray<DrumlinScanVertex> vertices;
    ScanArray<LONG> triangles;
    float matrix[16];
    std::wstring texture;
};

// Reads one scan; false when it is to be skipped.
bool ReadScan(IDrumlinScan* scan, ScanRead& r)
{
    LONG included = 0;
    Check(scan->IsIncluded(&included), "IsIncluded");
    if (included == 0) return false;
    const HRESULT prepared = scan->Prepare();
    Check(prepared, "Prepare");
    if (prepared != S_OK) return false;
    BSTR name = nullptr;
    Check(scan->TextureFileName(&name), "TextureFileName");
    r.texture = name ? std::wstring(name) : std::wstring();
    SysFreeString(name);
    Check(scan->Alignment(r.matrix), "Alignment");
    LONG nv = 0, nt = 0;
    Check(scan->VertexCount(&nv), "VertexCount");
    if (nv <= 0) return false;
    if (scan->ReadVertices(nv, r.vertices.Resize(size_t(nv))) != S_OK) return false;
    Check(scan->TriangleCount(&nt), "TriangleCount");
    if (nt <= 0) return false;
    return scan->ReadTriangles(nt, r.triangles.Resize(size_t(nt) * 3)) == S_OK;
}

// Union-find over mesh vertices: corresponding vertices end in one class
// whose smallest vertex is kept.
int Find(std::vector<int>& up, int v)
{
    while (up[size_t(v)] != v) {
        up[size_t(v)] = up[size_t(up[size_t(v)])];
        v = up[size_t(v)];
    }
    return v;
}

void CompactListed(ReMesh& mesh, std::vector<int>& triangles, std::vector<int>& edges, std::vector<int>& vertices)
{
    auto descending = [](std::vector<int>& ids) {
        std::sort(ids.begin(), ids.end(), std::greater<int>());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    };
    descending(triangles), descending(edges), descending(vertices);
    for (int id : triangles) CompactDeletedTriangle(mesh, id);
    for (int id : edges) CompactDeletedEdge(mesh, id);
    for (int id : vertices) CompactDeletedVertex(mesh, id);
    triangles.clear(), edges.clear(), vertices.clear();
}

double MeanEdgeLength(const ReMesh& mesh)
{
    double sum = 0.0;
    int n = 0;
    for (int e = 0; e < mesh.GetNumOfEdges(); ++e) {
        const ReEdge& edge = mesh.GetEdgeAt(e);
        if (edge.IsDeleted()) continue;
        int a = 0, b = 0;
        edge.GetTwoVerticesID(a, b);
        sum += mesh.GetVertexAt(a).DistanceToPoint(mesh.GetVertexAt(b));
        ++n;
    }
    return n ? sum / n : 0.0;
}

} // namespace

ReMesh* BuildScanGroupMesh(IDrumlinScanGroup* group, const std::wstring& folder, double f)
{
    Check(group->Prepare(), "Prepare");
    LONG scans = 0;
    Check(group->ScanCount(&scans), "ScanCount");
    if (scans <= 0) return nullptr;
    auto mesh = std::make_unique<ReMesh>();
    std::vector<int> vertexBase(size_t(scans), -1), vertexCount(size_t(scans), 0);
    int VB = 0, FB = 0;
    ScanRead r;
    for (LONG s = 0; s < scans; ++s) {
        CComPtr<IDrumlinScan> scan;
        Check(group->Scan(s, &scan), "Scan");
        if (!scan || !ReadScan(scan, r)) continue;
        const int nv = int(r.vertices.size());
        // Triangles naming a vertex the scan does not hold are left out.
        const LONG* tri = &r.triangles[0];
        const size_t records = r.triangles.size() / 3;
        auto valid = [&](size_t t) {
            const LONG a = tri[3 * t], b = tri[3 * t + 1], c = tri[3 * t + 2];
            return a >= 0 && b >= 0 && c >= 0 && a < nv && b < nv && c < nv;
        };
        size_t kept = 0;
        for (size_t t = 0; t < records; ++t) kept += valid(t) ? 1 : 0;
        if (kept == 0) continue;
        const int nt = int(kept);

        utDibImage_c image;
        std::wstring imagePath;
        const bool textured = ioJoinScanFileName(folder, r.texture, imagePath) && image.Load(imagePath.c_str());
        const int W = textured ? image.GetWidth() : 0, H = textured ? image.GetHeight() : 0;
        mesh->SetVertexArraySize(VB + nv);
        mesh->SetFaceArraySize(FB + nt);

        // Scan origin and view direction.
        RePoint<float> origin(0, 0, 0);
        TransformPointByMatrix(origin, r.matrix);
        ScalePointBy(origin, f);
        ReVector<float> view(0, 0, 1);
        RotateVectorByMatrix(view, r.matrix);
        const double vl = std::sqrt(double(view[0]) * view[0] + double(view[1]) * view[1] + double(view[2]) * view[2]);
        if (vl > 0) view = ReVector<float>(float(view[0] / vl), float(view[1] / vl), float(view[2] / vl));

        short textureIndex = -1;
        if (textured) {
            MeshTextureRecord rec;
            rec.m_strImagePath = imagePath;
            rec.m_bImagePresent = 1;
            auto* pixels = new unsigned char[size_t(W) * size_t(H) * 3];
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const int px = image.GetPixel(x, H - 1 - y);
                    unsigned char* d = pixels + 3 * (size_t(y) * size_t(W) + size_t(x));
                    d[0] = BYTE(px & 0xFF), d[1] = BYTE((px >> 8) & 0xFF), d[2] = BYTE((px >> 16) & 0xFF);
                }
            rec.SetPixels(pixels, W, H);
            rec.m_Origin = origin;
            for (int i = 0; i < 3; ++i) rec.m_ViewDir[i] = view[i];
            // Planar mapping from the scan's own x and y at the extreme u and v.
            int ext[4] = {0, 0, 0, 0};  // smallest u, largest u, smallest v, largest v
            for (int k = 1; k < nv; ++k) {
                const DrumlinScanVertex& v = r.vertices[size_t(k)];
                if (v.u < r.vertices[size_t(ext[0])].u) ext[0] = k;
                if (v.u > r.vertices[size_t(ext[1])].u) ext[1] = k;
                if (v.v < r.vertices[size_t(ext[2])].v) ext[2] = k;
                if (v.v > r.vertices[size_t(ext[3])].v) ext[3] = k;
            }
            const DrumlinScanVertex &u0 = r.vertices[size_t(ext[0])], &u1 = r.vertices[size_t(ext[1])];
            const DrumlinScanVertex &v0 = r.vertices[size_t(ext[2])], &v1 = r.vertices[size_t(ext[3])];
            // Extremes at one x (or y) give no mapping rather than a division by zero.
            if (u1.x != u0.x) {
                rec.m_dScaleU = double(u1.u - u0.u) / double(u1.x - u0.x);
                if (rec.m_dScaleU != 0.0) rec.m_fOffsetU = float(u1.x - u1.u / rec.m_dScaleU);
            }
            if (v1.y != v0.y) {
                rec.m_dScaleV = double(v1.v - v0.v) / double(v1.y - v0.y);
                if (rec.m_dScaleV != 0.0) rec.m_fOffsetV = float(v1.y - v1.v / rec.m_dScaleV);
            }
            if (mesh->m_TextureRecords.size() < 0x7fff) {
                textureIndex = short(mesh->m_TextureRecords.size());
                mesh->m_TextureRecords.push_back(std::move(rec));
                mesh->SetFlag(RE_FLAG_TEXTURED, 1);
                mesh->m_nTextureShown = 1;
                mesh->m_bTextureReload = 1;
            }
        }
        // The scan's texture records come in one block rather than one
        // allocation a vertex.
        if (textureIndex >= 0) mesh->CreatePooledTexCoords(VB, nv);
        for (int k = 0; k < nv; ++k) {
            const DrumlinScanVertex& sv = r.vertices[size_t(k)];
            ReVertex& v = mesh->GetVertexAt(VB + k);
            RePoint<float> p(sv.x, sv.y, sv.z);
            TransformPointByMatrix(p, r.matrix);
            ScalePointBy(p, f);
            v.Set(p[0], p[1], p[2]);
            v.SetParentMesh(mesh.get());
            v.SetID(VB + k);
            v.SetDeleted(0);
            if (textureIndex < 0) v.FreeTexCoord();
            if (textureIndex >= 0) {
                const int px = image.GetPixel(int(sv.u * W + 0.5f), int((1.0f - sv.v) * H + 0.5f));
                v.SetColor(BYTE(px & 0xFF), BYTE((px >> 8) & 0xFF), BYTE((px >> 16) & 0xFF));
                v.SetColored(1);
                VertexTexCoord_s* tc = v.GetOrCreateTexCoord();
                tc->u = sv.u, tc->v = sv.v, tc->texture = textureIndex;
            }
        }
        bool flip = false;
        for (size_t record = 0, j = 0; record < records; ++record) {
            if (kept != records && !valid(record)) continue;
            ReTriangle& t = mesh->GetFaceAt(FB + int(j));
            t.SetParentMesh(mesh.get());
            t.SetThreeVerticesID(int(tri[3 * record]) + VB, int(tri[3 * record + 1]) + VB, int(tri[3 * record + 2]) + VB);
            t.m_nID = FB + int(j);
            t.SetDeleted(0);
            t.CalculateNormal();
            if (j == 0) {
                const ReVector<float>& n = t.GetNormal();
                flip = n[0] * view[0] + n[1] * view[1] + n[2] * view[2] < 0.0f;
            }
            if (flip) t.Flip();
            ++j;
        }
        vertexBase[size_t(s)] = VB;
        vertexCount[size_t(s)] = nv;
        VB += nv;
        FB += nt;
    }
    if (FB == 0) return nullptr;

    // Corresponding vertices become one: each class is merged into its
    // smallest vertex.  Records naming a scan that was not read, or a vertex
    // a scan does not hold, are ignored.
    LONG nc = 0;
    Check(group->CorrespondenceCount(&nc), "CorrespondenceCount");
    if (nc > 0) {
        std::vector<DrumlinCorrespondence> corrs(static_cast<size_t>(nc));
        Check(group->ReadCorrespondences(nc, corrs.data()), "ReadCorrespondences");
        std::vector<int> up(static_cast<size_t>(VB));
        std::iota(up.begin(), up.end(), 0);
        auto global = [&](int scan, int vertex) {
            if (scan < 0 || scan >= scans || vertexBase[size_t(scan)] < 0 || vertex < 0 || vertex >= vertexCount[size_t(scan)])
                return -1;
            return vertexBase[size_t(scan)] + vertex;
        };
        bool any = false;
        for (const DrumlinCorrespondence& c : corrs) {
            const int a = global(c.scanA, c.vertexA), b = global(c.scanB, c.vertexB);
            if (a < 0 || b < 0) continue;
            const int ra = Find(up, a), rb = Find(up, b);
            if (ra != rb) up[size_t(std::max(ra, rb))] = std::min(ra, rb), any = true;
        }
        if (any) {
            // Texture coordinates move to the kept vertex in vertex order;
            // then every face takes its corners' kept vertices at once, and
            // a face left with a corner twice goes.
            std::vector<std::vector<int>> noFaceLists;
            for (int v = 0; v < VB; ++v) {
                const int keep = Find(up, v);
                up[size_t(v)] = keep;
                if (keep == v) continue;
                MergeVertexInto(*mesh, keep, v, mesh->GetVertexAt(v), noFaceLists);
                mesh->GetVertexAt(v).SetDeleted(1);
            }
            for (int t = 0; t < FB; ++t) {
                ReTriangle& face = mesh->GetFaceAt(t);
                const int* id = face.m_nVertexID;
                const int a = up[size_t(id[0])], b = up[size_t(id[1])], c = up[size_t(id[2])];
                if (a == id[0] && b == id[1] && c == id[2]) continue;
                if (a == b || b == c || a == c)
                    face.SetDeleted(1);
                else
                    face.SetThreeVerticesID(a, b, c);
            }
        }
    }

    // Clean-up and compaction: collapsed faces go, unused vertices go, the
    // rest keep their order.
    std::vector<char> used(size_t(VB), 0);
    for (int t = 0; t < FB; ++t) {
        ReTriangle& face = mesh->GetFaceAt(t);
        const int* id = face.m_nVertexID;
        if (id[0] == id[1] || id[1] == id[2] || id[0] == id[2]) face.SetDeleted(1);
        if (face.IsDeleted()) continue;
        for (int k = 0; k < 3; ++k) used[size_t(id[k])] = 1;
    }
    std::vector<int> renumber(size_t(VB), -1);
    int live = 0;
    for (int v = 0; v < VB; ++v)
        if (used[size_t(v)]) {
            renumber[size_t(v)] = live;
            if (live != v) CopyVertexRecord(mesh->GetVertexAt(v), mesh->GetVertexAt(live));
            mesh->GetVertexAt(live).SetID(live);
            mesh->GetVertexAt(live).SetDeleted(0);
            ++live;
        }
    int liveFaces = 0;
    for (int t = 0; t < FB; ++t) {
        ReTriangle& face = mesh->GetFaceAt(t);
        if (face.IsDeleted()) continue;
        ReTriangle& to = mesh->GetFaceAt(liveFaces);
        const int a = renumber[size_t(face.m_nVertexID[0])], b = renumber[size_t(face.m_nVertexID[1])],
                  c = renumber[size_t(face.m_nVertexID[2])];
        if (&to != &face) to = face;
        to.SetThreeVerticesID(a, b, c);
        to.m_nID = liveFaces;
        ++liveFaces;
    }
    mesh->SetVertexArraySize(live);
    mesh->SetFaceArraySize(liveFaces);
    if (liveFaces == 0) return nullptr;

    // Edges and the mean edge length the stitching tolerances scale with.
    mesh->CalculateEdgesFromFacesAndVertices(nullptr, false);
    const double L = MeanEdgeLength(*mesh);

    // Stitching the seams between the scans.  The boundary loops are
    // found again before each pass only when a weld changed the mesh; a
    // pass that welds nothing leaves them as they were.
    std::vector<int> deletedV, deletedE, deletedT, welded;
    std::vector<std::vector<int>> loops;
    bool loopsCurrent = false;
    auto findLoops = [&] {
        if (loopsCurrent) return;
        loops.clear();
        mesh->FindHoles(loops);
        loopsCurrent = true;
    };
    auto zipPairs = [&](double tolerance) {
        findLoops();
        for (size_t i = 0; i < loops.size(); ++i)
            for (size_t j = i + 1; j < loops.size(); ++j)
                if (ZipBoundaryPair(*mesh, {int(i), int(j)}, loops, tolerance, deletedV, deletedE, deletedT, welded))
                    loopsCurrent = false;
    };
    if (L > 0.0) {
        zipPairs(L / 5.0);
        zipPairs(L);
        findLoops();
        for (size_t i = 0; i < loops.size(); ++i)
            ZipBoundaryLoop(*mesh, int(i), loops, L / 5.0, deletedV, deletedE, deletedT, welded);
        CompactListed(*mesh, deletedT, deletedE, deletedV);
    }
    bool changed = !welded.empty();
    // One repair pass of the non-manifold edges and vertices the seams left.
    // A pass that changed something has built the edges again itself, so
    // only welds after it call for another build.
    if (mesh->MakeManifold() > 0) changed = false;

    // Edges shorter than 1e-6 between short-marked vertices are welded away.
    std::vector<char> shortMark(size_t(mesh->GetNumOfVertices()), 0);
    bool anyShort = false;
    for (int e = 0; e < mesh->GetNumOfEdges(); ++e) {
        const ReEdge& edge = mesh->GetEdgeAt(e);
        int a = 0, b = 0;
        edge.GetTwoVerticesID(a, b);
        if (a >= 0 && b >= 0 && mesh->GetVertexAt(a).DistanceToPoint(mesh->GetVertexAt(b)) < 1e-6)
            shortMark[size_t(a)] = shortMark[size_t(b)] = 1, anyShort = true;
    }
    for (bool weldedOne = anyShort; weldedOne;) {
        weldedOne = false;
        std::vector<char> touched(size_t(mesh->GetNumOfVertices()), 0);
        for (int e = 0; e < mesh->GetNumOfEdges(); ++e) {
            const ReEdge& edge = mesh->GetEdgeAt(e);
            if (edge.IsDeleted()) continue;
            int a = 0, b = 0;
            edge.GetTwoVerticesID(a, b);
            if (a < 0 || b < 0 || a >= int(shortMark.size()) || b >= int(shortMark.size())) continue;
            if (!shortMark[size_t(a)] || !shortMark[size_t(b)] || touched[size_t(a)] || touched[size_t(b)]) continue;
            if (mesh->GetVertexAt(a).DistanceToPoint(mesh->GetVertexAt(b)) > 1e-6) continue;
            int kept = -1;
            BYTE noCommon = 0;
            if (WeldVertexPair(*mesh, a, b, kept, noCommon, deletedV, deletedE, deletedT) && kept >= 0) {
                touched[size_t(a)] = touched[size_t(b)] = 1;
                weldedOne = changed = true;
            }
        }
    }
    CompactListed(*mesh, deletedT, deletedE, deletedV);

    // The edges are built again from the stitched faces; a mesh that no weld
    // touched keeps the edges it has, which are those.
    if (changed) {
        for (int v = 0; v < mesh->GetNumOfVertices(); ++v) ClearShortIndexList(mesh->GetVertexAt(v).m_EdgeList);
        mesh->CalculateEdgesFromFacesAndVertices(nullptr, false);
    }
    mesh->m_TextureRecords.emplace_back();  // the list ends with an empty record
    if (mesh->GetNumOfFaces() == 0) return nullptr;
    mesh->UpdateDisplayData();
    return mesh.release();
}

std::unique_ptr<ScanGroupNode> ImportScanProject(const std::wstring& path, double f, std::wstring& why)
{
    const std::wstring folder = ioFolderOf(path);
    CLSID clsid{};
    CComPtr<IUnknown> unknown;
    if (FAILED(CLSIDFromProgID(kDrumlinProjectProgID, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown))) ||
        !unknown) {
        why = L"the project server is not installed";
        return nullptr;
    }
    CComQIPtr<IDrumlinProject> project(unknown);
    unknown.Release();
    if (!project) {
        why = L"the project server is not installed";
        return nullptr;
    }
    CComBSTR bpath(path);
    if (project->Open(bpath, 2) != S_OK) {
        project->Close();
        why = L"the project does not open";
        return nullptr;
    }
    std::unique_ptr<ScanGroupNode> root;
    try {
        CComPtr<IDrumlinScanGroup> group;
        Check(project->RootGroup(&group), "RootGroup");
        if (!group) {
            project->Close();
            why = L"the project has no groups";
            return nullptr;
        }
        std::vector<IUnknown*> way;
        root = ImportScanGroup(group, nullptr, folder, f, true, way);
    } catch (const ScanProjectError& e) {
        root.reset();
        std::string text = e.what();
        why.assign(text.begin(), text.end());
    }
    project->Close();
    return root;
}

namespace {

void AddScanGroupToModel(ioImportContext& ctx, ScanGroupNode* node, const std::wstring& parentGroup)
{
    std::list<ReEntity*> meshes;
    for (ReObject*& e : node->m_Entities)
        if (e) {
            meshes.push_back(static_cast<ReEntity*>(e));
            ctx.m_vecEntities.push_back(static_cast<ReEntity*>(e));
        }
    node->m_Entities.clear();
    const std::wstring group = ctx.m_pModel->AddEntityGroupIntoModel(meshes, L"", parentGroup, 0);
    for (ScanGroupNode* child : node->m_Children) AddScanGroupToModel(ctx, child, group.empty() ? parentGroup : group);
}

} // namespace

int ImportScnProject(ioImportContext& ctx, const std::wstring& path)
{
    std::wstring why;
    std::unique_ptr<ScanGroupNode> root = ImportScanProject(path, ctx.m_dUnitFactor, why);
    if (!root) {
        ctx.AddMessage(mgLoadResourceString(kIdsScanProjectUnreadable) + why);
        return 0;
    }
    if (ctx.m_pModel)
        for (ScanGroupNode* child : root->m_Children) AddScanGroupToModel(ctx, child, L"");
    if (ctx.m_vecEntities.empty()) ctx.AddMessage(mgLoadResourceString(kIdsProjectWithoutMeshes));
    return 1;
}
