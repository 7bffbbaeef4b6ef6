// The scanning application's COM servers as their clients see them: the
// project server that opens ".scn" scan projects and serves their group tree
// and scans, and the scanner connector that hands a finished scan over.
#pragma once

#include <platform/atl.h>
#include <platform/com.h>

// A scan vertex as the project server delivers it (32 bytes): texture
// coordinates, position in the scan's own frame, 12 bytes not read.
struct DrumlinScanVertex {
    float u, v;
    float x, y, z;
    BYTE reserved[12];
};
static_assert(sizeof(DrumlinScanVertex) == 32);

// Two vertices of different scans of one group that are the same surface
// point (24 bytes): scan index and vertex index of each, 8 bytes not read.
struct DrumlinCorrespondence {
    int scanA, vertexA;
    int scanB, vertexB;
    BYTE reserved[8];
};
static_assert(sizeof(DrumlinCorrespondence) == 24);

struct IDrumlinScan : IUnknown {
    STDMETHOD(IsIncluded)(LONG* value) PURE;
    // S_OK when the scan can be read, S_FALSE otherwise.
    STDMETHOD(Prepare)() PURE;
    STDMETHOD(TextureFileName)(BSTR* name) PURE;
    // 16 floats in column order, elements 12-14 the translation.
    STDMETHOD(Alignment)(float* matrix) PURE;
    STDMETHOD(VertexCount)(LONG* count) PURE;
    STDMETHOD(ReadVertices)(LONG count, DrumlinScanVertex* records) PURE;
    STDMETHOD(TriangleCount)(LONG* count) PURE;
    // Three vertex indices a triangle.
    STDMETHOD(ReadTriangles)(LONG count, LONG* records) PURE;
};
DEFINE_INTERFACE_IID(IDrumlinScan, "de70d6a6-fb2b-4ba3-beef-2fd0546520c9");

struct IDrumlinScanGroup : IUnknown {
    STDMETHOD(ItemCount)(LONG* count) PURE;
    STDMETHOD(Item)(LONG index, IDrumlinScanGroup** group) PURE;
    STDMETHOD(ScanCount)(LONG* count) PURE;
    STDMETHOD(Scan)(LONG index, IDrumlinScan** scan) PURE;
    STDMETHOD(CorrespondenceCount)(LONG* count) PURE;
    STDMETHOD(ReadCorrespondences)(LONG count, DrumlinCorrespondence* records) PURE;
    STDMETHOD(Prepare)() PURE;
    STDMETHOD(IsIncluded)(LONG* value) PURE;
    STDMETHOD(GroupFlag)(LONG* value) PURE;
};
DEFINE_INTERFACE_IID(IDrumlinScanGroup, "230f1e54-54e8-4099-a38f-37c880237245");

struct IDrumlinProject : IUnknown {
    // S_OK when the project was opened.
    STDMETHOD(Open)(BSTR path, LONG mode) PURE;
    STDMETHOD(Close)() PURE;
    STDMETHOD(RootGroup)(IDrumlinScanGroup** group) PURE;
};
DEFINE_INTERFACE_IID(IDrumlinProject, "aaae20f6-8dce-4161-ac03-f8c7e259a1fd");

DEFINE_GUID_STR(CLSID_DrumlinProjectServer, "381204d9-e882-4047-b5cd-7fc3af8314d6");
inline constexpr const wchar_t* kDrumlinProjectProgID = L"Lumaview.DrumlinProject.1";

// The scanner connector: a client registers, connects, and hears event 1
// (flags, bit 0: a scan is ready) whose text GetString then gives.
struct IDrumlinConnectorCom : IDispatch {
    STDMETHOD(Register)(BSTR clientName, BSTR peerName, LONG value) PURE;
    // 0 when the connection was accepted.
    STDMETHOD(Connect)(LONG* result) PURE;
    STDMETHOD(Disconnect)() PURE;
    STDMETHOD(SetClientVersion)(BSTR version) PURE;
    STDMETHOD(GetString)(BSTR* text) PURE;
};
DEFINE_INTERFACE_IID(IDrumlinConnectorCom, "8812e7e7-fd97-4e8d-9555-4fe8a6b1a3c2");
DEFINE_GUID_STR(DIID__IDrumlinConnectorComEvents, "6983e5df-103b-43c6-92de-5a969d02c2cc");
DEFINE_GUID_STR(CLSID_DrumlinConnector, "68d8f7cb-8f22-469e-b593-0ca150f3d600");
inline constexpr const wchar_t* kDrumlinConnectorProgID = L"Lumaview.DrumlinConnector.1";
inline constexpr DISPID kDrumlinScanEvent = 1;
