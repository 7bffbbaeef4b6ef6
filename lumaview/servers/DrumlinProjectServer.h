// The scanning application's project server (stand-in): see the .cpp for
// the project file it reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <lumaview/DrumlinServers.h>

// The parsed project, shared by the project, group and scan objects. They refer to groups and
// scans by index, so neither vector may be reordered or shortened after Parse.
struct DrumlinProjectData {
    struct Scan {
        long included = 1;
        std::string file, texture;
        // The identity, kept when the scan line has no complete align entry.
        float align[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };
    struct Group {
        long id = 0, included = 1, flag = 1;
        // Ids of child groups as in the file, not indexes; IndexOf translates them when a child is
        // asked for.
        std::vector<long> items;
        std::vector<Scan> scans;
        std::vector<DrumlinCorrespondence> corrs;
    };
    // Ends with a slash, or is empty when the project path had no folder part.
    std::wstring folder;
    long rootId = 0;
    std::vector<Group> groups;

    bool Parse(const std::wstring& path);
    int IndexOf(long id) const;
};

class CDrumlinProject;

// A view of one scan in the shared data. Call Prepare first, then the counts, then the reads with
// arrays sized from those counts.
class CDrumlinScan : public CComObjectRootEx<CComSingleThreadModel>, public IDrumlinScan {
public:
    BEGIN_COM_MAP(CDrumlinScan)
    COM_INTERFACE_ENTRY(IDrumlinScan)
    END_COM_MAP()

    STDMETHOD(IsIncluded)(LONG* value) override;
    STDMETHOD(Prepare)() override;
    STDMETHOD(TextureFileName)(BSTR* name) override;
    STDMETHOD(Alignment)(float* matrix) override;
    STDMETHOD(VertexCount)(LONG* count) override;
    STDMETHOD(ReadVertices)(LONG count, DrumlinScanVertex* records) override;
    STDMETHOD(TriangleCount)(LONG* count) override;
    STDMETHOD(ReadTriangles)(LONG count, LONG* records) override;

    // Set together with the indexes by CDrumlinScanGroup::Scan; until then Data() has nothing to
    // refer to.
    std::shared_ptr<DrumlinProjectData> m_pProject;
    int m_nGroup = 0, m_nScan = 0;

private:
    // The indexes are not checked here; the methods that create the object have already checked
    // them.
    const DrumlinProjectData::Scan& Data() const { return m_pProject->groups[size_t(m_nGroup)].scans[size_t(m_nScan)]; }
    bool ReadRecords(std::uint64_t offset, std::uint64_t bytes, void* records) const;
    // The prepared scan: its file (empty when it cannot be read) and counts.
    std::wstring m_Path;
    std::uint32_t m_nVertices = 0, m_nTriangles = 0;
};

// A view of one group. Its children come from the project's cache, its scans are created on each
// request.
class CDrumlinScanGroup : public CComObjectRootEx<CComSingleThreadModel>, public IDrumlinScanGroup {
public:
    BEGIN_COM_MAP(CDrumlinScanGroup)
    COM_INTERFACE_ENTRY(IDrumlinScanGroup)
    END_COM_MAP()

    STDMETHOD(ItemCount)(LONG* count) override;
    STDMETHOD(Item)(LONG index, IDrumlinScanGroup** group) override;
    STDMETHOD(ScanCount)(LONG* count) override;
    STDMETHOD(Scan)(LONG index, IDrumlinScan** scan) override;
    STDMETHOD(CorrespondenceCount)(LONG* count) override;
    STDMETHOD(ReadCorrespondences)(LONG count, DrumlinCorrespondence* records) override;
    STDMETHOD(Prepare)() override;
    STDMETHOD(IsIncluded)(LONG* value) override;
    STDMETHOD(GroupFlag)(LONG* value) override;

    std::shared_ptr<DrumlinProjectData> m_pProject;
    int m_nGroup = 0;
    CDrumlinProject* m_pOwner = nullptr;  // the project keeps its groups alive

private:
    const DrumlinProjectData::Group& Data() const { return m_pProject->groups[size_t(m_nGroup)]; }
};

// Owns the parsed data and the group objects. Open comes before RootGroup, and the rest of the
// tree is reached from the root.
class CDrumlinProject : public CComObjectRootEx<CComSingleThreadModel>,
                        public CComCoClass<CDrumlinProject, &CLSID_DrumlinProjectServer>,
                        public IDrumlinProject {
public:
    DECLARE_REGISTRY_CLASS(kDrumlinProjectProgID, L"Lumaview.DrumlinProject", nullptr, THREADFLAGS_APARTMENT | REGFLAG_CURVER)
    BEGIN_COM_MAP(CDrumlinProject)
    COM_INTERFACE_ENTRY(IDrumlinProject)
    END_COM_MAP()

    STDMETHOD(Open)(BSTR path, LONG mode) override;
    STDMETHOD(Close)() override;
    STDMETHOD(RootGroup)(IDrumlinScanGroup** group) override;

    // For the group objects as well as RootGroup; it takes an index into the data's groups, not a
    // file id.
    HRESULT GroupAt(int index, IDrumlinScanGroup** group);

private:
    std::shared_ptr<DrumlinProjectData> m_pData;
    // Parallel to m_pData->groups; a null entry is a group not asked for yet.
    std::vector<CComPtr<IUnknown>> m_Groups;
};
