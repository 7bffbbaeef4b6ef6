// The project server of the scanning application: opens a ".scn" scan
// project and serves its group tree and scans.
//
// A project is a text file of lines (blank lines and lines starting with
// "#" are ignored):
//   LumaviewProject 1
//   root GROUP
//   group ID included 0|1 flag 0|1 items ID...
//   scan GROUP included 0|1 file "NAME" texture "NAME" align M0 ... M15
//   corr GROUP SCAN-A VERTEX-A SCAN-B VERTEX-B
// Scans and correspondences belong to the group named first; scan indexes are
// positions within that group.  A scan file is binary: "LVSCAN01", the
// vertex count and the triangle count (32-bit little-endian), the vertex
// records (32 bytes each) and three 32-bit indices a triangle.
#include "DrumlinProjectServer.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <platform/text.h>

namespace {

// The returned folder keeps its trailing slash, so a name can be appended directly. A bare file
// name gives an empty folder, which makes later names relative to the current directory.
std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The scan's file beside the project; names that leave the folder are refused.
bool JoinInside(const std::wstring& folder, const std::string& name, std::wstring& out)
{
    // The ".." test looks anywhere in the name, so even "a..b.scn" is refused. The colon test
    // catches drive forms such as "C:x".
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find("..") != std::string::npos ||
        (name.size() > 1 && name[1] == ':'))
        return false;
    std::wstring n = platform::FromUtf8(name);
    for (wchar_t& c : n)
        if (c == L'\\') c = L'/';
    // Written on success only; after a refusal the caller's string is unchanged.
    out = folder + n;
    return true;
}

// Words of a line; "double quotes" group a word.
std::vector<std::string> Words(const std::string& line)
{
    // For example, file "my scan.bin" gives the two words file and my scan.bin. A quote groups
    // only at the start of a word; further in, it is an ordinary character.
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        std::string w;
        if (line[i] == '"') {
            // Without a closing quote the word runs to the end of the line. An empty pair of
            // quotes still yields a word, an empty one.
            const size_t e = line.find('"', i + 1);
            w = line.substr(i + 1, (e == std::string::npos ? line.size() : e) - i - 1);
            i = e == std::string::npos ? line.size() : e + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w += line[i++];
        }
        words.push_back(w);
    }
    return words;
}

// A missing or non-numeric word reads as 0 rather than failing, so short lines are accepted with
// zeros in place of their values.
long Number(const std::vector<std::string>& w, size_t i)
{
    return i < w.size() ? std::strtol(w[i].c_str(), nullptr, 10) : 0;
}

// Only regular files are read: opening a FIFO would wait for a writer.
bool IsRegularFile(const std::wstring& path)
{
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(platform::ToUtf8(path), ec);
}

} // namespace

// Fills this object line by line and returns false at the first structural error, leaving what was
// read so far. Groups are appended without clearing, so it must run on a fresh object, as Open
// does.
bool DrumlinProjectData::Parse(const std::wstring& path)
{
    if (!IsRegularFile(path)) return false;
    std::ifstream in(platform::ToUtf8(path), std::ios::binary);
    if (!in) return false;
    folder = FolderOf(path);
    std::string line;
    // Only the start of the header line is compared; the version number after it is not examined.
    if (!std::getline(in, line) || line.rfind("LumaviewProject", 0) != 0) return false;
    // Finds a group already read, so a scan or corr line must come after its group line. With
    // duplicate ids the first group wins. The pointer goes stale once groups grows, so it is used
    // only within the line that looked it up.
    auto group = [&](long id) -> Group* {
        for (Group& g : groups)
            if (g.id == id) return &g;
        return nullptr;
    };
    while (std::getline(in, line)) {
        const std::vector<std::string> w = Words(line);
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "root") {
            rootId = Number(w, 1);
        } else if (w[0] == "group") {
            Group g;
            g.id = Number(w, 1);
            // Keys come in any order and unknown words are skipped. The bound i + 1 guarantees
            // that a key has at least one word after it.
            for (size_t i = 2; i + 1 < w.size(); ++i) {
                if (w[i] == "included") g.included = Number(w, ++i);
                else if (w[i] == "flag") g.flag = Number(w, ++i);
                else if (w[i] == "items") {
                    // The ids take the rest of the line, so items has to be the last key. They are
                    // not resolved here, and may name groups that appear further down.
                    for (++i; i < w.size(); ++i) g.items.push_back(std::strtol(w[i].c_str(), nullptr, 10));
                }
            }
            groups.push_back(std::move(g));
        } else if (w[0] == "scan") {
            Group* g = group(Number(w, 1));
            if (!g) return false;
            Scan s;
            for (size_t i = 2; i + 1 < w.size(); ++i) {
                if (w[i] == "included") s.included = Number(w, ++i);
                else if (w[i] == "file") s.file = w[++i];
                else if (w[i] == "texture") s.texture = w[++i];
                else if (w[i] == "align" && i + 16 < w.size()) {
                    // The sixteen values are read only when all are present; otherwise the
                    // identity default stays. With align at index 6, the line needs words up to
                    // index 22.
                    for (int k = 0; k < 16; ++k) s.align[k] = std::strtof(w[++i].c_str(), nullptr);
                }
            }
            g->scans.push_back(s);
        } else if (w[0] == "corr") {
            Group* g = group(Number(w, 1));
            // Six words are the keyword, the group and the four numbers, so a short correspondence
            // fails the whole project, unlike a short group line.
            if (!g || w.size() < 6) return false;
            DrumlinCorrespondence c{};
            c.scanA = int(Number(w, 2)), c.vertexA = int(Number(w, 3)), c.scanB = int(Number(w, 4)), c.vertexB = int(Number(w, 5));
            g->corrs.push_back(c);
        }
    }
    // Without a root line rootId is still 0, so the project is then accepted only if a group 0
    // exists.
    return group(rootId) != nullptr;
}

// Turns a file id into a position in groups, or -1 when no group has it; GroupAt turns that -1
// into E_FAIL.
int DrumlinProjectData::IndexOf(long id) const
{
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].id == id) return int(i);
    return -1;
}

// ---------------------------------------------------------------------------

STDMETHODIMP CDrumlinScan::IsIncluded(LONG* value)
{
    if (!value) return E_POINTER;
    *value = Data().included;
    return S_OK;
}

// Checks the scan file's header and size and records the counts that the count and read methods
// rely on. Until it succeeds the counts are 0. An unusable file gives S_FALSE, which FAILED does
// not catch.
STDMETHODIMP CDrumlinScan::Prepare()
{
    // Reset first, so that a failed second call does not leave the path and counts of an earlier
    // success.
    m_Path.clear();
    m_nVertices = m_nTriangles = 0;
    std::wstring path;
    if (!JoinInside(m_pProject->folder, Data().file, path) || !IsRegularFile(path)) return S_FALSE;
    std::ifstream in(platform::ToUtf8(path), std::ios::binary);
    char magic[8];
    std::uint32_t nv = 0, nt = 0;
    if (!in.read(magic, 8) || std::memcmp(magic, "LVSCAN01", 8) != 0 || !in.read(reinterpret_cast<char*>(&nv), 4) ||
        !in.read(reinterpret_cast<char*>(&nt), 4))
        return S_FALSE;
    in.seekg(0, std::ios::end);
    const auto length = std::uint64_t(in.tellg());
    // The size must match exactly: 3 vertices and 1 triangle need 16 + 96 + 12 = 124 bytes. The
    // sum is done in 64 bits so large counts cannot wrap, and the limits keep the vertex count and
    // the index count (three a triangle) within a LONG.
    if (length != 16 + 32ull * nv + 12ull * nt || nv > 0x7fffffffu || nt > 0x7fffffffu / 3) return S_FALSE;
    m_Path = path;
    m_nVertices = nv;
    m_nTriangles = nt;
    return S_OK;
}

// The records are read from the scan's file straight into the caller's
// array, so a scan is not held twice while it is handed over.
bool CDrumlinScan::ReadRecords(std::uint64_t offset, std::uint64_t bytes, void* records) const
{
    // An empty path means Prepare has not succeeded.
    if (m_Path.empty()) return false;
    std::ifstream in(platform::ToUtf8(m_Path), std::ios::binary);
    in.seekg(0, std::ios::end);
    // The size is compared again because the file is reopened for each read and may have changed
    // since Prepare; the offsets hold only for the recorded counts.
    if (!in || std::uint64_t(in.tellg()) != 16 + 32ull * m_nVertices + 12ull * m_nTriangles) return false;
    in.seekg(std::streamoff(offset));
    return bool(in.read(static_cast<char*>(records), std::streamsize(bytes)));
}

// Returns the name as written in the project, without the folder. The caller owns the BSTR and
// frees it with SysFreeString.
STDMETHODIMP CDrumlinScan::TextureFileName(BSTR* name)
{
    if (!name) return E_POINTER;
    *name = SysAllocString(platform::FromUtf8(Data().texture).c_str());
    return S_OK;
}

// The caller's array must have room for 16 floats, copied in the order of the align line.
STDMETHODIMP CDrumlinScan::Alignment(float* matrix)
{
    if (!matrix) return E_POINTER;
    std::memcpy(matrix, Data().align, sizeof(Data().align));
    return S_OK;
}

STDMETHODIMP CDrumlinScan::VertexCount(LONG* count)
{
    if (!count) return E_POINTER;
    *count = LONG(m_nVertices);
    return S_OK;
}

STDMETHODIMP CDrumlinScan::ReadVertices(LONG count, DrumlinScanVertex* records)
{
    if (!records) return E_POINTER;
    // The count must equal VertexCount exactly; partial reads are not offered. It vouches for the
    // size of the caller's array, which receives 32 bytes a vertex.
    if (count < 0 || std::uint32_t(count) != m_nVertices) return S_FALSE;
    return ReadRecords(16, 32ull * m_nVertices, records) ? S_OK : S_FALSE;
}

STDMETHODIMP CDrumlinScan::TriangleCount(LONG* count)
{
    if (!count) return E_POINTER;
    *count = LONG(m_nTriangles);
    return S_OK;
}

// The count is in triangles, but the array must hold three LONGs for each.
STDMETHODIMP CDrumlinScan::ReadTriangles(LONG count, LONG* records)
{
    static_assert(sizeof(LONG) == sizeof(std::int32_t), "the file's indices are the records");
    if (!records) return E_POINTER;
    if (count < 0 || std::uint32_t(count) != m_nTriangles) return S_FALSE;
    // The indices follow the vertex records: with 100 vertices they start at byte 16 + 3200 =
    // 3216.
    return ReadRecords(16 + 32ull * m_nVertices, 12ull * m_nTriangles, records) ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------

STDMETHODIMP CDrumlinScanGroup::ItemCount(LONG* count)
{
    if (!count) return E_POINTER;
    *count = LONG(Data().items.size());
    return S_OK;
}

// Goes from the position in items to the group id, then to the group's index, and lets the project
// supply the shared object.
STDMETHODIMP CDrumlinScanGroup::Item(LONG index, IDrumlinScanGroup** group)
{
    if (!group) return E_POINTER;
    *group = nullptr;
    if (index < 0 || size_t(index) >= Data().items.size()) return E_INVALIDARG;
    const int at = m_pProject->IndexOf(Data().items[size_t(index)]);
    if (at < 0) return E_FAIL;  // an item naming no group
    return m_pOwner->GroupAt(at, group);
}

STDMETHODIMP CDrumlinScanGroup::ScanCount(LONG* count)
{
    if (!count) return E_POINTER;
    *count = LONG(Data().scans.size());
    return S_OK;
}

// Each call makes a new scan object, unlike groups, so Prepare has to be called on the very object
// that is then read.
STDMETHODIMP CDrumlinScanGroup::Scan(LONG index, IDrumlinScan** scan)
{
    if (!scan) return E_POINTER;
    *scan = nullptr;
    if (index < 0 || size_t(index) >= Data().scans.size()) return E_INVALIDARG;
    CComObject<CDrumlinScan>* object = nullptr;
    HRESULT hr = CComObject<CDrumlinScan>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->m_pProject = m_pProject;
    object->m_nGroup = m_nGroup;
    object->m_nScan = int(index);
    // CreateInstance leaves the reference count at 0; this QueryInterface adds the first
    // reference, which belongs to the caller.
    return object->QueryInterface(uuidof<IDrumlinScan>(), reinterpret_cast<void**>(scan));
}

STDMETHODIMP CDrumlinScanGroup::CorrespondenceCount(LONG* count)
{
    if (!count) return E_POINTER;
    *count = LONG(Data().corrs.size());
    return S_OK;
}

STDMETHODIMP CDrumlinScanGroup::ReadCorrespondences(LONG count, DrumlinCorrespondence* records)
{
    if (!records) return E_POINTER;
    // The caller sizes its array from CorrespondenceCount, and any other count is refused before
    // the copy.
    if (count != LONG(Data().corrs.size())) return E_INVALIDARG;
    std::memcpy(records, Data().corrs.data(), Data().corrs.size() * sizeof(DrumlinCorrespondence));
    return S_OK;
}

// Nothing to load: Parse has already read all the group's data.
STDMETHODIMP CDrumlinScanGroup::Prepare() { return S_OK; }

STDMETHODIMP CDrumlinScanGroup::IsIncluded(LONG* value)
{
    if (!value) return E_POINTER;
    *value = Data().included;
    return S_OK;
}

STDMETHODIMP CDrumlinScanGroup::GroupFlag(LONG* value)
{
    if (!value) return E_POINTER;
    *value = Data().flag;
    return S_OK;
}

// ---------------------------------------------------------------------------

STDMETHODIMP CDrumlinProject::Open(BSTR path, LONG)
{
    // The earlier project is closed first, so it is gone even if the new one cannot be opened.
    Close();
    if (!path) return E_POINTER;
    auto data = std::make_shared<DrumlinProjectData>();
    // Parsed into a local object, so a failure leaves the project closed rather than half loaded.
    // The result is then S_FALSE, a success code that callers must test for.
    if (!data->Parse(path)) return S_FALSE;
    m_pData = data;
    // One empty slot per group, at the same index as in the data; GroupAt fills them on demand.
    m_Groups.resize(data->groups.size());
    return S_OK;
}

STDMETHODIMP CDrumlinProject::Close()
{
    // Drops only the project's own references. Groups and scans still held by a client keep the
    // parsed data alive through their shared pointer.
    m_Groups.clear();
    m_pData.reset();
    return S_OK;
}

STDMETHODIMP CDrumlinProject::RootGroup(IDrumlinScanGroup** group)
{
    if (!group) return E_POINTER;
    *group = nullptr;
    if (!m_pData) return S_FALSE;
    return GroupAt(m_pData->IndexOf(m_pData->rootId), group);
}

HRESULT CDrumlinProject::GroupAt(int index, IDrumlinScanGroup** group)
{
    // Also covers the -1 of an unknown id, and a closed project, whose m_Groups is empty.
    if (index < 0 || size_t(index) >= m_Groups.size()) return E_FAIL;
    // One object per group, so that a group is the same object wherever it
    // appears in the tree.
    if (!m_Groups[size_t(index)]) {
        CComObject<CDrumlinScanGroup>* object = nullptr;
        HRESULT hr = CComObject<CDrumlinScanGroup>::CreateInstance(&object);
        if (FAILED(hr)) return hr;
        object->m_pProject = m_pData;
        object->m_nGroup = index;
        // A plain pointer, because m_Groups holds the group and a counted pointer back would form
        // a reference cycle.
        object->m_pOwner = this;
        m_Groups[size_t(index)] = object;
    }
    return m_Groups[size_t(index)]->QueryInterface(uuidof<IDrumlinScanGroup>(), reinterpret_cast<void**>(group));
}
