#include "io/ioScanProject.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <set>
#include <stdexcept>
#include <unordered_map>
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

// A stop asked for through the progress: ends the whole import, nothing added.
struct ScanProjectStopped {};

void StopIfAsked(const ReProgress& progress)
{
    if (!progress.Done()) throw ScanProjectStopped();
}

// Deepest group nesting taken; deeper trees are refused as broken.
constexpr int kMaxGroupDepth = 256;

// Records worth a thread of their own when scans are converted, and pixels
// when a texture is copied.
constexpr size_t kRecordsPerThread = 32768;
constexpr size_t kPixelsPerThread = 65536;

// Arrays from this size on ask for huge pages.
constexpr size_t kHugeArrayBytes = size_t(2) << 20;

// A group whose mesh is still to be built, and the node that gets it.
struct PendingGroup {
    CComPtr<IDrumlinScanGroup> group;
    ScanGroupNode* node = nullptr;
};

// The group tree, depth first; the groups below the root are listed in that
// order for their meshes.
std::unique_ptr<ScanGroupNode> ImportScanGroup(IDrumlinScanGroup* group, bool root, std::vector<IUnknown*>& path,
                                               std::vector<PendingGroup>& meshes)
{
    // The same group object met again on the way down is a loop.
    CComPtr<IUnknown> identity;
    Check(group->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), "group identity");
    if (std::find(path.begin(), path.end(), identity.p) != path.end() || int(path.size()) >= kMaxGroupDepth)
        throw ScanProjectError("the group tree leads back into itself");
    path.push_back(identity.p);

    auto node = std::make_unique<ScanGroupNode>();
    if (!root) meshes.push_back({CComPtr<IDrumlinScanGroup>(group), node.get()});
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
        if (included != 0 && scans >= 1 && (scans == 1 || flag != 0))
            node->m_Children.push_back(ImportScanGroup(item, false, path, meshes).release());
    }
    path.pop_back();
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

// The seams' reach is measured in the mesh's edge length: the mean, but no
// more than twice the median, so that a few very long edges (a far vertex,
// a scanner's edge across a depth jump) cannot stretch the zip over the
// whole scan and weld its border together.  The lengths are taken on several
// threads; the sum runs in edge order, as one thread would add them.
double SeamEdgeLength(const ReMesh& mesh)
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
    if (n == 0) return 0.0;
    // The median of the live lengths: deleted edges (-1) sort first.
    double* live = length.get() + (nE - n);
    std::nth_element(length.get(), live, length.get() + nE);
    double* middle = live + n / 2;
    std::nth_element(live, middle, length.get() + nE);
    return std::min(sum / n, 2.0 * *middle);
}

// ---------------------------------------------------------------------------
// One group's mesh, step by step

// The group's scans as read, with where each one's vertices and faces go.
struct GroupScans {
    std::vector<ScanRead> reads;
    std::vector<int> vertexBase, vertexCount;  // per scan of the group; -1 base when not read
    int vertices = 0, faces = 0;
};

// Every scan's records are read first, so that the mesh's arrays are sized
// once for all scans rather than grown (and moved) scan by scan.
GroupScans ReadGroupScans(IDrumlinScanGroup* group, LONG scans, const ReProgress& progress)
{
    GroupScans g;
    g.vertexBase.assign(size_t(scans), -1);
    g.vertexCount.assign(size_t(scans), 0);
    g.reads.reserve(size_t(scans));
    for (LONG s = 0; s < scans; ++s) {
        StopIfAsked(progress);
        CComPtr<IDrumlinScan> scan;
        Check(group->Scan(s, &scan), "Scan");
        ScanRead r;
        if (!scan || !ReadScan(scan, r)) continue;
        r.scan = int(s);
        r.CountKept();
        if (r.kept == 0) continue;
        g.vertexBase[size_t(s)] = g.vertices;
        g.vertexCount[size_t(s)] = int(r.vertices.size());
        g.vertices += int(r.vertices.size());
        r.faceBase = g.faces;
        g.faces += int(r.kept);
        g.reads.push_back(std::move(r));
    }
    return g;
}

// Where one scan's records go in the mesh, and its texture.
struct ScanPlace {
    int vb = 0, fb = 0, nv = 0;
    short textureIndex = -1;
    const unsigned char* pixels = nullptr;  // the record's, bottom row first
    int W = 0, H = 0;
    ReVector<float> view;
    bool flip = false;
};

// The texture record of a scan: the picture bottom row first, the scan's
// origin and view, and the planar mapping from the scan's own x and y at
// its extreme u and v.
MeshTextureRecord MakeTextureRecord(const ScanRead& r, const utDibImage_c& image, const std::wstring& imagePath,
                                    const RePoint<float>& origin, const ReVector<float>& view)
{
    const int W = image.GetWidth(), H = image.GetHeight();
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
    int ext[4] = {0, 0, 0, 0};  // smallest u, largest u, smallest v, largest v
    float lowU = r.vertices[0].u, highU = lowU, lowV = r.vertices[0].v, highV = lowV;
    for (size_t k = 1; k < r.vertices.size(); ++k) {
        const DrumlinScanVertex& v = r.vertices[k];
        if (v.u < lowU) ext[0] = int(k), lowU = v.u;
        if (v.u > highU) ext[1] = int(k), highU = v.u;
        if (v.v < lowV) ext[2] = int(k), lowV = v.v;
        if (v.v > highV) ext[3] = int(k), highV = v.v;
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
    return rec;
}

// Per scan, in order: its placement, its view direction and, when its
// picture loads, its texture record in the mesh.
std::vector<ScanPlace> PlaceScans(ReMesh& mesh, const GroupScans& g, const std::wstring& folder, double f)
{
    std::vector<ScanPlace> places(g.reads.size());
    for (size_t i = 0; i < g.reads.size(); ++i) {
        const ScanRead& r = g.reads[i];
        ScanPlace& place = places[i];
        place.nv = int(r.vertices.size());
        place.vb = g.vertexBase[size_t(r.scan)];
        place.fb = r.faceBase;

        RePoint<float> origin(0, 0, 0);
        TransformPointByMatrix(origin, r.matrix);
        ScalePointBy(origin, f);
        ReVector<float> view(0, 0, 1);
        RotateVectorByMatrix(view, r.matrix);
        const double vl = std::sqrt(double(view[0]) * view[0] + double(view[1]) * view[1] + double(view[2]) * view[2]);
        if (vl > 0) view = ReVector<float>(float(view[0] / vl), float(view[1] / vl), float(view[2] / vl));
        place.view = view;

        utDibImage_c image;
        std::wstring imagePath;
        if (!ioJoinScanFileName(folder, r.texture, imagePath) || !image.Load(imagePath.c_str())) continue;
        MeshTextureRecord rec = MakeTextureRecord(r, image, imagePath, origin, view);
        if (mesh.m_TextureRecords.size() >= 0x7fff) continue;
        place.textureIndex = short(mesh.m_TextureRecords.size());
        // The vertices take their colours from the record's copy of the
        // picture (the pixel buffer stays where it is when the list grows).
        place.pixels = rec.m_pPixels;
        place.W = rec.m_nWidth, place.H = rec.m_nHeight;
        mesh.m_TextureRecords.push_back(std::move(rec));
        mesh.SetFlag(RE_FLAG_TEXTURED, 1);
        mesh.m_nTextureShown = 1;
        mesh.m_bTextureReload = 1;
    }
    // The texture records of a run of textured scans come in one block
    // rather than one allocation a vertex.
    for (size_t i = 0; i < places.size();) {
        size_t j = i;
        while (j < places.size() && places[j].textureIndex >= 0) ++j;
        if (j > i) mesh.CreatePooledTexCoords(places[i].vb, places[j - 1].vb + places[j - 1].nv - places[i].vb);
        i = std::max(j, i + 1);
    }
    return places;
}

// Every vertex and every face is made from its own record alone, so the
// records of all scans are shared out over threads: of the indices
// 0 .. total - 1 (scan i's from member `first` of its place on, length(i)
// of them), body(i, from, end) makes scan i's from .. end - 1.
template <class Length, class Body>
void AcrossScans(const std::vector<ScanPlace>& places, size_t total, int ScanPlace::*first, Length length, Body body)
{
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
}

// The vertices, placed, scaled and coloured from their scan's picture.  A
// vertex whose place is not a usable coordinate is flagged deleted; the
// count of those is returned.
long long MakeVertices(ReMesh& mesh, const GroupScans& g, const std::vector<ScanPlace>& places, double f)
{
    std::atomic<long long> unusable{0};
    ReMesh* owner = &mesh;
    AcrossScans(places, size_t(g.vertices), &ScanPlace::vb, [&](size_t i) { return size_t(places[i].nv); },
                [&](size_t i, size_t from, size_t end) {
        const ScanRead& r = g.reads[i];
        const ScanPlace& place = places[i];
        long long bad = 0;
        for (size_t gv = from; gv < end; ++gv) {
            const DrumlinScanVertex& sv = r.vertices[gv - size_t(place.vb)];
            ReVertex& v = owner->GetVertexAt(int(gv));
            RePoint<float> p(sv.x, sv.y, sv.z);
            TransformPointByMatrix(p, r.matrix);
            ScalePointBy(p, f);
            v.Set(p[0], p[1], p[2]);
            v.SetParentMesh(owner);
            v.SetID(int(gv));
            const bool usable = ReUsableCoordinate(p[0]) && ReUsableCoordinate(p[1]) && ReUsableCoordinate(p[2]);
            v.SetDeleted(usable ? 0 : 1);
            bad += usable ? 0 : 1;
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
        if (bad) unusable.fetch_add(bad, std::memory_order_relaxed);
    });
    return unusable.load();
}

// Face j of a scan comes from its j-th valid record.  The scan's first face
// decides whether all of its faces are turned: they face the scanner.
void MakeFaces(ReMesh& mesh, const GroupScans& g, std::vector<ScanPlace>& places)
{
    auto makeFace = [&mesh](const ScanRead& r, const ScanPlace& place, size_t record, int j) {
        const LONG* tri = &r.triangles[0];
        ReTriangle& t = mesh.GetFaceAt(place.fb + j);
        t.SetParentMesh(&mesh);
        t.SetThreeVerticesID(int(tri[3 * record]) + place.vb, int(tri[3 * record + 1]) + place.vb,
                             int(tri[3 * record + 2]) + place.vb);
        t.m_nID = place.fb + j;
        t.SetDeleted(0);
        t.CalculateNormal();
        if (place.flip) t.Flip();
    };
    for (size_t i = 0; i < g.reads.size(); ++i) {
        const ScanRead& r = g.reads[i];
        ScanPlace& place = places[i];
        size_t firstRecord = 0;
        while (!r.Valid(firstRecord)) ++firstRecord;
        makeFace(r, place, firstRecord, 0);
        const ReVector<float>& n = mesh.GetFaceAt(place.fb).GetNormal();
        if (n[0] * place.view[0] + n[1] * place.view[1] + n[2] * place.view[2] < 0.0f) {
            place.flip = true;
            mesh.GetFaceAt(place.fb).Flip();
        }
        // A scan with records to leave out numbers its faces in one pass.
        if (r.kept != r.triangles.size() / 3)
            for (size_t record = firstRecord + 1, j = 1; record < r.triangles.size() / 3; ++record)
                if (r.Valid(record)) makeFace(r, place, record, int(j++));
    }
    AcrossScans(places, size_t(g.faces), &ScanPlace::fb, [&](size_t i) { return g.reads[i].kept; },
                [&](size_t i, size_t from, size_t end) {
        const ScanRead& r = g.reads[i];
        const ScanPlace& place = places[i];
        if (r.kept != r.triangles.size() / 3) return;  // made above
        for (size_t gf = from; gf < end; ++gf) {
            const size_t record = gf - size_t(place.fb);
            if (record != 0) makeFace(r, place, record, int(record));  // the first is made above
        }
    });
}

// Faces with a corner flagged deleted (a vertex without a usable place) are
// flagged too; returns how many.
long long DropFacesOnDeletedVertices(ReMesh& mesh)
{
    std::atomic<long long> dropped{0};
    const int nf = mesh.GetNumOfFaces();
    ReRunRanges(ReThreadsFor(nf), size_t(nf), [&](int, size_t from, size_t to) {
        long long n = 0;
        for (size_t t = from; t < to; ++t) {
            ReTriangle& face = mesh.GetFaceAt(int(t));
            const int* id = face.m_nVertexID;
            if (face.IsDeleted()) continue;
            if (mesh.GetVertexAt(id[0]).IsDeleted() || mesh.GetVertexAt(id[1]).IsDeleted() ||
                mesh.GetVertexAt(id[2]).IsDeleted())
                face.SetDeleted(1), ++n;
        }
        if (n) dropped.fetch_add(n, std::memory_order_relaxed);
    });
    return dropped.load();
}

// Corresponding vertices become one: each class is merged into its smallest
// vertex.  Records naming a scan that was not read, or a vertex a scan does
// not hold or that has no usable place, are ignored.
void MergeCorrespondingVertices(IDrumlinScanGroup* group, ReMesh& mesh, const GroupScans& g)
{
    LONG nc = 0;
    Check(group->CorrespondenceCount(&nc), "CorrespondenceCount");
    if (nc <= 0) return;
    std::vector<DrumlinCorrespondence> corrs(static_cast<size_t>(nc));
    Check(group->ReadCorrespondences(nc, corrs.data()), "ReadCorrespondences");
    const int VB = g.vertices, FB = g.faces;
    std::vector<int> up(static_cast<size_t>(VB));
    std::iota(up.begin(), up.end(), 0);
    const int scans = int(g.vertexBase.size());
    auto global = [&](int scan, int vertex) {
        if (scan < 0 || scan >= scans || g.vertexBase[size_t(scan)] < 0 || vertex < 0 ||
            vertex >= g.vertexCount[size_t(scan)])
            return -1;
        const int v = g.vertexBase[size_t(scan)] + vertex;
        return mesh.GetVertexAt(v).IsDeleted() ? -1 : v;
    };
    bool any = false;
    for (const DrumlinCorrespondence& c : corrs) {
        const int a = global(c.scanA, c.vertexA), b = global(c.scanB, c.vertexB);
        if (a < 0 || b < 0) continue;
        const int ra = Find(up, a), rb = Find(up, b);
        if (ra != rb) up[size_t(std::max(ra, rb))] = std::min(ra, rb), any = true;
    }
    if (!any) return;
    // Texture coordinates move to the kept vertex in vertex order; then
    // every face takes its corners' kept vertices at once, and a face left
    // with a corner twice goes.
    std::vector<std::vector<int>> noFaceLists;
    for (int v = 0; v < VB; ++v) {
        const int keep = Find(up, v);
        up[size_t(v)] = keep;
        if (keep == v) continue;
        MergeVertexInto(mesh, keep, v, mesh.GetVertexAt(v), noFaceLists);
        mesh.GetVertexAt(v).SetDeleted(1);
    }
    ReRunRanges(ReThreadsFor(FB), size_t(FB), [&](int, size_t from, size_t to) {
        for (size_t t = from; t < to; ++t) {
            ReTriangle& face = mesh.GetFaceAt(int(t));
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

// Collapsed and deleted faces go, then the vertices no face uses; the rest
// keep their order.  Each pass runs on several threads over ranges of faces
// or vertices.  Returns the number of faces left.
int CompactInOrder(ReMesh& mesh)
{
    const int VB = mesh.GetNumOfVertices(), FB = mesh.GetNumOfFaces();
    std::vector<char> used(size_t(VB), 0);
    ReRunRanges(ReThreadsFor(FB), size_t(FB), [&](int, size_t from, size_t to) {
        for (size_t t = from; t < to; ++t) {
            ReTriangle& face = mesh.GetFaceAt(int(t));
            const int* id = face.m_nVertexID;
            if (id[0] == id[1] || id[1] == id[2] || id[0] == id[2]) face.SetDeleted(1);
            if (face.IsDeleted()) continue;
            for (int k = 0; k < 3; ++k) std::atomic_ref<char>(used[size_t(id[k])]).store(1, std::memory_order_relaxed);
        }
    });
    std::vector<int> renumber(size_t(VB), -1);
    const int live = NumberInOrder(VB, [&](int v) { return used[size_t(v)] != 0; }, renumber);
    MoveToFront<ReVertex>(mesh, VB, renumber, [&](ReVertex& from, int to) { CopyVertexRecord(from, mesh.GetVertexAt(to)); });
    ReRunRanges(ReThreadsFor(live), size_t(live), [&](int, size_t from, size_t to) {
        for (size_t v = from; v < to; ++v) {
            mesh.GetVertexAt(int(v)).SetID(int(v));
            mesh.GetVertexAt(int(v)).SetDeleted(0);
        }
    });
    std::vector<int> faceAt(size_t(FB), -1);
    const int liveFaces = NumberInOrder(FB, [&](int t) { return !mesh.GetFaceAt(t).IsDeleted(); }, faceAt);
    MoveToFront<ReTriangle>(mesh, FB, faceAt, [&](ReTriangle& from, int to) {
        ReTriangle& face = mesh.GetFaceAt(to);
        const int a = renumber[size_t(from.m_nVertexID[0])], b = renumber[size_t(from.m_nVertexID[1])],
                  c = renumber[size_t(from.m_nVertexID[2])];
        if (&face != &from) face = from;
        face.SetThreeVerticesID(a, b, c);
        face.m_nID = to;
    });
    mesh.SetVertexArraySize(live);
    mesh.SetFaceArraySize(liveFaces);
    return liveFaces;
}

// The welds of the stitching: vertex removed[i] went into kept[i] (each
// weld keeps the smaller of its two vertices).  Faces and edges are flagged
// as the welds go; the lists of removed edges and faces are not needed.
struct SeamWelds {
    std::vector<int> removed, kept, edges, faces;
    bool Any() const { return !kept.empty(); }
};

// After a round of welds every face takes the vertex each of its corners
// went into, whatever the edges said on the way (a fold of non-manifold
// edges can lose a face from its vertex's edges); a face that collapses or
// keeps a removed corner goes.  The mesh is then compacted in order and its
// edges are built afresh.
void ApplyWelds(ReMesh& mesh, SeamWelds& welds)
{
    if (!welds.Any()) return;
    const int nv = mesh.GetNumOfVertices();
    std::vector<int> into(size_t(nv), -1);
    for (size_t i = 0; i < welds.removed.size() && i < welds.kept.size(); ++i)
        if (welds.removed[i] >= 0 && welds.removed[i] < nv) into[size_t(welds.removed[i])] = welds.kept[i];
    // Kept vertices are smaller than removed ones: every chain ends.
    auto final = [&](int v) {
        while (v >= 0 && v < nv && into[size_t(v)] >= 0) v = into[size_t(v)];
        return v;
    };
    for (int t = 0; t < mesh.GetNumOfFaces(); ++t) {
        ReTriangle& face = mesh.GetFaceAt(t);
        if (face.IsDeleted()) continue;
        int id[3];
        bool usable = true;
        for (int k = 0; k < 3; ++k) {
            id[k] = final(face.m_nVertexID[k]);
            usable = usable && id[k] >= 0 && id[k] < nv && !mesh.GetVertexAt(id[k]).IsDeleted();
        }
        if (!usable || id[0] == id[1] || id[1] == id[2] || id[0] == id[2])
            face.SetDeleted(1);
        else
            face.SetThreeVerticesID(id[0], id[1], id[2]);
    }
    welds = SeamWelds();
    CompactInOrder(mesh);
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) ClearShortIndexList(mesh.GetVertexAt(v).m_EdgeList);
    mesh.CalculateEdgesFromFacesAndVertices(nullptr, false);
}

// Which boundary loops have vertices within a distance of each other: the
// loops' live vertices filed in a grid of cells of that size.  A vertex
// moved by a weld is filed again where it went; entries of vertices that
// are gone or moved are passed over by the distance test.
class LoopNeighbours {
public:
    LoopNeighbours(const ReMesh& mesh, const std::vector<std::vector<int>>& loops, double d)
        : m_Mesh(mesh), m_Loops(loops), m_d(d), m_Reach(d * (1.0 + 1e-9))
    {
        for (int l = 0; l < int(loops.size()); ++l)
            for (int p = 0; p < int(loops[size_t(l)].size()); ++p) {
                const int v = loops[size_t(l)][size_t(p)];
                if (v < 0 || v >= mesh.GetNumOfVertices()) continue;
                m_Places.emplace(v, Entry{l, p, v});
                File(Entry{l, p, v});
            }
    }

    // Loops after `after` with a live vertex within the distance of a live
    // vertex of loop l, ascending.
    std::vector<int> Near(int l, int after) const
    {
        std::vector<int> found;
        for (int v : m_Loops[size_t(l)]) {
            std::int64_t c[3];
            if (!Live(v) || !Cell(v, c)) continue;
            const ReVertex& a = m_Mesh.GetVertexAt(v);
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz) {
                        const auto it = m_Cells.find(Key(c[0] + dx, c[1] + dy, c[2] + dz));
                        if (it == m_Cells.end()) continue;
                        for (const Entry& e : it->second) {
                            if (e.loop <= after || e.vertex == v || !Current(e)) continue;
                            const ReVertex& b = m_Mesh.GetVertexAt(e.vertex);
                            const double x = double(a[0]) - b[0], y = double(a[1]) - b[1], z = double(a[2]) - b[2];
                            if (std::sqrt(x * x + y * y + z * z) <= m_Reach) found.push_back(e.loop);
                        }
                    }
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

    // Files the vertex's loop entries again at its present place.
    void Moved(int v)
    {
        const auto [from, to] = m_Places.equal_range(v);
        for (auto it = from; it != to; ++it) File(it->second);
    }

private:
    struct Entry {
        int loop, position, vertex;
    };

    bool Live(int v) const { return v >= 0 && v < m_Mesh.GetNumOfVertices() && !m_Mesh.GetVertexAt(v).IsDeleted(); }
    // The entry still stands in its loop (a weld writes -1 over removed ones).
    bool Current(const Entry& e) const
    {
        return m_Loops[size_t(e.loop)][size_t(e.position)] == e.vertex && Live(e.vertex);
    }
    // Cells of vertices without a finite place, or too far out for the
    // grid, are none: such vertices pair with none.
    bool Cell(int v, std::int64_t c[3]) const
    {
        const ReVertex& p = m_Mesh.GetVertexAt(v);
        for (int k = 0; k < 3; ++k) {
            const double q = std::floor(double(p[k]) / m_d);
            if (!(std::fabs(q) < 0x1p40)) return false;
            c[k] = std::int64_t(q);
        }
        return true;
    }
    static std::uint64_t Key(std::int64_t x, std::int64_t y, std::int64_t z)
    {
        constexpr std::uint64_t mask = (std::uint64_t(1) << 21) - 1;
        return (std::uint64_t(x) & mask) | (std::uint64_t(y) & mask) << 21 | (std::uint64_t(z) & mask) << 42;
    }
    void File(const Entry& e)
    {
        std::int64_t c[3];
        if (Cell(e.vertex, c)) m_Cells[Key(c[0], c[1], c[2])].push_back(e);
    }

    const ReMesh& m_Mesh;
    const std::vector<std::vector<int>>& m_Loops;
    double m_d, m_Reach;
    std::unordered_multimap<int, Entry> m_Places;
    std::unordered_map<std::uint64_t, std::vector<Entry>> m_Cells;
};

// Zips every pair of boundary loops i < j in order, as a pass over all pairs
// would, but only the pairs with vertices close enough to weld are tried:
// the others weld nothing.  After a weld the pairs of loop i are looked for
// again, since welded vertices move.
void ZipLoopPairs(ReMesh& mesh, std::vector<std::vector<int>>& loops, double tolerance, SeamWelds& welds,
                  const ReProgress& progress)
{
    LoopNeighbours near(mesh, loops, tolerance * 2.0 / 3.0);
    const int n = int(loops.size());
    for (int i = 0; i < n; ++i) {
        if (!progress.Tick(i, n)) throw ScanProjectStopped();
        std::vector<int> pending = near.Near(i, i);
        for (size_t k = 0; k < pending.size(); ++k) {
            const int j = pending[k];
            const size_t before = welds.kept.size();
            if (!ZipBoundaryPair(mesh, {i, j}, loops, tolerance, welds.removed, welds.edges, welds.faces, welds.kept))
                continue;
            for (size_t w = before; w < welds.kept.size(); ++w) near.Moved(welds.kept[w]);
            if (progress.Stopped()) throw ScanProjectStopped();
            std::vector<int> later = near.Near(i, j);
            pending.resize(k + 1);
            pending.insert(pending.end(), later.begin(), later.end());
        }
    }
}

// The seams between the scans are stitched: boundary loops closer than a
// fifth of the edge length, then than a whole edge, are zipped pairwise, then
// each loop with itself (slits and pinched holes).
void StitchSeams(ReMesh& mesh, double meanEdge, const ReProgress& progress)
{
    if (!(meanEdge > 0.0)) return;
    const std::vector<ReProgress> phase = progress.Phases({45, 45, 10});
    SeamWelds welds;
    std::vector<std::vector<int>> loops;
    mesh.FindHoles(loops);
    ZipLoopPairs(mesh, loops, meanEdge / 5.0, welds, phase[0]);
    // The loops are found again only when a weld changed the mesh.
    if (welds.Any()) {
        loops.clear();
        mesh.FindHoles(loops);
    }
    ZipLoopPairs(mesh, loops, meanEdge, welds, phase[1]);
    if (welds.Any()) {
        loops.clear();
        mesh.FindHoles(loops);
    }
    for (size_t i = 0; i < loops.size(); ++i) {
        if (!phase[2].Tick(std::int64_t(i), std::int64_t(loops.size()))) throw ScanProjectStopped();
        ZipBoundaryLoop(mesh, int(i), loops, meanEdge / 5.0, welds.removed, welds.edges, welds.faces, welds.kept);
    }
    ApplyWelds(mesh, welds);
}

// Edges shorter than 1e-6 between vertices that end such an edge are welded
// away, each vertex once a round, until a round welds none.
void WeldShortEdges(ReMesh& mesh)
{
    constexpr double kShort = 1e-6;
    // The marks are set on several threads; a mark is only ever set.
    std::vector<char> shortMark(size_t(mesh.GetNumOfVertices()), 0);
    std::atomic<bool> anyShort{false};
    const int nE = mesh.GetNumOfEdges();
    ReRunRanges(ReThreadsFor(nE), size_t(nE), [&](int, size_t from, size_t to) {
        bool found = false;
        for (size_t e = from; e < to; ++e) {
            int a = 0, b = 0;
            mesh.GetEdgeAt(int(e)).GetTwoVerticesID(a, b);
            if (a >= 0 && b >= 0 && mesh.GetVertexAt(a).DistanceToPoint(mesh.GetVertexAt(b)) < kShort) {
                std::atomic_ref<char>(shortMark[size_t(a)]).store(1, std::memory_order_relaxed);
                std::atomic_ref<char>(shortMark[size_t(b)]).store(1, std::memory_order_relaxed);
                found = true;
            }
        }
        if (found) anyShort.store(true, std::memory_order_relaxed);
    });
    SeamWelds welds;
    for (bool weldedOne = anyShort.load(); weldedOne;) {
        weldedOne = false;
        std::vector<char> touched(size_t(mesh.GetNumOfVertices()), 0);
        for (int e = 0; e < mesh.GetNumOfEdges(); ++e) {
            const ReEdge& edge = mesh.GetEdgeAt(e);
            if (edge.IsDeleted()) continue;
            int a = 0, b = 0;
            edge.GetTwoVerticesID(a, b);
            if (a < 0 || b < 0 || a >= int(shortMark.size()) || b >= int(shortMark.size())) continue;
            if (!shortMark[size_t(a)] || !shortMark[size_t(b)] || touched[size_t(a)] || touched[size_t(b)]) continue;
            if (mesh.GetVertexAt(a).DistanceToPoint(mesh.GetVertexAt(b)) > kShort) continue;
            int kept = -1;
            BYTE noCommon = 0;
            if (WeldVertexPair(mesh, a, b, kept, noCommon, welds.removed, welds.edges, welds.faces) && kept >= 0) {
                welds.kept.push_back(kept);
                touched[size_t(a)] = touched[size_t(b)] = 1;
                weldedOne = true;
            }
        }
    }
    ApplyWelds(mesh, welds);
}

} // namespace

ReMesh* BuildScanGroupMesh(IDrumlinScanGroup* group, const std::wstring& folder, double f, const ReProgress& progress,
                           ioSkipReport* skips)
{
    const std::vector<ReProgress> phase = progress.Phases({30, 10, 60});  // read and make, merge, stitch
    Check(group->Prepare(), "Prepare");
    LONG scans = 0;
    Check(group->ScanCount(&scans), "ScanCount");
    if (scans <= 0) return nullptr;
    GroupScans g = ReadGroupScans(group, scans, phase[0]);
    if (g.faces == 0) return nullptr;
    auto mesh = std::make_unique<ReMesh>();
    mesh->SetVertexArraySize(g.vertices);
    mesh->SetFaceArraySize(g.faces);
    std::vector<ScanPlace> places = PlaceScans(*mesh, g, folder, f);
    const long long unusable = MakeVertices(*mesh, g, places, f);
    MakeFaces(*mesh, g, places);
    g.reads.clear();
    if (unusable > 0) {
        const long long faces = DropFacesOnDeletedVertices(*mesh);
        if (skips) skips->nonFiniteVertices += unusable, skips->nonFiniteFaces += faces;
    }
    StopIfAsked(phase[0]);

    MergeCorrespondingVertices(group, *mesh, g);
    if (CompactInOrder(*mesh) == 0) return nullptr;
    mesh->CalculateEdgesFromFacesAndVertices(nullptr, false);
    StopIfAsked(phase[1]);

    StitchSeams(*mesh, SeamEdgeLength(*mesh), phase[2]);
    // One repair pass of the non-manifold edges and vertices the seams left.
    mesh->MakeManifold();
    WeldShortEdges(*mesh);
    mesh->m_TextureRecords.emplace_back();  // the list ends with an empty record
    if (mesh->GetNumOfFaces() == 0) return nullptr;
    mesh->UpdateDisplayData();
    StopIfAsked(phase[2]);
    return mesh.release();
}

std::unique_ptr<ScanGroupNode> ImportScanProject(const std::wstring& path, double f, std::wstring& why,
                                                 const ReProgress& progress, ioSkipReport* skips, bool* stopped)
{
    if (stopped) *stopped = false;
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
        std::vector<PendingGroup> groups;
        root = ImportScanGroup(group, true, way, groups);
        // Each group's mesh takes an equal share of the progress.
        const int n = int(groups.size());
        for (int i = 0; i < n; ++i) {
            const ReProgress share = progress.Sub(int(i * 100LL / n), int((i + 1) * 100LL / n));
            if (ReMesh* mesh = BuildScanGroupMesh(groups[size_t(i)].group, folder, f, share, skips))
                groups[size_t(i)].node->m_Entities.push_back(mesh);
        }
    } catch (const ScanProjectError& e) {
        root.reset();
        std::string text = e.what();
        why.assign(text.begin(), text.end());
    } catch (const ScanProjectStopped&) {
        root.reset();
        if (stopped) *stopped = true;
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

int ImportScnProject(ioImportContext& ctx, const std::wstring& path, const ReProgress& progress)
{
    std::wstring why;
    ioSkipReport skips;
    bool stopped = false;
    std::unique_ptr<ScanGroupNode> root = ImportScanProject(path, ctx.m_dUnitFactor, why, progress, &skips, &stopped);
    if (stopped) return 0;  // asked for: nothing added, nothing to tell
    if (!root) {
        ctx.AddMessage(mgLoadResourceString(kIdsScanProjectUnreadable) + why);
        return 0;
    }
    if (skips.Any()) ctx.AddMessage(skips.Describe(L"Scan project"));
    if (ctx.m_pModel)
        for (ScanGroupNode* child : root->m_Children) AddScanGroupToModel(ctx, child, L"");
    if (ctx.m_vecEntities.empty()) ctx.AddMessage(mgLoadResourceString(kIdsProjectWithoutMeshes));
    return 1;
}
