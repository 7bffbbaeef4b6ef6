// A part model holding every entity kind the model stream carries, and the
// helpers around it, shared by the stream tests and the part handler tests.
#pragma once

#include <string>
#include <vector>

#include "common/TalvexModel.h"
#include "io/ioModelStream.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReTexture.h"

// Two host configurations, keyed by the address of their entry here.
struct FakeConfigs {
    // Only the distinct addresses of these ints serve as keys; their values play no part. A copy
    // of the struct therefore has other keys.
    int defaultKey = 0, blueKey = 0, goneKey = 0;
    ioModelStreamConfigs_s Resolver()
    {
        // Both functions capture this object, so it must outlive the resolver and whatever holds
        // it. An unknown key gives an empty name, an unknown name gives null.
        ioModelStreamConfigs_s c;
        c.nameOf = [this](const void* key) -> std::wstring {
            if (key == &defaultKey) return L"Default";
            if (key == &blueKey) return L"Blue";
            if (key == &goneKey) return L"Gone";
            return L"";
        };
        c.find = [this](const std::wstring& name) -> const void* {
            if (name == L"Default") return &defaultKey;
            if (name == L"Blue") return &blueKey;
            return nullptr;  // "Gone" no longer exists in the document
        };
        return c;
    }
};

// n x n vertices, two triangles per cell, edges built and analysed.
inline ReMesh* MakeGrid(int n, float z = 0.0f)
{
    auto* mesh = new ReMesh;
    // Row by row, so vertex (i, j) has index j * n + i; the i * j term bends the sheet out of its
    // plane.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            mesh->AddVertex(RePoint<float>(0.1f * i, 0.1f * j, z + 0.01f * i * j));
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            // Lowest-numbered corner of the cell. With n = 3, cell (1, 1) has a = 4 and gives
            // faces 4 5 8 and 4 8 7, which share the diagonal 4-8 and wind the same way.
            const int a = j * n + i;
            mesh->AddFace(a, a + 1, a + n + 1);
            mesh->AddFace(a, a + n + 1, a + n);
        }
    // Edges are derived from the faces, so this comes after the last AddFace.
    mesh->CalculateEdgesFromFacesAndVertices(nullptr, true);
    mesh->Analysis(0);
    return mesh;
}

// Appends a generated picture of width x height, three bytes per pixel. The seed makes the
// pictures differ: 3 x 2 from seed 11 runs 11, 18, 25 up to 130.
inline void AddTexture(ReMesh& mesh, int width, int height, unsigned char seed)
{
    MeshTextureRecord rec;
    auto* pixels = new unsigned char[width * height * 3];
    for (int i = 0; i < width * height * 3; ++i)
        pixels[i] = static_cast<unsigned char>(seed + 7 * i);
    rec.SetPixels(pixels, width, height);
    rec.m_bImagePresent = 1;
    rec.m_Origin.Set(1.5f, -2.0f, 0.25f);
    rec.m_ViewDir[0] = 0.0f;
    rec.m_ViewDir[1] = 0.6f;
    rec.m_ViewDir[2] = 0.8f;
    // The list ends in a blank entry, and each picture is inserted just before it. Two calls leave
    // picture 0, picture 1 and the blank, so pictures keep the order of the calls.
    if (mesh.m_TextureRecords.empty())
        mesh.m_TextureRecords.emplace_back();
    mesh.m_TextureRecords.insert(mesh.m_TextureRecords.end() - 1, std::move(rec));
    mesh.SetFlag(RE_FLAG_TEXTURED, 1);
}

// A part holding every entity kind the stream carries.
inline void BuildModel(CTalvexModel& model, FakeConfigs& cfg)
{
    model.m_Model.SetName(L"Part1");

    auto* cloud = new RePointCloud;
    for (int i = 0; i < 5; ++i) {
        RePointCloudPoint p(1.0f * i, 2.0f * i, -0.5f * i);
        p.SetNormal(0.0f, 0.0f, 1.0f);
        p.SetColor(static_cast<BYTE>(10 * i), 20, 30);
        cloud->AddPoint(p);
    }
    cloud->GetPointAt(2).SetDeleted(1);  // not written
    cloud->SetColor(200, 100, 50);
    cloud->SetShown(1);
    // The zero inside the id would cut it short if it were handled as a string, hence the explicit
    // length.
    const BYTE persist[] = {1, 2, 3, 0, 255};
    cloud->SetKestoraPersistID(persist, 5);
    cloud->AddConfigProperty(&cfg.defaultKey, ReEntityProperty(RE_FLAG_SHOWN, ReColor(1, 2, 3), L"Steel"));
    // This key has a name but the name finds no key again, so the entry can be written yet not
    // bound to a configuration on reading.
    cloud->AddConfigProperty(&cfg.goneKey, ReEntityProperty(0, ReColor(4, 5, 6), L"Wood"));
    cloud->AddConfigProperty(nullptr, ReEntityProperty(0, ReColor(7, 8, 9), L"Unbound"));  // not written
    model.AddEntityIntoModel(cloud, L"Scan points", L"", 0, 1);

    auto* bare = new RePointCloud;  // all points deleted: count 0
    bare->AddPoint(RePointCloudPoint(1, 1, 1));
    bare->GetPointAt(0).SetDeleted(1);
    // The last character lies outside the 16-bit range, so the name also tests characters that
    // UTF-16 must split in two.
    model.AddEntityIntoModel(bare, L"Empty cloud \U0001F600", L"", 0, 1);

    ReMesh* textured = MakeGrid(6);
    AddTexture(*textured, 3, 2, 11);
    AddTexture(*textured, 1, 4, 90);
    textured->m_nTextureShown = 1;
    for (int i = 0; i < textured->GetNumOfVertices(); ++i) {
        if (i == 4)
            continue;  // no record: written as the default one
        VertexTexCoord_s* t = textured->GetVertexAt(i).GetOrCreateTexCoord();
        t->u = 0.01f * i;
        t->v = 1.0f - 0.02f * i;
        // Alternates between the two pictures added above; the blank entry at index 2 is not
        // referred to.
        t->texture = static_cast<SHORT>(i % 2);
        // Every third vertex also carries one extra texture with a pair of coordinates, the others
        // none. Vertex 3 gets texture 1 at (0.5, 0.75).
        if (i % 3 == 0) {
            t->extraTextures.AllocateExact(1);
            t->extraTextures[0] = 1;
            t->extraCoords.AllocateExact(2);
            t->extraCoords[0] = 0.5f;
            t->extraCoords[1] = 0.25f * i;
        }
    }
    textured->GetVertexAt(3).SetColor(9, 99, 199);
    textured->SetColor(0, 128, 255);
    textured->SetShown(0);
    textured->AddConfigProperty(&cfg.blueKey, ReEntityProperty(0, ReColor(0, 0, 255), L""));
    model.AddEntityIntoModel(textured, L"Textured scan", L"", 0, 1);

    ReMesh* one = MakeGrid(3, 1.0f);  // a single texture entry is not written
    one->m_TextureRecords.emplace_back();
    model.AddEntityIntoModel(one, L"Plain mesh", L"", 0, 1);

    // Built from face indices of the textured mesh, which has 50 faces, and added to the model
    // after it.
    auto* marked = new ReSubMesh(std::vector<int>{0, 1, 2, 9}, textured);
    marked->ConstructTopology();
    marked->m_nMark = 1;
    marked->SetShown(1);
    marked->SetSelected(1);  // not kept by the reader
    marked->SetFlag(0x80, 1);
    model.AddEntityIntoModel(marked, L"Region A", L"", 0, 1);

    // The indices are out of order on purpose of the data: 7 is the last of this mesh's 8 faces,
    // and a sorted list would differ from the one given.
    auto* region = new ReSubMesh(std::vector<int>{7, 3, 5}, one);
    region->ConstructTopology();
    model.AddEntityIntoModel(region, L"Region B", L"", 0, 1);
}

// Joins the entity names in model order, each closed by a semicolon, so names A and B give "A;B;"
// and an unnamed entity still shows.
inline std::wstring Names(const CTalvexModel& model)
{
    std::wstring all;
    for (int i = 0; i < model.m_Model.GetNumOfEntities(); ++i)
        all += model.m_Model.GetEntityAt(i)->GetName() + L";";
    return all;
}

// Fills the model with a name and a cloud unlike those of BuildModel, so earlier contents can be
// told from streamed ones.
inline void KeepSomething(CTalvexModel& model)
{
    auto* cloud = new RePointCloud;
    cloud->AddPoint(RePointCloudPoint(7, 7, 7));
    model.m_Model.SetName(L"Mine");
    model.AddEntityIntoModel(cloud, L"Keep me", L"", 0, 1);
}
