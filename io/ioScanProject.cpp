#include "io/ioScanProject.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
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
#include "kernel/ReHugePages.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"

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

// Records worth a thread of their own when scans are converted, and pixels
// when a texture is copied.
constexpr size_t kRecordsPerThread = 32768;
constexpr size_t kPixelsPerThread = 65536;

// Arrays from this size on ask for huge pages.
constexpr size_t kHugeArrayBytes = size_t(2) << 20;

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
// its values.
template <class T>
class ScanArray {
public:
    T* Resize(size_t n)
    {
        if (n > m_nCapacity) {
            m_pData.reset();
            m_pData = std::make_unique_for_overwrite<T[]>(n);
            // Every scan's records are held at once: large arrays take huge
            // pages, a few page faults in place of thousands.
            ReAdviseHugePages(m_pData.get(), n * sizeof(T), kHugeArrayBytes);
            m_nCapacity = n;
        }
        m_nSize = n;
        return m_pData.get();
    }
    void Release()
    {
        m_pData.reset();
        m_nSize = m_nCapacity = 0;
    }
    size_t size() const { return m_nSize; }
    const T& operator[](size_t i) const { return m_pData[i]; }

private:
    std::unique_ptr<T[]> m_pData;
    size_t m_nSize = 0, m_nCapacity = 0;
};

// One scan's records as read, and where its faces go in the group's mesh.
struct ScanRead {
    ScanArray<DrumlinScanVertex> vertices;
    ScanArray<LONG> triangles;
    float matrix[16];
    std::wstring texture;
    int scan = -1;
    int faceBase = 0;
    size_t kept = 0;  // triangles naming vertices the scan holds

    bool Valid(size_t t) const
    {
        const LONG nv = LONG(vertices.size());
        const LONG a = triangles[3 * t], b = triangles[3 * t + 1], c = triangles[3 * t + 2];
        return a >= 0 && b >= 0 && c >= 0 && a < nv && b < nv && c < nv;
    }
    void CountKept()
    {
        const size_t records = triangles.size() / 3;
        const int threads = ReThreadsForItems(records, kRecordsPerThread);
        std::vector<size_t> keptIn(size_t(threads), 0);
        ReRunRanges(threads, records, [&](int part, size_t from, size_t to) {
            size_t n = 0;
            for (size_t t = from; t < to; ++t) n += Valid(t) ? 1 : 0;
            keptIn[size_t(part)] = n;
        });
        kept = std::accumulate(keptIn.begin(), keptIn.end(), size_t(0));
    }
    void Release()
    {
        vertices.Release();
        triangles.Release();
    }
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

// Numbers the kept ids of 0 .. n-1 in order into place (-1 for the others)
// and returns their count; ranges are counted and numbered on several
// threads.
template <class Keep>
int NumberInOrder(int n, Keep keep, std::vector<int>& place)
{
    const int threads = ReThreadsFor(n);
    std::vector<int> start(size_t(threads) + 1, 0);
    ReRunRanges(threads, size_t(n), [&](int part, size_t from, size_t to) {
        int kept = 0;
        for (size_t i = from; i < to; ++i) kept += keep(int(i)) ? 1 : 0;
        start[size_t(part) + 1] = kept;
    });
    std::partial_sum(start.begin(), start.end(), start.begin());
    ReRunRanges(threads, size_t(n), [&](int part, size_t from, size_t to) {
        int next = start[size_t(part)];
        for (size_t i = from; i < to; ++i) place[i] = keep(int(i)) ? next++ : -1;
    });
    return start.back();
}

template <class T>
T& Element(ReMesh& mesh, int i);
template <>
ReVertex& Element<ReVertex>(ReMesh& mesh, int i)
{
    return mesh.GetVertexAt(i);
}
template <>
ReTriangle& Element<ReTriangle>(ReMesh& mesh, int i)
{
    return mesh.GetFaceAt(i);
}

// Calls put(element i, place[i]) for every kept element i (place[i] >= 0,
// never beyond i), in effect in the order of i, so that every element is
// read before its slot is written.  Ranges of elements run on several
// threads; an element whose place lies in an earlier range is put from a
// copy once every range is done.
template <class T, class Put>
void MoveToFront(ReMesh& mesh, int n, const std::vector<int>& place, Put put)
{
    const int threads = ReThreadsFor(n);
    std::vector<std::vector<std::pair<int, T>>> waiting(static_cast<size_t>(threads));
    ReRunRanges(threads, size_t(n), [&](int part, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const int at = place[i];
            if (at < 0) continue;
            if (size_t(at) < from)
                waiting[size_t(part)].emplace_back(at, Element<T>(mesh, int(i)));
            else
                put(Element<T>(mesh, int(i)), at);
        }
    });
    ReRunParts(threads, [&](int part) {
        for (auto& [at, element] : waiting[size_t(part)]) put(element, at);
    });
}

// The lengths are taken on several threads; the sum runs in edge order, as
// one thread would add them.
double MeanEdgeLength(const ReMesh& mesh)
{
    const int nE = mesh.GetNumOfEdges();
    if (nE <= 0) return 0.0;
    auto length = std::make_unique_for_overwrite<double[]>(size_t(nE));
    ReAdviseHugePages(length.get(), size_t(nE) * sizeof(double), kHugeArrayBytes);
    const int threads = ReThreadsFor(nE);
    ReRunRanges(threads, size_t(nE), [&](int, size_t from, size_t to) {
        for (size_t e = from; e < to; ++e) {
            const ReEdge& edge = mesh.GetEdgeAt(int(e));
            int a = 0, b = 0;
            edge.GetTwoVerticesID(a, b);
            length[e] = edge.IsDeleted() ? -1.0 : mesh.GetVertexAt(a).DistanceToPoint(mesh.GetVertexAt(b));
        }
    });
    double sum = 0.0;
    int n = 0;
    for (int e = 0; e < nE; ++e)
        if (!(length[size_t(e)] < 0.0)) sum += length[size_t(e)], ++n;  // deleted edges hold -1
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

    // Every scan's records are read first, so that the mesh's arrays are
    // sized once for all scans rather than grown (and moved) scan by scan.
    std::vector<ScanRead> reads;
    reads.reserve(size_t(scans));
    for (LONG s = 0; s < scans; ++s) {
        CComPtr<IDrumlinScan> scan;
        Check(group->Scan(s, &scan), "Scan");
        ScanRead r;
        if (!scan || !ReadScan(scan, r)) continue;
        r.scan = int(s);
        r.CountKept();
        if (r.kept == 0) continue;
        vertexBase[size_t(s)] = VB;
        vertexCount[size_t(s)] = int(r.vertices.size());
        VB += int(r.vertices.size());
        r.faceBase = FB;
        FB += int(r.kept);
        reads.push_back(std::move(r));
    }
    if (FB == 0) return nullptr;
    mesh->SetVertexArraySize(VB);
    mesh->SetFaceArraySize(FB);

    // Per scan, in order: its texture record and its placement.
    struct ScanPlace {
        int vb = 0, fb = 0, nv = 0;
        short textureIndex = -1;
        const unsigned char* pixels = nullptr;  // the record's, bottom row first
        int W = 0, H = 0;
        ReVector<float> view;
        bool flip = false;
    };
    std::vector<ScanPlace> places(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        const ScanRead& r = reads[i];
        ScanPlace& place = places[i];
        place.nv = int(r.vertices.size());
        place.vb = vertexBase[size_t(r.scan)];
        place.fb = r.faceBase;

        utDibImage_c image;
        std::wstring imagePath;
        const bool textured = ioJoinScanFileName(folder, r.texture, imagePath) && image.Load(imagePath.c_str());
        const int W = textured ? image.GetWidth() : 0, H = textured ? image.GetHeight() : 0;

        // Scan origin and view direction.
        RePoint<float> origin(0, 0, 0);
        TransformPointByMatrix(origin, r.matrix);
        ScalePointBy(origin, f);
        ReVector<float> view(0, 0, 1);
        RotateVectorByMatrix(view, r.matrix);
        const double vl = std::sqrt(double(view[0]) * view[0] + double(view[1]) * view[1] + double(view[2]) * view[2]);
        if (vl > 0) view = ReVector<float>(float(view[0] / vl), float(view[1] / vl), float(view[2] / vl));
        place.view = view;

        if (textured) {
            MeshTextureRecord rec;
            rec.m_strImagePath = imagePath;
            rec.m_bImagePresent = 1;
            auto* pixels = new unsigned char[size_t(W) * size_t(H) * 3];
            const int rowThreads = ReThreadsForItems(size_t(W) * size_t(H), kPixelsPerThread);
            ReRunRanges(rowThreads, size_t(H), [&](int, size_t from, size_t to) {
                for (int y = int(from); y < int(to); ++y)
                    for (int x = 0; x < W; ++x) {
                        const int px = image.GetPixel(x, H - 1 - y);
                        unsigned char* d = pixels + 3 * (size_t(y) * size_t(W) + size_t(x));
                        d[0] = BYTE(px & 0xFF), d[1] = BYTE((px >> 8) & 0xFF), d[2] = BYTE((px >> 16) & 0xFF);
                    }
            });
            rec.SetPixels(pixels, W, H);
            rec.m_Origin = origin;
            for (int k = 0; k < 3; ++k) rec.m_ViewDir[k] = view[k];
            // Planar mapping from the scan's own x and y at the extreme u and v.
            int ext[4] = {0, 0, 0, 0};  // smallest u, largest u, smallest v, largest v
            float lowU = r.vertices[0].u, highU = lowU, lowV = r.vertices[0].v, highV = lowV;
            for (int k = 1; k < place.nv; ++k) {
                const DrumlinScanVertex& v = r.vertices[size_t(k)];
                if (v.u < lowU) ext[0] = k, lowU = v.u;
                if (v.u > highU) ext[1] = k, highU = v.u;
                if (v.v < lowV) ext[2] = k, lowV = v.v;
                if (v.v > highV) ext[3] = k, highV = v.v;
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
                place.textureIndex = short(mesh->m_TextureRecords.size());
                // The vertices take their colours from the record's copy of
                // the picture (the pixel buffer stays where it is when the
                // list grows).
                place.pixels = rec.m_pPixels;
                place.W = W, place.H = H;
                mesh->m_TextureRecords.push_back(std::move(rec));
                mesh->SetFlag(RE_FLAG_TEXTURED, 1);
                mesh->m_nTextureShown = 1;
                mesh->m_bTextureReload = 1;
            }
        }
    }
    // The texture records of a run of textured scans come in one block
    // rather than one allocation a vertex.
    for (size_t i = 0; i < places.size();) {
        size_t j = i;
        while (j < places.size() && places[j].textureIndex >= 0) ++j;
        if (j > i) mesh->CreatePooledTexCoords(places[i].vb, places[j - 1].vb + places[j - 1].nv - places[i].vb);
        i = std::max(j, i + 1);
    }

    // Every vertex and every face is made from its own record alone, so the
    // records of all scans are shared out over threads: of the indices
    // 0 .. total - 1 (scan i's from member `first` of its place on, length(i)
    // of them), body(i, from, end) makes scan i's from .. end - 1.
    const auto acrossScans = [&](size_t total, int ScanPlace::*first, auto length, auto body) {
        const int threads = ReThreadsForItems(total, kRecordsPerThread);
        ReRunRanges(threads, total, [&](int, size_t from, size_t to) {
            size_t i = size_t(std::upper_bound(places.begin(), places.end(), int(from),
                                               [first](int x, const ScanPlace& p) { return x < p.*first; }) -
                              places.begin()) - 1;
            for (size_t g = from; g < to; ++i) {
                const size_t end = std::min(to, size_t(places[i].*first) + length(i));
                body(i, g, end);
                g = end;
            }
        });
    };
    acrossScans(size_t(VB), &ScanPlace::vb, [&](size_t i) { return size_t(places[i].nv); },
                [&](size_t i, size_t from, size_t end) {
            const ScanRead& r = reads[i];
            const ScanPlace& place = places[i];
            for (size_t gv = from; gv < end; ++gv) {
                const DrumlinScanVertex& sv = r.vertices[gv - size_t(place.vb)];
                ReVertex& v = mesh->GetVertexAt(int(gv));
                RePoint<float> p(sv.x, sv.y, sv.z);
                TransformPointByMatrix(p, r.matrix);
                ScalePointBy(p, f);
                v.Set(p[0], p[1], p[2]);
                v.SetParentMesh(mesh.get());
                v.SetID(int(gv));
                v.SetDeleted(0);
                if (place.textureIndex < 0) {
                    v.FreeTexCoord();
                    continue;
                }
                // The picture's pixel at column u W and row (1 - v) H from
                // the top; none (black) outside it.
                const int x = int(sv.u * place.W + 0.5f), y = int((1.0f - sv.v) * place.H + 0.5f);
                if (x >= 0 && y >= 0 && x < place.W && y < place.H) {
                    const unsigned char* d = place.pixels + 3 * (size_t(place.H - 1 - y) * size_t(place.W) + size_t(x));
                    v.SetColor(d[0], d[1], d[2]);
                } else {
                    v.SetColor(BYTE(0), BYTE(0), BYTE(0));
                }
                v.SetColored(1);
                VertexTexCoord_s* tc = v.GetOrCreateTexCoord();
                tc->u = sv.u, tc->v = sv.v, tc->texture = place.textureIndex;
            }
        });
    // Face j of a scan comes from its j-th valid record.  The scan's first
    // face decides whether all of its faces are turned.
    auto makeFace = [&](const ScanRead& r, const ScanPlace& place, size_t record, int j) {
        const LONG* tri = &r.triangles[0];
        ReTriangle& t = mesh->GetFaceAt(place.fb + j);
        t.SetParentMesh(mesh.get());
        t.SetThreeVerticesID(int(tri[3 * record]) + place.vb, int(tri[3 * record + 1]) + place.vb,
                             int(tri[3 * record + 2]) + place.vb);
        t.m_nID = place.fb + j;
        t.SetDeleted(0);
        t.CalculateNormal();
        return &t;
    };
    for (size_t i = 0; i < reads.size(); ++i) {
        const ScanRead& r = reads[i];
        ScanPlace& place = places[i];
        size_t firstRecord = 0;
        while (!r.Valid(firstRecord)) ++firstRecord;
        ReTriangle* first = makeFace(r, place, firstRecord, 0);
        const ReVector<float>& n = first->GetNormal();
        place.flip = n[0] * place.view[0] + n[1] * place.view[1] + n[2] * place.view[2] < 0.0f;
        if (place.flip) first->Flip();
        // A scan with records to leave out numbers its faces in one pass.
        if (r.kept != r.triangles.size() / 3)
            for (size_t record = firstRecord + 1, j = 1; record < r.triangles.size() / 3; ++record) {
                if (!r.Valid(record)) continue;
                ReTriangle* t = makeFace(r, place, record, int(j++));
                if (place.flip) t->Flip();
            }
    }
    acrossScans(size_t(FB), &ScanPlace::fb, [&](size_t i) { return reads[i].kept; },
                [&](size_t i, size_t from, size_t end) {
            const ScanRead& r = reads[i];
            const ScanPlace& place = places[i];
            if (r.kept != r.triangles.size() / 3) return;  // made above
            for (size_t gf = from; gf < end; ++gf) {
                const size_t record = gf - size_t(place.fb);
                if (record == 0) continue;  // made above
                ReTriangle* t = makeFace(r, place, record, int(record));
                if (place.flip) t->Flip();
            }
        });
    reads.clear();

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
            const int threads = ReThreadsFor(FB);
            ReRunRanges(threads, size_t(FB), [&](int, size_t from, size_t to) {
                for (size_t t = from; t < to; ++t) {
                    ReTriangle& face = mesh->GetFaceAt(int(t));
                    const int* id = face.m_nVertexID;
                    const int a = up[size_t(id[0])], b = up[size_t(id[1])], c = up[size_t(id[2])];
                    if (a == id[0] && b == id[1] && c == id[2]) continue;
                    if (a == b || b == c || a == c)
                        face.SetDeleted(1);
                    else
                        face.SetThreeVerticesID(a, b, c);
                }
            });
        }
    }

    // Clean-up and compaction: collapsed faces go, unused vertices go, the
    // rest keep their order.
    // Each pass runs on several threads over ranges of faces or vertices.
    std::vector<char> used(size_t(VB), 0);
    {
        const int threads = ReThreadsFor(FB);
        ReRunRanges(threads, size_t(FB), [&](int, size_t from, size_t to) {
            for (size_t t = from; t < to; ++t) {
                ReTriangle& face = mesh->GetFaceAt(int(t));
                const int* id = face.m_nVertexID;
                if (id[0] == id[1] || id[1] == id[2] || id[0] == id[2]) face.SetDeleted(1);
                if (face.IsDeleted()) continue;
                for (int k = 0; k < 3; ++k) std::atomic_ref<char>(used[size_t(id[k])]).store(1, std::memory_order_relaxed);
            }
        });
    }
    std::vector<int> renumber(size_t(VB), -1);
    const int live = NumberInOrder(VB, [&](int v) { return used[size_t(v)] != 0; }, renumber);
    MoveToFront<ReVertex>(*mesh, VB, renumber, [&](ReVertex& from, int to) { CopyVertexRecord(from, mesh->GetVertexAt(to)); });
    {
        const int threads = ReThreadsFor(live);
        ReRunRanges(threads, size_t(live), [&](int, size_t from, size_t to) {
            for (size_t v = from; v < to; ++v) {
                mesh->GetVertexAt(int(v)).SetID(int(v));
                mesh->GetVertexAt(int(v)).SetDeleted(0);
            }
        });
    }
    std::vector<int> faceAt(size_t(FB), -1);
    const int liveFaces = NumberInOrder(FB, [&](int t) { return !mesh->GetFaceAt(t).IsDeleted(); }, faceAt);
    MoveToFront<ReTriangle>(*mesh, FB, faceAt, [&](ReTriangle& from, int to) {
        ReTriangle& face = mesh->GetFaceAt(to);
        const int a = renumber[size_t(from.m_nVertexID[0])], b = renumber[size_t(from.m_nVertexID[1])],
                  c = renumber[size_t(from.m_nVertexID[2])];
        if (&face != &from) face = from;
        face.SetThreeVerticesID(a, b, c);
        face.m_nID = to;
    });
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
    // The marks are set on several threads; a mark is only ever set.
    std::vector<char> shortMark(size_t(mesh->GetNumOfVertices()), 0);
    std::atomic<bool> anyShort{false};
    {
        const int nE = mesh->GetNumOfEdges();
        const int threads = ReThreadsFor(nE);
        ReRunRanges(threads, size_t(nE), [&](int, size_t from, size_t to) {
            bool found = false;
            for (size_t e = from; e < to; ++e) {
                int a = 0, b = 0;
                mesh->GetEdgeAt(int(e)).GetTwoVerticesID(a, b);
                if (a >= 0 && b >= 0 && mesh->GetVertexAt(a).DistanceToPoint(mesh->GetVertexAt(b)) < 1e-6) {
                    std::atomic_ref<char>(shortMark[size_t(a)]).store(1, std::memory_order_relaxed);
                    std::atomic_ref<char>(shortMark[size_t(b)]).store(1, std::memory_order_relaxed);
                    found = true;
                }
            }
            if (found) anyShort.store(true, std::memory_order_relaxed);
        });
    }
    for (bool weldedOne = anyShort.load(); weldedOne;) {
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
