// The add-in's drawing of scan entities in Kestora's views, checked by
// measuring the host's pictures: areas, colours from the lighting formula,
// texture colours at known places, point counts, GL errors, and that drawing
// leaves the model as it was.
#include "addin/CKestoraDocument.h"
#include "addin/DocRegistry.h"
#include "common/utFlag.h"
#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReScanLine.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "kestora/host.h"
#include "kestora/offscreen.h"
#include "tests/support/AddinHarness.h"
#include "view/CDocView.h"
#include "view/ViewWindows.h"
#include "view/uiGL.h"
#include "view/uiDisplayCache.h"
#include "view/uiMeshInstance.h"
#include "view/uiOpenGLRender.h"

#include <platform/atl.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <set>
#include <vector>

using kestora::Host;
using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("viewdraw", true));

constexpr int kWidth = 640, kHeight = 480;
constexpr double kPi = 3.14159265358979323846;

using Image = std::vector<std::uint8_t>;

struct Rgb {
    int r, g, b;
};

Rgb At(const Image& image, int x, int y)
{
    const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
    return {image[i], image[i + 1], image[i + 2]};
}

bool Differs(const Image& a, const Image& b, std::size_t pixel, int tolerance = 6)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(a[pixel * 4 + c] - b[pixel * 4 + c]) > tolerance)
            return true;
    return false;
}

int CountDifferent(const Image& a, const Image& b, int tolerance = 6)
{
    int n = 0;
    for (std::size_t p = 0; p < static_cast<std::size_t>(kWidth) * kHeight; ++p)
        n += Differs(a, b, p, tolerance) ? 1 : 0;
    return n;
}

// A part in a fresh host, without its reference planes (they would lie over
// the entities drawn behind them).
struct Scene {
    std::unique_ptr<Host> host = StartHost();
    CKestoraPart* part = nullptr;

    Scene()
    {
        std::string error;
        EXPECT_TRUE(host->NewPart(&error)) << error;
        part = ActivePart(*host);
        host->ActiveDocument()->HideReferencePlanes();
    }
    ~Scene()
    {
        std::string error;
        host->Close(&error);
    }
    template <class T>
    T* Add(T* entity)
    {
        entity->SetShown(1);
        entity->CalculateBox();
        part->m_ScanModel.AddEntityIntoModel(entity, L"", L"", 0, 1);
        return entity;
    }
    Image Render(int view = 0)
    {
        Image image;
        std::string error;
        EXPECT_TRUE(host->RenderActiveDocumentView(view, kWidth, kHeight, image, &error)) << error;
        if (const char* dump = std::getenv("VIEWTEST_DUMP")) {
            static int n = 0;
            kestora::WritePng(std::string(dump) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(n++) + ".png", kWidth, kHeight, image, nullptr);
        }
        return image;
    }
    double Scale()
    {
        double scale = 0;
        CComPtr<IKestoraModelView> view;
        host->ActiveDocument()->QueryFirstView(&view);
        view->QueryScale(&scale);
        return scale;
    }
    CDocView* Controller()
    {
        return part && !part->m_Views.empty() ? part->m_Views.begin()->second : nullptr;
    }
    void Display(long mode)
    {
        std::string error;
        EXPECT_TRUE(host->SetActiveViewDisplayMode(mode, &error)) << error;
    }
    // Whether the last draw put the model's kept picture back.
    bool PictureReused() { return Controller()->Renderer()->m_Stats.modelPictureReused; }
    // The same state drawn in full: a draw without the temporary objects
    // (previews) lets the kept picture go; then they are put back and the
    // whole frame is drawn.
    Image RenderInFull()
    {
        CTalvexModel& model = part->m_ScanModel;
        const std::list<ReObject*> previews = model.m_TempObjects;
        for (ReObject* o : previews)
            model.RemoveTemporaryObject(o);
        Render();
        for (ReObject* o : previews)
            model.AddTemporaryObject(o);
        Image image = Render();
        EXPECT_FALSE(PictureReused());
        return image;
    }
};

// A UV sphere: `slices` around z, `stacks` from pole to pole, faces
// counter-clockwise seen from outside.
ReMesh* SphereMesh(double radius, int slices = 160, int stacks = 80, RePoint<double> centre = {0, 0, 0})
{
    auto* mesh = new ReMesh;
    mesh->AddVertex(RePoint<float>(centre[0], centre[1], centre[2] + radius));
    for (int i = 1; i < stacks; ++i) {
        const double phi = kPi * i / stacks;
        for (int j = 0; j < slices; ++j) {
            const double theta = 2 * kPi * j / slices;
            mesh->AddVertex(RePoint<float>(centre[0] + radius * std::sin(phi) * std::cos(theta),
                                           centre[1] + radius * std::sin(phi) * std::sin(theta),
                                           centre[2] + radius * std::cos(phi)));
        }
    }
    const int south = mesh->AddVertex(RePoint<float>(centre[0], centre[1], centre[2] - radius));
    auto ring = [&](int i, int j) { return 1 + (i - 1) * slices + (j % slices); };
    for (int j = 0; j < slices; ++j)
        mesh->AddFace(0, ring(1, j), ring(1, j + 1));
    for (int i = 1; i + 1 < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            mesh->AddFace(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
            mesh->AddFace(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
        }
    for (int j = 0; j < slices; ++j)
        mesh->AddFace(south, ring(stacks - 1, j + 1), ring(stacks - 1, j));
    mesh->CalculateEdgesFromFacesAndVertices();
    return mesh;
}

// Two triangles over the square [-h, h]^2 at height z, facing +z (or -z).
ReMesh* Square(double h, double z, bool up = true)
{
    auto* mesh = new ReMesh;
    mesh->AddVertex(RePoint<float>(-h, -h, z));
    mesh->AddVertex(RePoint<float>(h, -h, z));
    mesh->AddVertex(RePoint<float>(h, h, z));
    mesh->AddVertex(RePoint<float>(-h, h, z));
    if (up) {
        mesh->AddFace(0, 1, 2);
        mesh->AddFace(0, 2, 3);
    } else {
        mesh->AddFace(0, 2, 1);
        mesh->AddFace(0, 3, 2);
    }
    mesh->CalculateEdgesFromFacesAndVertices();
    return mesh;
}

// The square [-h, h]^2 at height 0 facing +z, as cells x cells cells of
// two triangles each.
ReMesh* GridSquare(double h, int cells)
{
    auto* mesh = new ReMesh;
    for (int i = 0; i <= cells; ++i)
        for (int j = 0; j <= cells; ++j)
            mesh->AddVertex(RePoint<float>(-h + 2 * h * j / cells, -h + 2 * h * i / cells, 0.0));
    const auto at = [cells](int i, int j) { return i * (cells + 1) + j; };
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            mesh->AddFace(at(i, j), at(i, j + 1), at(i + 1, j + 1));
            mesh->AddFace(at(i, j), at(i + 1, j + 1), at(i + 1, j));
        }
    mesh->CalculateEdgesFromFacesAndVertices();
    return mesh;
}

// The colour fixed-function lighting gives a surface of diffuse colour c
// whose normal points at the viewer, under the document's lights (at most
// two directional ones, as the renderer takes them): the standard formula,
// worked out here from the light records.
Rgb LitFacingViewer(IKestoraDoc* doc, const ReColor& c)
{
    CComQIPtr<IKestoraDocLights> lights(doc);
    long count = 0;
    lights->QueryLightCount(&count);
    double sum[3] = {0, 0, 0};
    const double colour[3] = {c.m_r / 255.0, c.m_g / 255.0, c.m_b / 255.0};
    int directional = 0;
    for (long i = 0; i < count && directional < 2; ++i) {
        KestoraLight l{};
        lights->QueryLight(i, &l);
        if (l.kind == kestora::kLightAmbient) {
            for (double& s : sum)
                s += l.ambient;  // material ambient is white
        } else if (l.kind == kestora::kLightDirectional) {
            ++directional;
            const double len = std::sqrt(l.direction[0] * l.direction[0] + l.direction[1] * l.direction[1] +
                                         l.direction[2] * l.direction[2]);
            const double nDotL = std::max(0.0, l.direction[2] / len);
            // Half vector of the light and the viewer (0, 0, 1).
            const double h[3] = {l.direction[0] / len, l.direction[1] / len, l.direction[2] / len + 1};
            const double hLen = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
            const double highlight = nDotL > 0 ? std::pow(std::max(0.0, h[2] / hLen), 90.0) : 0.0;
            for (int k = 0; k < 3; ++k)
                sum[k] += l.ambient + l.diffuse * l.colour[k] * colour[k] * nDotL + l.specular * highlight;
        }
    }
    auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return {byte(sum[0]), byte(sum[1]), byte(sum[2])};
}

void ExpectColour(const Rgb& seen, const Rgb& want, int tolerance, const char* what)
{
    EXPECT_NEAR(seen.r, want.r, tolerance) << what;
    EXPECT_NEAR(seen.g, want.g, tolerance) << what;
    EXPECT_NEAR(seen.b, want.b, tolerance) << what;
}

// Clusters of changed pixels (4-neighbourhood) and their sizes.
std::vector<int> Blobs(const Image& picture, const Image& background)
{
    std::vector<int> label(static_cast<std::size_t>(kWidth) * kHeight, 0), sizes;
    for (int start = 0; start < kWidth * kHeight; ++start) {
        if (label[start] || !Differs(picture, background, start))
            continue;
        int size = 0;
        std::vector<int> stack{start};
        label[start] = 1;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            ++size;
            const int x = p % kWidth, y = p / kWidth;
            for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= kWidth || ny >= kHeight)
                    continue;
                const int q = ny * kWidth + nx;
                if (!label[q] && Differs(picture, background, q)) {
                    label[q] = 1;
                    stack.push_back(q);
                }
            }
        }
        sizes.push_back(size);
    }
    return sizes;
}

// A flat 4 x 4 grid of vertices 10 apart in z = 0, two faces per square:
// vertex 4y + x at (10x, 10y), 18 faces.
void AddGrid4x4(ReMesh& mesh)
{
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            mesh.AddVertex(RePoint<float>(10.0f * x, 10.0f * y, 0.0f));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            const int a = 4 * y + x;
            mesh.AddFace(a, a + 1, a + 5);
            mesh.AddFace(a, a + 5, a + 4);
        }
}

}  // namespace

// A sphere of known radius in the orthographic view covers pi r^2 pixels;
// its centre has the lit colour of the mesh, or of the selection when
// selected, and the background when hidden.
TEST(ViewDraw, SphereAreaAndColoursFollowTheLightingAndTheStates)
{
    Scene scene;
    const Image empty = scene.Render();
    ReMesh* sphere = scene.Add(SphereMesh(40));
    sphere->SetColor(200, 60, 30);
    const Image shaded = scene.Render();
    const double radiusPixels = 40 * scene.Scale();
    const double area = kPi * radiusPixels * radiusPixels;
    EXPECT_NEAR(CountDifferent(shaded, empty), area, 0.02 * area);
    IKestoraDoc* doc = scene.host->ActiveDocument();
    ExpectColour(At(shaded, kWidth / 2, kHeight / 2), LitFacingViewer(doc, sphere->GetColor()), 3, "own colour");

    sphere->SetSelected(1);
    ExpectColour(At(scene.Render(), kWidth / 2, kHeight / 2), LitFacingViewer(doc, s_SelectionColor), 3,
                 "selected");
    // While Kestora's appearance dialog is open a selected entity shows the
    // colour being edited.
    std::string error;
    ASSERT_TRUE(scene.host->SetDocumentState(L"page", L"appearanceDlg_c", &error)) << error;
    ExpectColour(At(scene.Render(), kWidth / 2, kHeight / 2), LitFacingViewer(doc, sphere->GetColor()), 3,
                 "selected, appearance dialog open");
    ASSERT_TRUE(scene.host->SetDocumentState(L"page", L"-", &error)) << error;
    sphere->SetSelected(0);
    // Hovered: a red dashed box around it.
    sphere->SetHighlighted(1);
    const Image hovered = scene.Render();
    int red = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = At(hovered, x, y);
            red += c.r > 200 && c.g < 40 && c.b < 40 ? 1 : 0;
        }
    EXPECT_GT(red, 300);
    sphere->SetHighlighted(0);
    sphere->SetShown(0);
    const Image hidden = scene.Render();
    EXPECT_EQ(CountDifferent(hidden, empty), 0);
    sphere->SetShown(1);
    sphere->SetFlag(RE_FLAG_SUPPRESSED, 1);
    EXPECT_EQ(CountDifferent(scene.Render(), empty), 0);
}

// The quadric sphere of the same radius (GLU, 32 x 32) covers the same area.
TEST(ViewDraw, QuadricSphereCoversItsDisc)
{
    Scene scene;
    const Image empty = scene.Render();
    auto* sphere = new ReQuadricSphere;
    sphere->m_dRadius = 40;
    sphere->SetColor(30, 90, 200);
    scene.Add(sphere);
    const double r = 40 * scene.Scale();
    EXPECT_NEAR(CountDifferent(scene.Render(), empty), kPi * r * r, 0.02 * kPi * r * r);
}

// A piece of a sphere covers only its piece: half spheres about opposite
// poles across the view each cover half the disc, and not the same half.
TEST(ViewDraw, QuadricSpherePieceCoversOnlyItsPiece)
{
    std::vector<std::vector<bool>> covered;
    double r = 0;
    for (const double pole : {1.0, -1.0}) {
        Scene scene;
        const Image empty = scene.Render();
        auto* sphere = new ReQuadricSphere;
        sphere->m_dRadius = 40;
        sphere->m_Pole = ReVector<double>(pole, 0, 0);
        sphere->m_dPolarEnd = kPi / 2;
        sphere->SetColor(30, 90, 200);
        ASSERT_TRUE(sphere->IsPiece());
        scene.Add(sphere);
        const Image image = scene.Render();
        r = 40 * scene.Scale();
        EXPECT_NEAR(CountDifferent(image, empty), kPi * r * r / 2, 0.03 * kPi * r * r);
        std::vector<bool> mask(static_cast<std::size_t>(kWidth) * kHeight);
        for (std::size_t p = 0; p < mask.size(); ++p)
            mask[p] = Differs(image, empty, p);
        covered.push_back(std::move(mask));
    }
    int both = 0;
    for (std::size_t p = 0; p < covered[0].size(); ++p)
        both += covered[0][p] && covered[1][p] ? 1 : 0;
    EXPECT_LT(both, 0.02 * kPi * r * r);
}

// Each display mode draws the sphere its own way: shaded fills the disc,
// the edge modes draw lines only, hidden-line modes fewer than wireframe,
// the grey mode shows the hidden edges in grey.
TEST(ViewDraw, DisplayModesDrawFacesOrEdges)
{
    Scene scene;
    const Image empty = scene.Render();
    ReMesh* sphere = scene.Add(SphereMesh(40, 24, 12));
    sphere->SetColor(200, 60, 30);
    std::map<long, int> drawn;
    std::map<long, Image> pictures;
    for (long mode : {kestora::kDisplayShaded, kestora::kDisplayShadedEdges, kestora::kDisplayWireframe,
                      kestora::kDisplayHiddenRemoved, kestora::kDisplayHiddenGreyed}) {
        scene.Display(mode);
        pictures[mode] = scene.Render();
        drawn[mode] = CountDifferent(pictures[mode], empty);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "mode " << mode;
    }
    const double r = 40 * scene.Scale();
    EXPECT_NEAR(drawn[kestora::kDisplayShaded], kPi * r * r, 0.03 * kPi * r * r);
    EXPECT_NEAR(drawn[kestora::kDisplayShadedEdges], kPi * r * r, 0.03 * kPi * r * r);
    EXPECT_LT(drawn[kestora::kDisplayWireframe], drawn[kestora::kDisplayShaded] / 2);
    EXPECT_LT(drawn[kestora::kDisplayHiddenRemoved], drawn[kestora::kDisplayWireframe]);
    EXPECT_GT(drawn[kestora::kDisplayHiddenRemoved], 0);
    // Shaded with edges has black lines over the shaded faces; the grey
    // mode adds grey hidden edges to the hidden-line picture.
    auto count = [&](const Image& image, std::function<bool(const Rgb&)> test) {
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                n += test(At(image, x, y)) ? 1 : 0;
        return n;
    };
    EXPECT_GT(count(pictures[kestora::kDisplayShadedEdges], [](const Rgb& c) { return c.r + c.g + c.b < 30; }), 100);
    auto grey = [](const Rgb& c) { return c.r == 192 && c.g == 192 && c.b == 192; };
    EXPECT_GT(count(pictures[kestora::kDisplayHiddenGreyed], grey), 100);
    EXPECT_EQ(count(pictures[kestora::kDisplayHiddenRemoved], grey), 0);
}

// A mesh of more triangles than the renderer is handed at a time goes in
// pieces, the last one short: together they cover the square exactly as its
// two triangles do, with no gap where one piece ends and the next begins.
TEST(ViewDraw, AMeshDrawnInPiecesShowsWhatOneDrawShows)
{
    Image whole, pieces;
    {
        Scene scene;
        const Image empty = scene.Render();
        scene.Add(Square(60, 0));
        whole = scene.Render();
        // Seen from the isometric direction: 1 / sqrt(3) of its area.
        const double area = 120 * scene.Scale() * 120 * scene.Scale() / std::sqrt(3.0);
        EXPECT_NEAR(CountDifferent(whole, empty), area, 0.03 * area);
    }
    {
        Scene scene;
        ReMesh* grid = scene.Add(GridSquare(60, 520));
        ASSERT_GT(grid->GetNumOfFaces(), 2 * (1 << 18));
        pieces = scene.Render();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    EXPECT_EQ(CountDifferent(whole, pieces, 2), 0);
}

// The colours of QuarterTexturedSquare's texture: lower left, lower right,
// upper left, upper right.
constexpr unsigned char kQuarterColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

// A 60-wide square (Square(60, 0)) mapped once onto an 8 x 8 texture whose
// quarters have the kQuarterColours, shown textured.
ReMesh* QuarterTexturedSquare()
{
    ReMesh* square = Square(60, 0);
    auto* pixels = new unsigned char[8 * 8 * 3];  // bottom row first
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(y * 8 + x) * 3 + c] = kQuarterColours[(y >= 4 ? 2 : 0) + (x >= 4 ? 1 : 0)][c];
    MeshTextureRecord record;
    record.SetPixels(pixels, 8, 8);
    square->m_TextureRecords.push_back(std::move(record));
    square->m_TextureRecords.emplace_back();
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int v = 0; v < 4; ++v) {
        VertexTexCoord_s* tc = square->GetVertexAt(v).GetOrCreateTexCoord();
        tc->u = uv[v][0];
        tc->v = uv[v][1];
        tc->texture = 0;
    }
    square->SetFlag(RE_FLAG_TEXTURED, 1);
    square->m_nTextureShown = 1;
    return square;
}

// A textured square shows its texture's four colours in its four quarters;
// a texture that did not load leaves its faces in the vertices' colours.
TEST(ViewDraw, TextureColoursAtKnownPlaces)
{
    Scene scene;
    const Image empty = scene.Render();
    ReMesh* square = QuarterTexturedSquare();
    scene.Add(square);
    const Image textured = scene.Render();
    const int d = static_cast<int>(30 * scene.Scale());
    const int cx = kWidth / 2, cy = kHeight / 2;
    ExpectColour(At(textured, cx - d, cy + d), {255, 0, 0}, 2, "lower left");
    ExpectColour(At(textured, cx + d, cy + d), {0, 255, 0}, 2, "lower right");
    ExpectColour(At(textured, cx - d, cy - d), {0, 0, 255}, 2, "upper left");
    ExpectColour(At(textured, cx + d, cy - d), {255, 255, 0}, 2, "upper right");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The image is gone: the faces still draw, lit in their vertices' colour.
    square->m_TextureRecords.front().SetPixels(nullptr, 0, 0);
    for (int v = 0; v < 4; ++v)
        square->GetVertexAt(v).SetColor(20, 40, 220);
    MarkEntityDisplayChanged(square);
    const Image untextured = scene.Render();
    ExpectColour(At(untextured, cx + d, cy + d), LitFacingViewer(scene.host->ActiveDocument(), ReColor(20, 40, 220)), 3,
                 "vertex colours");
}

// A face with coordinates in several textures draws with the lowest loaded
// one, whether that is a corner's own texture or one of its extra ones; when
// that image is missing, the next texture takes the face.
TEST(ViewDraw, AFaceDrawsWithItsLowestLoadedTexture)
{
    Scene scene;
    ReMesh* square = Square(60, 0);
    auto solid = [](unsigned char r, unsigned char g, unsigned char b) {
        auto* pixels = new unsigned char[4 * 4 * 3];
        for (int i = 0; i < 16; ++i)
            pixels[3 * i] = r, pixels[3 * i + 1] = g, pixels[3 * i + 2] = b;
        MeshTextureRecord record;
        record.SetPixels(pixels, 4, 4);
        return record;
    };
    square->m_TextureRecords.push_back(solid(255, 0, 0));  // texture 0: red
    square->m_TextureRecords.push_back(solid(0, 255, 0));  // texture 1: green
    square->m_TextureRecords.emplace_back();
    for (int v = 0; v < 4; ++v) {
        VertexTexCoord_s* tc = square->GetVertexAt(v).GetOrCreateTexCoord();
        tc->u = 0.5f, tc->v = 0.5f, tc->texture = 1;
        tc->extraTextures.InsertAt(0, 0);
        tc->extraCoords.InsertAt(0, 0.5f, 2);
    }
    square->SetFlag(RE_FLAG_TEXTURED, 1);
    square->m_nTextureShown = 1;
    scene.Add(square);
    const int cx = kWidth / 2, cy = kHeight / 2, d = static_cast<int>(20 * scene.Scale());
    const Image both = scene.Render();
    ExpectColour(At(both, cx - d, cy + d), {255, 0, 0}, 2, "lower texture first");
    ExpectColour(At(both, cx + d, cy - d), {255, 0, 0}, 2, "lower texture first");

    square->m_TextureRecords.front().SetPixels(nullptr, 0, 0);
    MarkEntityDisplayChanged(square);
    const Image next = scene.Render();
    ExpectColour(At(next, cx - d, cy + d), {0, 255, 0}, 2, "next texture");
    ExpectColour(At(next, cx + d, cy - d), {0, 255, 0}, 2, "next texture");
}

// N points far apart light N separate squares of the renderer's point size.
TEST(ViewDraw, IsolatedPointsLightOneSquareEach)
{
    Scene scene;
    const Image empty = scene.Render();
    auto* cloud = new RePointCloud;
    const int n = 9;
    for (int i = 0; i < n; ++i)
        cloud->AddPoint(RePointCloudPoint(-80.3f + 20.1f * i, 10.2f * ((i % 3) - 1) + 0.3f, 0.0f));
    cloud->SetColor(200, 30, 30);
    scene.Add(cloud);
    const Image picture = scene.Render();
    const int size = scene.Controller()->Renderer()->PointSizeFor(*cloud);
    ASSERT_GE(size, 1);
    const std::vector<int> blobs = Blobs(picture, empty);
    ASSERT_EQ(static_cast<int>(blobs.size()), n);
    for (int b : blobs)
        EXPECT_EQ(b, size * size);
    // A selected point is drawn one pixel larger, in the selection colour.
    cloud->SetFlag(RE_FLAG_ELEMENT_SELECTION, 1);
    cloud->GetPointAt(4).SetSelected(1);
    const std::vector<int> selected = Blobs(scene.Render(), empty);
    ASSERT_EQ(static_cast<int>(selected.size()), n);
    EXPECT_EQ(*std::max_element(selected.begin(), selected.end()), (size + 1) * (size + 1));
}

// A translucent mesh is sorted back to front for the view being drawn: two
// views looking from opposite sides both show the near layer on top.
TEST(ViewDraw, TranslucentLayersSortForEachView)
{
    Scene scene;
    // One mesh of two layers: the +z layer faces +z, the -z layer faces -z,
    // so from either side the near layer is seen from the front (its own
    // colour) and the far one from the back (the complement).
    ReMesh* layers = Square(40, 10, true);
    const int base = layers->GetNumOfVertices();
    for (const auto& [x, y] : {std::pair{-40, -40}, {40, -40}, {40, 40}, {-40, 40}})
        layers->AddVertex(RePoint<float>(x, y, -10));
    layers->AddFace(base, base + 2, base + 1);
    layers->AddFace(base, base + 3, base + 2);
    layers->CalculateEdgesFromFacesAndVertices();
    layers->SetColor(255, 0, 0);
    layers->SetAlpha(128);
    scene.Add(layers);
    std::string error;
    ASSERT_TRUE(scene.host->AddActiveDocumentView(&error)) << error;
    ASSERT_TRUE(scene.host->SetViewOrientation(L"back", &error)) << error;  // the first view turns round
    // Away from the origin, where the host draws its triad.
    const Rgb back = At(scene.Render(0), kWidth / 2 + 40, kHeight / 2 + 40);
    const Rgb front = At(scene.Render(1), kWidth / 2 + 40, kHeight / 2 + 40);
    // Red (own colour) drawn last dominates cyan (complement) in both views.
    EXPECT_GT(front.r, front.g + 20);
    EXPECT_GT(back.r, back.g + 20);
    EXPECT_NEAR(front.r, back.r, 3);
    EXPECT_NEAR(front.g, back.g, 3);
}

// A second view of the part draws the same picture as the first.
TEST(ViewDraw, SecondViewDrawsTheSamePicture)
{
    Scene scene;
    scene.Add(SphereMesh(30, 48, 24))->SetColor(90, 160, 60);
    auto* cloud = new RePointCloud;
    for (int i = 0; i < 50; ++i)
        cloud->AddPoint(RePointCloudPoint(50 + i, i % 7, 0));
    scene.Add(cloud);
    std::string error;
    ASSERT_TRUE(scene.host->AddActiveDocumentView(&error)) << error;
    ASSERT_EQ(scene.host->ActiveDocumentViewCount(), 2);
    EXPECT_EQ(scene.part->m_Views.size(), 2u);
    const Image first = scene.Render(0), second = scene.Render(1);
    EXPECT_EQ(CountDifferent(first, second), 0);
}

// A mesh that moves is drawn where it now is: the prepared data follows
// changes of the entity.
TEST(ViewDraw, PreparedDataFollowsTheEntity)
{
    Scene scene;
    const Image empty = scene.Render();
    ReMesh* sphere = scene.Add(SphereMesh(20, 32, 16));
    sphere->SetColor(40, 40, 160);
    const Image before = scene.Render();
    EXPECT_TRUE(Differs(before, empty, static_cast<std::size_t>(kHeight / 2) * kWidth + kWidth / 2));
    sphere->MoveBy(ReVector<double>(60, 0, 0));
    const Image after = scene.Render();
    EXPECT_FALSE(Differs(after, empty, static_cast<std::size_t>(kHeight / 2) * kWidth + kWidth / 2));
    const int x = kWidth / 2 + static_cast<int>(60 * scene.Scale());
    EXPECT_TRUE(Differs(after, empty, static_cast<std::size_t>(kHeight / 2) * kWidth + x));
}

// A mesh's buffers hold exactly what it says, worked out here from its
// records: positions (a non-finite one as 0), unit normals, the corners of
// the drawable faces (live, corners that exist and are finite) split by
// selection, and the ends of the live edges split the same way.
TEST(ViewDraw, MeshBuffersHoldTheDrawableElements)
{
    kestora::OffscreenSurface surface(16, 16);
    ASSERT_TRUE(surface.MakeCurrent());
    ReMesh mesh;
    AddGrid4x4(mesh);
    const int nan = mesh.AddVertex(RePoint<float>(std::numeric_limits<float>::quiet_NaN(), 0, 0));
    mesh.AddFace(0, 1, nan);
    mesh.CalculateEdgesFromFacesAndVertices();
    mesh.SetFaceArraySize(mesh.GetNumOfFaces() + 1);
    mesh.GetFaceAt(mesh.GetNumOfFaces() - 1).SetThreeVerticesID(0, 1, 999);
    mesh.m_dwFlag |= RE_FLAG_ELEMENT_SELECTION;
    for (int f : {3, 7, 11})
        mesh.GetFaceAt(f).m_dwFlag |= RE_FLAG_SELECTED;
    mesh.GetFaceAt(5).SetDeleted(1);
    mesh.GetFaceAt(7).SetDeleted(1);
    std::vector<int> gridEdges;
    for (int e = 0; e < mesh.GetNumOfEdges(); ++e)
        if (mesh.GetEdgeAt(e).m_nVertexID[0] < 16 && mesh.GetEdgeAt(e).m_nVertexID[1] < 16)
            gridEdges.push_back(e);
    ASSERT_GE(gridEdges.size(), 2u);
    mesh.GetEdgeAt(gridEdges[0]).m_dwFlag |= RE_FLAG_SELECTED;
    mesh.GetEdgeAt(gridEdges[1]).SetDeleted(1);

    std::vector<GLuint> plain, selected, edges, selectedEdges;
    const int nv = mesh.GetNumOfVertices();
    auto finite = [&](int v) {
        return v >= 0 && v < nv && std::isfinite(mesh.GetVertexAt(v).X()) && std::isfinite(mesh.GetVertexAt(v).Y());
    };
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted() || !finite(t.m_nVertexID[0]) || !finite(t.m_nVertexID[1]) || !finite(t.m_nVertexID[2]))
            continue;
        for (int v : t.m_nVertexID)
            (t.IsSelected() ? selected : plain).push_back(static_cast<GLuint>(v));
    }
    for (int e = 0; e < mesh.GetNumOfEdges(); ++e) {
        const ReEdge& edge = mesh.GetEdgeAt(e);
        if (edge.IsDeleted() || !finite(edge.m_nVertexID[0]) || !finite(edge.m_nVertexID[1]))
            continue;
        for (int v : edge.m_nVertexID)
            (edge.IsSelected() ? selectedEdges : edges).push_back(static_cast<GLuint>(v));
    }
    ASSERT_EQ(selected.size(), 6u);
    ASSERT_EQ(selectedEdges.size(), 2u);

    uiDisplayCache_c cache;
    cache.BeginFrame();
    uiMeshBuffers_s& b = cache.Mesh(mesh);
    cache.EnsureEdges(mesh, b);
    auto read = [](GLenum target, const uiBuffer_s& buffer, auto value) {
        std::vector<decltype(value)> out(static_cast<std::size_t>(buffer.count) * (target == GL_ARRAY_BUFFER ? 3 : 1));
        if (buffer.id && !out.empty()) {
            glBindBuffer(target, buffer.id);
            glGetBufferSubData(target, 0, static_cast<GLsizeiptr>(out.size() * sizeof(value)), out.data());
            glBindBuffer(target, 0);
        }
        return out;
    };
    EXPECT_EQ(read(GL_ELEMENT_ARRAY_BUFFER, b.faces, GLuint()), plain);
    EXPECT_EQ(read(GL_ELEMENT_ARRAY_BUFFER, b.selectedFaces, GLuint()), selected);
    EXPECT_EQ(read(GL_ELEMENT_ARRAY_BUFFER, b.edges, GLuint()), edges);
    EXPECT_EQ(read(GL_ELEMENT_ARRAY_BUFFER, b.selectedEdges, GLuint()), selectedEdges);
    const std::vector<float> positions = read(GL_ARRAY_BUFFER, b.positions, 0.0f);
    const std::vector<float> normals = read(GL_ARRAY_BUFFER, b.normals, 0.0f);
    ASSERT_EQ(positions.size(), static_cast<std::size_t>(nv) * 3);
    ASSERT_EQ(normals.size(), positions.size());
    for (int v = 0; v < nv; ++v) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(positions[3 * v + c], finite(v) ? mesh.GetVertexAt(v)[c] : 0.0f) << v;
        // A flat grid facing +z; vertices of no drawable face point there too.
        EXPECT_EQ(normals[3 * v], 0.0f);
        EXPECT_EQ(normals[3 * v + 1], 0.0f);
        EXPECT_EQ(normals[3 * v + 2], 1.0f);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    cache.EndFrame();
    cache.Clear(true);
}

// A mesh whose buffers pass 2 MB keeps their values in blocks of its own
// that the renderer reads in place: what the renderer reads back is the
// mesh's positions, unit normals and face corners, after a first build,
// after faces were deleted (new blocks) and after the positions moved (the
// renderer's own storage again).
TEST(ViewDraw, LargeMeshBuffersHoldTheMeshInBlocksTheRendererReads)
{
    kestora::OffscreenSurface surface(16, 16);
    ASSERT_TRUE(surface.MakeCurrent());
    std::unique_ptr<ReMesh> mesh(SphereMesh(20, 640, 320));
    ASSERT_GE(static_cast<std::size_t>(mesh->GetNumOfVertices()) * 12, std::size_t(2) << 20);
    auto read = [](GLenum target, const uiBuffer_s& buffer, auto value, std::size_t perElement) {
        std::vector<decltype(value)> out(static_cast<std::size_t>(buffer.count) * perElement);
        if (buffer.id && !out.empty()) {
            glBindBuffer(target, buffer.id);
            glGetBufferSubData(target, 0, static_cast<GLsizeiptr>(out.size() * sizeof(value)), out.data());
            glBindBuffer(target, 0);
        }
        return out;
    };
    auto expectHoldsTheMesh = [&](const uiMeshBuffers_s& b) {
        std::vector<GLuint> corners;
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
            if (!mesh->GetFaceAt(f).IsDeleted())
                for (int v : mesh->GetFaceAt(f).m_nVertexID)
                    corners.push_back(static_cast<GLuint>(v));
        EXPECT_TRUE(read(GL_ELEMENT_ARRAY_BUFFER, b.faces, GLuint(), 1) == corners);
        const std::vector<float> positions = read(GL_ARRAY_BUFFER, b.positions, 0.0f, 3);
        const std::vector<float> normals = read(GL_ARRAY_BUFFER, b.normals, 0.0f, 3);
        const int nv = mesh->GetNumOfVertices();
        ASSERT_EQ(positions.size(), static_cast<std::size_t>(nv) * 3);
        ASSERT_EQ(normals.size(), positions.size());
        int wrong = 0;
        for (int v = 0; v < nv; ++v) {
            const float* n = &normals[3 * static_cast<std::size_t>(v)];
            wrong += std::fabs(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) - 1.0f) > 1e-4f;
            for (int c = 0; c < 3; ++c)
                wrong += positions[3 * static_cast<std::size_t>(v) + c] != mesh->GetVertexAt(v)[c];
        }
        EXPECT_EQ(wrong, 0);
    };

    uiDisplayCache_c cache;
    cache.BeginFrame();
    {
        const uiMeshBuffers_s& b = cache.Mesh(*mesh);
        EXPECT_TRUE(b.positions.own && b.normals.own && b.faces.own);
        expectHoldsTheMesh(b);
    }
    for (int f = 0; f < 1000; ++f)
        mesh->GetFaceAt(f).SetDeleted(1);
    MarkEntityDisplayChanged(mesh.get());
    {
        const uiMeshBuffers_s& b = cache.Mesh(*mesh);
        EXPECT_TRUE(b.positions.own && b.faces.own);
        expectHoldsTheMesh(b);
    }
    for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
        ReVertex& p = mesh->GetVertexAt(v);
        p.Set(p.X() * 1.5f + 3, p.Y(), p.Z() * 0.5f);
    }
    MarkEntityPositionsChanged(mesh.get());
    {
        // Moved positions go into the blocks the buffers have: no new storage.
        const void* positionsBlock = cache.Mesh(*mesh).positions.own.get();
        const void* normalsBlock = cache.Mesh(*mesh).normals.own.get();
        EXPECT_TRUE(positionsBlock && normalsBlock);
        expectHoldsTheMesh(cache.Mesh(*mesh));
        for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
            ReVertex& p = mesh->GetVertexAt(v);
            p.Set(p.X() - 1, p.Y() * 2, p.Z());
        }
        MarkEntityPositionsChanged(mesh.get());
        const uiMeshBuffers_s& b = cache.Mesh(*mesh);
        EXPECT_TRUE(b.positions.own.get() == positionsBlock && b.normals.own.get() == normalsBlock);
        expectHoldsTheMesh(b);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    cache.EndFrame();
    cache.Clear(true);
}

// The defect overlay marks every vertex whose live faces do not make one
// fan, worked out here from each vertex's link (the sides opposite it): one
// fan when the sides form one chain or one loop.  A grid (inner, side and
// corner vertices), two bowties (a pinch of two and of three faces), a
// vertex left with deleted faces only, and a deleted vertex of a pinch.
TEST(ViewDraw, DefectOverlayMarksTheVerticesThatAreNotOneFan)
{
    kestora::OffscreenSurface surface(16, 16);
    ASSERT_TRUE(surface.MakeCurrent());
    ReMesh mesh;
    AddGrid4x4(mesh);
    // Faces pinched at vertex 15 (the grid's corner) and at a new vertex.
    const auto add = [&](float x, float y) { return mesh.AddVertex(RePoint<float>(x, y, 1.0f)); };
    const int p = 15, q = add(40, 40), r = add(35, 45), hub = add(100, 0);
    mesh.AddFace(p, q, r);
    std::vector<int> ring;
    for (int k = 0; k < 6; ++k)
        ring.push_back(add(100.0f + 5.0f * std::cos(k * 1.0f), 5.0f * std::sin(k * 1.0f)));
    for (int k = 0; k < 6; k += 2)
        mesh.AddFace(hub, ring[k], ring[k + 1]);
    const int lonely = add(60, 60), l1 = add(61, 60), l2 = add(60, 61);
    const int gone = add(80, 80), g1 = add(81, 80), g2 = add(80, 81), g3 = add(79, 80), g4 = add(80, 79);
    mesh.AddFace(gone, g1, g2);
    mesh.AddFace(gone, g3, g4);
    const int lonelyFace = mesh.AddFace(lonely, l1, l2);
    mesh.CalculateEdgesFromFacesAndVertices();
    mesh.GetFaceAt(lonelyFace).SetDeleted(1);
    mesh.GetVertexAt(gone).SetDeleted(1);

    std::vector<GLuint> expected;
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
        std::map<int, std::vector<int>> link;  // neighbour -> neighbours across the opposite sides
        int faces = 0;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            const int k = t.GetVertexIndex(v);
            if (t.IsDeleted() || k < 0)
                continue;
            ++faces;
            const int a = t.m_nVertexID[(k + 1) % 3], b = t.m_nVertexID[(k + 2) % 3];
            link[a].push_back(b);
            link[b].push_back(a);
        }
        if (faces == 0 || mesh.GetVertexAt(v).IsDeleted())
            continue;
        int ends = 0;
        bool branched = false;
        for (const auto& [n, across] : link) {
            ends += across.size() == 1 ? 1 : 0;
            branched = branched || across.size() > 2;
        }
        // One chain or loop: no branch, at most two ends, and all of the
        // link reached from one neighbour.
        std::set<int> reached{link.begin()->first};
        for (std::vector<int> todo{link.begin()->first}; !todo.empty();) {
            const int n = todo.back();
            todo.pop_back();
            for (int m : link[n])
                if (reached.insert(m).second)
                    todo.push_back(m);
        }
        if (branched || ends > 2 || reached.size() != link.size())
            expected.push_back(static_cast<GLuint>(v));
    }
    ASSERT_EQ(expected, (std::vector<GLuint>{static_cast<GLuint>(p), static_cast<GLuint>(hub)}));

    uiDisplayCache_c cache;
    cache.BeginFrame();
    uiMeshBuffers_s& b = cache.Mesh(mesh);
    cache.EnsureOverlay(mesh, b);
    std::vector<GLuint> points(static_cast<std::size_t>(b.overlayPoints.count));
    if (!points.empty()) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.overlayPoints.id);
        glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(points.size() * sizeof(GLuint)),
                           points.data());
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    EXPECT_EQ(points, expected);
    cache.EndFrame();
    cache.Clear(true);
}

// A mesh whose vertices moved in place, told as a move of positions only,
// draws the same picture as the same mesh prepared from nothing (a small
// mesh, and a large one whose normals are gathered per vertex on several
// threads, moved twice); a face deleted afterwards and told as a change of
// the entity disappears.
TEST(ViewDraw, MovedPositionsDrawLikeAFreshMesh)
{
    for (const int segments : {32, 640}) {
        SCOPED_TRACE(segments);
        Scene scene;
        const Image empty = scene.Render();
        ReMesh* sphere = scene.Add(SphereMesh(20, segments, segments / 2));
        sphere->SetColor(40, 160, 40);
        scene.Render();
        // Squash and shift it: new positions and new normals, twice.
        for (const float squash : {0.7f, 0.8f}) {
            for (int v = 0; v < sphere->GetNumOfVertices(); ++v) {
                ReVertex& p = sphere->GetVertexAt(v);
                p.Set(p.X() * 1.2f + 5, p.Y() * squash, p.Z());
            }
            sphere->ReCalculateFaceNormal();
            sphere->CalculateBox();
            MarkEntityPositionsChanged(sphere);
            const Image moved = scene.Render();
            MarkEntityDisplayChanged(sphere);
            const Image fresh = scene.Render();
            EXPECT_EQ(CountDifferent(moved, fresh), 0);
            EXPECT_GT(CountDifferent(moved, empty), 0);
            MarkEntityPositionsChanged(sphere);  // the next move keeps the faces' lists
            scene.Render();
        }
        if (segments > 32)
            continue;

        for (int f = 0; f < sphere->GetNumOfFaces(); ++f)
            sphere->GetFaceAt(f).SetDeleted(1);
        MarkEntityDisplayChanged(sphere);
        EXPECT_EQ(CountDifferent(scene.Render(), empty), 0);
    }
}

// A mesh drawn in its vertices' colours shows new colours once the page
// says so (colouring on again, or the colours marked changed): the same
// picture as the mesh prepared from nothing, in the new hue; off again, its
// own colour.
TEST(ViewDraw, VertexColoursFollowTheirChangesAlone)
{
    Scene scene;
    ReMesh* sphere = scene.Add(SphereMesh(20, 64, 32));
    sphere->SetColor(40, 160, 40);
    scene.Render();
    const auto paint = [&](int channel) {
        const ReColor c(channel == 0 ? 220 : 30, channel == 1 ? 220 : 30, channel == 2 ? 220 : 30);
        for (int v = 0; v < sphere->GetNumOfVertices(); ++v)
            sphere->GetVertexAt(v).SetColor(c);
    };
    const auto expectHue = [&](const Image& picture, int channel, const char* what) {
        const Rgb seen = At(picture, kWidth / 2, kHeight / 2);
        const int value[3] = {seen.r, seen.g, seen.b};
        for (int k = 0; k < 3; ++k) {
            if (k != channel) {
                EXPECT_GT(value[channel], value[k] + 60) << what << ", channel " << k;
            }
        }
    };
    const auto expectFresh = [&](const Image& picture) {
        MarkEntityDisplayChanged(sphere);
        EXPECT_EQ(CountDifferent(picture, scene.Render()), 0);
    };
    paint(0);
    SetMeshVertexColoured(sphere, true);
    const Image red = scene.Render();
    expectHue(red, 0, "colouring on");
    expectFresh(red);
    paint(2);
    SetMeshVertexColoured(sphere, true);
    const Image blue = scene.Render();
    expectHue(blue, 2, "colouring on again");
    expectFresh(blue);
    paint(1);
    MarkMeshColoursChanged(sphere);
    const Image green = scene.Render();
    expectHue(green, 1, "colours marked changed");
    expectFresh(green);
    SetMeshVertexColoured(sphere, false);
    ExpectColour(At(scene.Render(), kWidth / 2, kHeight / 2),
                 LitFacingViewer(scene.host->ActiveDocument(), sphere->GetColor()), 3, "own colour");
}

// Every entity kind in every mode: no GL error is left, the model is the
// same before and after drawing (no texture records added, curve ends
// untouched), and the half-edge mesh's drawing leaves the lights on for
// the mesh drawn after it.
TEST(ViewDraw, EveryKindDrawsWithoutErrorsAndWithoutChangingTheModel)
{
    Scene scene;
    const Image empty = scene.Render();
    ReMesh* sphere = scene.Add(SphereMesh(25, 160, 80, {-60, 0, 0}));
    sphere->SetColor(200, 60, 30);
    // Translucent textured mesh whose vertices have no texture records.
    ReMesh* glass = Square(15, 5);
    auto* pixels = new unsigned char[4 * 4 * 3]();
    MeshTextureRecord record;
    record.SetPixels(pixels, 4, 4);
    glass->m_TextureRecords.push_back(std::move(record));
    glass->m_TextureRecords.emplace_back();
    glass->SetFlag(RE_FLAG_TEXTURED, 1);
    glass->m_nTextureShown = 1;
    glass->SetAlpha(100);
    glass->MoveBy(ReVector<double>(60, 60, 0));
    scene.Add(glass);
    // Half-edge mesh: a triangle with a triangular hole.
    auto* he = new ReHEMesh;
    const double xyz[] = {-30, 40, 0, 30, 40, 0, 0, 90, 0};
    const int idx[] = {0, 1, 2};
    ASSERT_TRUE(he->BuildFromTriangles(3, xyz, 1, idx));
    scene.Add(he)->SetColor(40, 200, 200);
    // A selected region of it: its drawing must leave both lights on.
    auto* region = new ReHESubMesh(std::vector<int>{0}, he);
    region->SetSelected(1);
    scene.Add(region);
    auto* curve = new ReBCurve;
    curve->SetDegree(2);
    curve->m_CtrlPnts = {ReCPoint(-90, -60, 0), ReCPoint(0, -90, 0), ReCPoint(90, -60, 0)};
    curve->m_Knots = {0, 0, 0, 1, 1, 1};
    curve->m_BeginPnt = RePoint<double>(1e6, 1e6, 1e6);  // stale ends the drawing must not rewrite
    scene.Add(curve);
    auto* surface = new ReBSurface;
    surface->m_nDegreeU = surface->m_nDegreeV = 1;
    surface->m_nNumU = surface->m_nNumV = 2;
    surface->m_KnotsU = surface->m_KnotsV = {0, 0, 1, 1};
    surface->m_CtrlPnts = {ReCPoint(70, -20, 0), ReCPoint(70, 20, 0), ReCPoint(110, -20, 0), ReCPoint(110, 20, 0)};
    scene.Add(surface)->SetColor(250, 200, 0);
    auto* line = new ReScanLine;
    for (int i = 0; i < 10; ++i)
        line->AddPoint(RePoint<double>(-100 + 5 * i, 80, 0));
    scene.Add(line);
    auto* plane = new ReAuxPlane;
    for (int i = 0; i < 4; ++i)
        plane->SetCornerPoint(i, RePoint<double>(i == 1 || i == 2 ? -20 : -40, i >= 2 ? -20 : -40, 0));
    scene.Add(plane);
    auto* cylinder = new ReQuadricCylinder;
    cylinder->m_Origin = RePoint<double>(0, -40, 0);
    cylinder->m_dRadius = 8;
    cylinder->m_dLength = 20;
    scene.Add(cylinder);
    auto* cone = new ReQuadricCone;
    cone->m_Origin = RePoint<double>(30, -40, 0);
    cone->m_dBaseRadius = 8;
    cone->m_dTopRadius = 3;
    cone->m_dHeight = 15;
    scene.Add(cone);
    sphere->SetHighlighted(1);  // hovered: its box is drawn
    // Preview objects of a page: an ellipse arc, an axis, a point.
    ReEllipseArc ellipse;
    ellipse.m_Center = RePoint<double>(0, 60, 0);
    ellipse.m_dMajorRadius = 20;
    ellipse.m_dMinorRadius = 8;
    ellipse.SetShown(1);
    ReAuxAxis axis;
    axis.SetBeginPoint(RePoint<double>(-100, -90, 0));
    axis.SetEndPoint(RePoint<double>(100, -90, 0));
    axis.SetShown(1);
    RePoint<double> point(100, 80, 0);
    point.SetShown(1);
    for (ReObject* o : std::initializer_list<ReObject*>{&ellipse, &axis, &point})
        scene.part->m_ScanModel.AddTemporaryObject(o);

    ReArchiveWriter before;
    scene.part->m_ScanModel.m_Model.Save(before);
    for (long mode : {kestora::kDisplayShaded, kestora::kDisplayShadedEdges, kestora::kDisplayWireframe,
                      kestora::kDisplayHiddenRemoved, kestora::kDisplayHiddenGreyed}) {
        scene.Display(mode);
        const Image picture = scene.Render();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "mode " << mode;
        EXPECT_GT(CountDifferent(picture, empty), 1000) << "mode " << mode;
        if (mode == kestora::kDisplayShaded) {
            // The sphere centre, drawn after the half-edge mesh, has both lights.
            const int x = static_cast<int>(std::floor(kWidth / 2 - 60 * scene.Scale()));
            ExpectColour(At(picture, x, kHeight / 2), LitFacingViewer(scene.host->ActiveDocument(), sphere->GetColor()),
                         3, "sphere after the half-edge mesh");
            // The B-surface, a flat square, is drawn filled in its colour.
            const int sx = kWidth / 2 + static_cast<int>(90 * scene.Scale());
            EXPECT_GT(At(picture, sx, kHeight / 2).r, 150);
        }
    }
    scene.part->m_ScanModel.RemoveAllTempObjects(0);
    ReArchiveWriter after;
    scene.part->m_ScanModel.m_Model.Save(after);
    EXPECT_EQ(before.Buffer(), after.Buffer());
    for (int v = 0; v < glass->GetNumOfVertices(); ++v)
        EXPECT_EQ(glass->GetVertexAt(v).GetTexCoord(), nullptr);
    EXPECT_EQ(curve->m_BeginPnt[0], 1e6);
}

// Bad input draws what it can: an empty mesh and cloud, NaN coordinates,
// corners out of range, a half-edge face with a hole, a surface whose knots
// do not match its net.
TEST(ViewDraw, BadInputDrawsWhatItCan)
{
    Scene scene;
    const Image empty = scene.Render();
    scene.Add(new ReMesh);
    scene.Add(new RePointCloud);
    ReMesh* broken = Square(30, 0);
    broken->AddVertex(RePoint<float>(std::numeric_limits<float>::quiet_NaN(), 0, 0));
    broken->SetFaceArraySize(4);
    broken->GetFaceAt(2).SetThreeVerticesID(0, 1, 4);     // a NaN corner
    broken->GetFaceAt(3).SetThreeVerticesID(0, 1, 9999);  // no such vertex
    scene.Add(broken)->SetColor(10, 200, 10);
    auto* cloud = new RePointCloud;
    cloud->AddPoint(RePointCloudPoint(std::numeric_limits<float>::infinity(), 0, 0));
    cloud->AddPoint(RePointCloudPoint(-100, 70, 0));
    scene.Add(cloud);
    // A half-edge triangle with a triangular hole in its middle.
    auto* he = new ReHEMesh;
    const double xyz[] = {-100, -100, 0, -20, -100, 0, -60, -30, 0, -65, -75, 0, -55, -75, 0, -60, -65, 0};
    const int idx[] = {0, 1, 2};
    ASSERT_TRUE(he->BuildFromTriangles(6, xyz, 1, idx));
    const int first = he->GetNumOfHalfEdges();
    for (int k = 0; k < 3; ++k) {
        ReHalfEdge e;
        e.m_pMesh = he;
        e.m_nOrigin = 3 + (2 - k);  // the hole runs the other way round
        e.m_nNext = first + (k + 1) % 3;
        e.m_nPrev = first + (k + 2) % 3;
        e.m_nFace = 0;
        he->m_HalfEdges.push_back(e);
    }
    he->GetFace(0).m_nInnerLoop = first;
    scene.Add(he)->SetColor(200, 200, 40);
    auto* surface = new ReBSurface;
    surface->m_nNumU = surface->m_nNumV = 2;
    surface->m_KnotsU = {0, 1};  // too few knots
    surface->m_CtrlPnts.resize(4);
    scene.Add(surface);

    const Image picture = scene.Render();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(Differs(picture, empty, static_cast<std::size_t>(kHeight / 2 + 20) * kWidth + kWidth / 2 + 20))
        << "the good faces of the broken mesh";
    // The half-edge face is drawn around its hole, not inside it.
    auto pixelOf = [&](double x, double y) {
        return static_cast<std::size_t>(kHeight / 2 - static_cast<int>(y * scene.Scale())) * kWidth + kWidth / 2 +
               static_cast<int>(x * scene.Scale());
    };
    EXPECT_TRUE(Differs(picture, empty, pixelOf(-60, -90)));
    EXPECT_FALSE(Differs(picture, empty, pixelOf(-60, -72)));
}

// Text is set with a real font: wider strings give wider images, and
// drawing one lights pixels in the current colour at its position.
TEST(ViewDraw, TextIsSetWithFreeType)
{
    uiTextRenderer_c text;
    ASSERT_TRUE(text.Ready()) << "no font: install fonts-dejavu-core";
    std::vector<unsigned char> one, two;
    int w1 = 0, h1 = 0, b1 = 0, w2 = 0, h2 = 0, b2 = 0;
    ASSERT_TRUE(text.Rasterise(L"Ombrix", 20, one, w1, h1, b1));
    ASSERT_TRUE(text.Rasterise(L"Ombrix Ombrix", 20, two, w2, h2, b2));
    EXPECT_GT(w1, 30);
    EXPECT_GT(w2, 2 * w1);
    EXPECT_GE(h1, 14);
    EXPECT_EQ(h1, h2);
    int inked = 0;
    for (unsigned char c : one)
        inked += c > 128 ? 1 : 0;
    EXPECT_GT(inked, 40);

    // Drawn in a view's context at the origin: dark ink right of and above
    // the view centre, where the string starts on its baseline.
    Scene scene;
    scene.Render();  // leaves the view's context current with its model-space matrices
    glColor3ub(0, 0, 0);
    ASSERT_TRUE(text.Draw(0, 0, 0, L"Ombrix", 20));
    glFinish();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w1 + 4) * (h1 + 4) * 4);
    glReadPixels(kWidth / 2, kHeight / 2 - (h1 - b1) - 2, w1 + 4, h1 + 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int dark = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        dark += pixels[i] + pixels[i + 1] + pixels[i + 2] < 150 ? 1 : 0;
    EXPECT_GT(dark, inked / 2);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

namespace {

// A closed cube of side 2h centred on the origin, as ASCII STL.
std::filesystem::path CubeStl(double h)
{
    const auto path = TempDir("viewdraw") / "cube.stl";
    std::ofstream out(path);
    out << "solid cube\n";
    const double c[8][3] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                            {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    for (const auto& q : quads)
        for (const auto& tri : {std::array{q[0], q[1], q[2]}, std::array{q[0], q[2], q[3]}}) {
            out << "facet normal 0 0 0\nouter loop\n";
            for (int v : tri)
                out << "vertex " << c[v][0] << " " << c[v][1] << " " << c[v][2] << "\n";
            out << "endloop\nendfacet\n";
        }
    out << "endsolid cube\n";
    return path;
}

// Pixels that differ from the picture's corner colour ... measured against
// a picture of the empty view instead: count and mean column.
struct Coverage {
    int count = 0;
    double meanX = 0;
};

Coverage Cover(const Image& picture, const Image& background)
{
    Coverage c;
    double sum = 0;
    for (int p = 0; p < kWidth * kHeight; ++p)
        if (Differs(picture, background, static_cast<std::size_t>(p))) {
            ++c.count;
            sum += p % kWidth;
        }
    c.meanX = c.count ? sum / c.count : 0;
    return c;
}

Image ReadPicture(const std::filesystem::path& png)
{
    Image rgba;
    int w = 0, h = 0;
    std::string error;
    EXPECT_TRUE(kestora::ReadPng(png, w, h, rgba, &error)) << error;
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    return rgba;
}

}  // namespace

// The runner's view commands as a session plays them: display modes, zoom
// about the centre, pan by pixels, rotation, a second window; the scan is
// a cube opened through File > Open.
TEST(ViewDraw, RunnerViewCommandsMoveThePicture)
{
    const auto dir = TempDir("viewdraw") / "session";
    std::filesystem::create_directories(dir);
    const auto cube = CubeStl(20);
    {
        std::ofstream script(dir / "view.kestora");
        script << "addin " << kAddinPath.string() << "\n"
               << "new-part\nplanes hide\nrender empty.png\n"
               << "open " << cube.string() << "\n"
               << "view front\nplanes hide\nfit\nzoom 0.5\nrender shaded.png\n"
               << "display wireframe\nrender wire.png\n"
               << "display shaded-edges\nrender edges.png\n"
               << "display shaded\nzoom 2\nrender zoom.png\n"
               << "pan 40 0\nrender pan.png\n"
               << "pan -40 0\nzoom 0.5\nrotate 45 0\nrender rotate.png\n"
               << "new-window\nexpect-features 1\n";
    }
    const auto kestoraProgram = std::filesystem::path(OMBRIX_BIN_DIR) / "kestora";
    // The runner keeps Kestora's application for the add-in to the end: no
    // leak check on it, as with the other runner tests.
    const std::string command = "cd " + dir.string() + " && ASAN_OPTIONS=detect_leaks=0 OMBRIX_REGISTRY=" +
                                (dir / "registry").string() + " " + kestoraProgram.string() +
                                " run view.kestora > log.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir / "log.txt").rdbuf();
    const Image empty = ReadPicture(dir / "empty.png");
    const Coverage shaded = Cover(ReadPicture(dir / "shaded.png"), empty);
    const Coverage wire = Cover(ReadPicture(dir / "wire.png"), empty);
    const Coverage edges = Cover(ReadPicture(dir / "edges.png"), empty);
    const Coverage zoom = Cover(ReadPicture(dir / "zoom.png"), empty);
    const Coverage pan = Cover(ReadPicture(dir / "pan.png"), empty);
    const Coverage rotate = Cover(ReadPicture(dir / "rotate.png"), empty);
    ASSERT_GT(shaded.count, 1000);
    EXPECT_LT(wire.count, shaded.count / 4);
    EXPECT_NEAR(edges.count, shaded.count, 0.03 * shaded.count);
    EXPECT_NEAR(zoom.count, 4.0 * shaded.count, 0.04 * 4 * shaded.count);
    EXPECT_NEAR(pan.count, zoom.count, 0.01 * zoom.count);
    EXPECT_NEAR(pan.meanX - zoom.meanX, 40, 1.0);
    EXPECT_NEAR(rotate.count, std::sqrt(2.0) * shaded.count, 0.04 * std::sqrt(2.0) * shaded.count);
    EXPECT_NEAR(rotate.meanX, shaded.meanX, 1.0);
}

// An assembly draws the scans of its part components.
TEST(ViewDraw, AssemblyDrawsItsComponentsScans)
{
    auto host = StartHost();
    std::string error;
    const auto partFile = TempDir("viewdraw") / "cube.kpart";
    ASSERT_TRUE(host->OpenThroughAddin(CubeStl(20), &error)) << error;
    ASSERT_TRUE(host->Save(partFile, &error)) << error;
    ASSERT_TRUE(host->Close(&error)) << error;
    ASSERT_TRUE(host->NewDocument(kestora::kDocAssembly, &error)) << error;
    host->ActiveDocument()->HideReferencePlanes();
    Image empty;
    ASSERT_TRUE(host->RenderActiveView(kWidth, kHeight, empty, &error)) << error;
    ASSERT_TRUE(host->InsertComponent(partFile, &error)) << error;
    // The cube, 40 mm, is 0.04 model units: make it about 100 pixels wide.
    ASSERT_TRUE(host->ZoomActiveView(1000, &error)) << error;
    Image picture;
    ASSERT_TRUE(host->RenderActiveView(kWidth, kHeight, picture, &error)) << error;
    if (const char* dump = std::getenv("VIEWTEST_DUMP"))
        kestora::WritePng(std::string(dump) + "/assembly.png", kWidth, kHeight, picture, nullptr);
    const double side = 0.04 * 2.56 * 1000;
    EXPECT_NEAR(Cover(picture, empty).count, side * side, 0.05 * side * side);
    host->Close(&error);
}

// The window map leads from a view window to its controller once the
// controller has drawn scan data, and forgets it with the view.
TEST(ViewDraw, ViewWindowsLeadToTheirControllers)
{
    Scene scene;
    CComPtr<IKestoraModelView> view;
    scene.host->ActiveDocument()->QueryFirstView(&view);
    HWND window = nullptr;
    view->QueryWindow(&window);
    CDocView* found = nullptr;
    EXPECT_FALSE(FindDocViewByWindow(window, &found));
    scene.Add(SphereMesh(10, 16, 8));
    scene.Render();
    ASSERT_TRUE(FindDocViewByWindow(window, &found));
    EXPECT_EQ(found, scene.Controller());
    std::string error;
    scene.host->Close(&error);
    EXPECT_FALSE(FindDocViewByWindow(window, &found));
    EXPECT_EQ(found, nullptr);
}

// The nudge after a new selection box turns the view ten degrees about its
// vertical and ten about its horizontal: the model's z axis then leans in
// both view directions.
TEST(ViewDraw, NudgeLeavesTheViewOblique)
{
    Scene scene;
    scene.Add(SphereMesh(10, 16, 8));
    scene.Render();
    ASSERT_NE(scene.Controller(), nullptr);
    scene.Controller()->RotateViewStep();
    CComPtr<IKestoraModelView> view;
    scene.host->ActiveDocument()->QueryFirstView(&view);
    CComPtr<IKestoraMathTransform> orientation;
    ASSERT_TRUE(SUCCEEDED(view->QueryOrientation(&orientation)));
    CComVariant data;
    orientation->ReadArrayData(&data);
    double* m = nullptr;
    ASSERT_TRUE(SUCCEEDED(SafeArrayAccessData(data.parray, reinterpret_cast<void**>(&m))));
    // Row 2: the model z axis in view coordinates.
    const double zx = m[6], zy = m[7], zz = m[8];
    SafeArrayUnaccessData(data.parray);
    const double s10 = std::sin(10 * kPi / 180), c10 = std::cos(10 * kPi / 180);
    EXPECT_NEAR(std::fabs(zx), s10, 1e-9);
    EXPECT_NEAR(std::fabs(zy), c10 * s10, 1e-9);
    EXPECT_NEAR(zz, c10 * c10, 1e-9);
}

// The runner refuses view commands it cannot play before it starts.
TEST(ViewDraw, RunnerRefusesBadViewCommands)
{
    const auto dir = TempDir("viewdraw") / "bad";
    std::filesystem::create_directories(dir);
    const auto kestoraProgram = std::filesystem::path(OMBRIX_BIN_DIR) / "kestora";
    for (const char* line : {"display sideways", "zoom 0", "zoom -2", "pan 1", "rotate a b", "planes maybe"}) {
        std::ofstream(dir / "bad.kestora") << "new-part\n" << line << "\n";
        const std::string command = "cd " + dir.string() + " && ASAN_OPTIONS=detect_leaks=0 " +
                                    kestoraProgram.string() + " run bad.kestora > log.txt 2>&1";
        EXPECT_NE(std::system(command.c_str()), 0) << line;
    }
}

// An open mesh shows its boundary in violet through everything while no page
// is open; a closed one shows none; an open page hides the overlay.
TEST(ViewDraw, DefectOverlayShowsTheOpenBoundary)
{
    Scene scene;
    auto violet = [](const Image& image) {
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Rgb c = At(image, x, y);
                n += c.r == 128 && c.g == 0 && c.b == 255 ? 1 : 0;
            }
        return n;
    };
    ReMesh* closed = scene.Add(SphereMesh(20, 32, 16, {-50, 0, 0}));
    EXPECT_EQ(violet(scene.Render()), 0);
    scene.Add(Square(30, 0))->SetColor(200, 200, 200);
    // The square's outline, 4 x 60 model units, lies in front of nothing.
    const double outline = 4 * 60 * scene.Scale();
    EXPECT_GT(violet(scene.Render()), 0.9 * outline);
    std::string error;
    ASSERT_TRUE(scene.host->SetDocumentState(L"page", L"someHostDlg_c", &error)) << error;
    EXPECT_EQ(violet(scene.Render()), 0);
    (void)closed;
}

// While a page of the add-in works on one mesh, the others are grey 82;
// Kestora's own dialogs dim nothing.
TEST(ViewDraw, MeshesOtherThanThePagesSubjectAreDimmed)
{
    Scene scene;
    ReMesh* subject = scene.Add(Square(30, 0));
    subject->MoveBy(ReVector<double>(-50, 0, 0));
    subject->SetColor(200, 60, 30);
    ReMesh* other = scene.Add(Square(30, 0));
    other->MoveBy(ReVector<double>(50, 0, 0));
    other->SetColor(30, 60, 200);
    IKestoraDoc* doc = scene.host->ActiveDocument();
    const int left = kWidth / 2 - static_cast<int>(50 * scene.Scale()), right = kWidth / 2 + static_cast<int>(50 * scene.Scale());
    const Rgb grey = LitFacingViewer(doc, ReColor(82, 82, 82));
    // A page of the add-in is open for as long as its slot is filled; the
    // pictures below never call the page.
    struct OpenSlot {
        IKestoraPageHandler5*& slot;
        explicit OpenSlot(IKestoraPageHandler5*& s) : slot(s) { slot = reinterpret_cast<IKestoraPageHandler5*>(&slot); }
        ~OpenSlot() { slot = nullptr; }
    };
    {
        OpenSlot page(scene.part->m_Pages.m_pCullDataPage);
        scene.part->m_Wizard.m_pWorkingEntity = subject;
        Image picture = scene.Render();
        ExpectColour(At(picture, left, kHeight / 2), LitFacingViewer(doc, subject->GetColor()), 3, "the subject");
        ExpectColour(At(picture, right, kHeight / 2), grey, 3, "another mesh");
        // Without a working entity every mesh is dimmed.
        scene.part->m_Wizard.m_pWorkingEntity = nullptr;
        picture = scene.Render();
        ExpectColour(At(picture, left, kHeight / 2), grey, 3, "no subject");
        ExpectColour(At(picture, right, kHeight / 2), grey, 3, "no subject");
    }
    {
        // The start page shows every mesh as it is.
        OpenSlot page(scene.part->m_Pages.m_pREWizardPage);
        ExpectColour(At(scene.Render(), right, kHeight / 2), LitFacingViewer(doc, other->GetColor()), 3,
                     "start page");
    }
    std::string error;
    ASSERT_TRUE(scene.host->SetDocumentState(L"page", L"someHostDlg_c", &error)) << error;
    ExpectColour(At(scene.Render(), right, kHeight / 2), LitFacingViewer(doc, other->GetColor()), 3,
                 "Kestora's dialog");
    ASSERT_TRUE(scene.host->SetDocumentState(L"page", L"-", &error)) << error;
}

// A textured OBJ opened through File > Open shows its image the right way
// up: the texture's corners land on the model's corners.
TEST(ViewDraw, OpenedObjShowsItsTextureTheRightWayUp)
{
    const auto dir = TempDir("viewdraw") / "obj";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "quad.obj") << "mtllib quad.mtl\n"
                                       "v -10 -10 0\nv 10 -10 0\nv 10 10 0\nv -10 10 0\n"
                                       "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                       "usemtl tex\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";
    std::ofstream(dir / "quad.mtl") << "newmtl tex\nKd 1 1 1\nmap_Kd quad.bmp\n";
    {
        // 8 x 8, 24 bits, rows from the bottom: lower-left red, lower-right
        // green, upper-left blue, upper-right yellow (bytes blue, green, red).
        std::ofstream bmp(dir / "quad.bmp", std::ios::binary);
        const std::uint32_t image = 8 * 8 * 3, size = 54 + image;
        unsigned char header[54] = {'B', 'M'};
        std::memcpy(header + 2, &size, 4);
        header[10] = 54;
        header[14] = 40;
        header[18] = 8;
        header[22] = 8;
        header[26] = 1;
        header[28] = 24;
        std::memcpy(header + 34, &image, 4);
        bmp.write(reinterpret_cast<const char*>(header), 54);
        const unsigned char bgr[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0, 255, 255}};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                bmp.write(reinterpret_cast<const char*>(bgr[(y >= 4 ? 2 : 0) + (x >= 4 ? 1 : 0)]), 3);
    }
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->OpenThroughAddin(dir / "quad.obj", &error)) << error;
    ASSERT_TRUE(host->SetViewOrientation(L"front", &error)) << error;
    host->ActiveDocument()->HideReferencePlanes();
    ASSERT_TRUE(host->FitActiveView(&error)) << error;
    Image picture;
    ASSERT_TRUE(host->RenderActiveView(kWidth, kHeight, picture, &error)) << error;
    double scale = 0;
    CComPtr<IKestoraModelView> view;
    host->ActiveDocument()->QueryFirstView(&view);
    view->QueryScale(&scale);
    const int d = static_cast<int>(0.005 * scale);  // half-way to the corners, in pixels
    ASSERT_GT(d, 20);
    const int cx = kWidth / 2, cy = kHeight / 2;
    ExpectColour(At(picture, cx - d, cy + d), {255, 0, 0}, 2, "lower left");
    ExpectColour(At(picture, cx + d, cy + d), {0, 255, 0}, 2, "lower right");
    ExpectColour(At(picture, cx - d, cy - d), {0, 0, 255}, 2, "upper left");
    ExpectColour(At(picture, cx + d, cy - d), {255, 255, 0}, 2, "upper right");
    host->Close(&error);
}

// While the view is turned with the middle button a large mesh draws the
// kernel's lighter copy (about half its faces) and still covers its disc;
// when the button comes up it draws in full again.  A change of its faces
// drops the copy; the next move makes a new one.  A large cloud draws every
// second point during the move.
TEST(ViewDraw, MovingViewDrawsTheLighterCopy)
{
    Scene scene;
    std::string error;
    ASSERT_TRUE(scene.host->SetViewOrientation(L"front", &error)) << error;
    const Image empty = scene.Render();
    ReMesh* sphere = scene.Add(SphereMesh(40, 240, 120));
    const int faces = sphere->GetNumOfFaces();
    ASSERT_GE(faces, uiOpenGLRender_c::kMinFacesToSimplify);
    scene.Render();
    uiOpenGLRender_c* renderer = scene.Controller()->Renderer();
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->m_Stats.simplifiedMeshes, 0);
    EXPECT_EQ(renderer->m_Stats.meshTriangles, faces);
    EXPECT_EQ(sphere->GetSimplifiedValidity(), 0);  // not made before it is needed

    ASSERT_TRUE(scene.host->ViewNavigate(L"rotate", 300, 240, 340, 260, true, &error)) << error;
    EXPECT_EQ(renderer->m_Stats.simplifiedMeshes, 1);
    EXPECT_LE(renderer->m_Stats.meshTriangles, 0.53 * faces);
    EXPECT_GE(renderer->m_Stats.meshTriangles, 0.40 * faces);
    EXPECT_EQ(sphere->GetSimplifiedValidity(), 1);
    // A sphere turned is the same disc: the copy covers it within 2 %.
    const Image moving = scene.Render();
    EXPECT_EQ(renderer->m_Stats.simplifiedMeshes, 1);
    const double radiusPixels = 40 * scene.Scale();
    const double area = kPi * radiusPixels * radiusPixels;
    EXPECT_NEAR(CountDifferent(moving, empty), area, 0.02 * area);
    ASSERT_TRUE(scene.host->ViewNavigateRelease(&error)) << error;
    EXPECT_EQ(renderer->m_Stats.simplifiedMeshes, 0);
    EXPECT_EQ(renderer->m_Stats.meshTriangles, faces);
    EXPECT_FALSE(scene.host->ViewNavigateRelease(&error));

    // Faces deleted and reported: the copy goes, the next move makes a new
    // one without them.
    for (int f = 0; f < faces / 2; ++f)
        sphere->GetFaceAt(f).m_dwFlag |= RE_FLAG_DELETED;
    sphere->UpdateDisplayData();
    EXPECT_EQ(sphere->GetSimplifiedValidity(), 0);
    ASSERT_TRUE(scene.host->ViewNavigate(L"pan", 320, 240, 330, 240, true, &error)) << error;
    EXPECT_EQ(sphere->GetSimplifiedValidity(), 1);
    EXPECT_LE(renderer->m_Stats.meshTriangles, 0.53 * (faces - faces / 2));
    ASSERT_TRUE(scene.host->ViewNavigateRelease(&error)) << error;
    EXPECT_EQ(renderer->m_Stats.meshTriangles, faces - faces / 2);

    // A small mesh always draws in full.
    sphere->SetShown(0);
    ReMesh* small = scene.Add(SphereMesh(20, 40, 20));
    ASSERT_TRUE(scene.host->ViewNavigate(L"zoom", 320, 240, 320, 230, true, &error)) << error;
    EXPECT_EQ(renderer->m_Stats.simplifiedMeshes, 0);
    EXPECT_EQ(renderer->m_Stats.meshTriangles, small->GetNumOfFaces());
    ASSERT_TRUE(scene.host->ViewNavigateRelease(&error)) << error;

    // A large cloud: every second point while moving.
    small->SetShown(0);
    auto* cloud = new RePointCloud;
    const int points = 2 * uiOpenGLRender_c::kMinPointsToThin + 1;
    for (int i = 0; i < points; ++i)
        cloud->AddPoint(RePointCloudPoint(static_cast<float>(i % 701) / 10 - 35, static_cast<float>(i / 701) / 10 - 30, 0));
    scene.Add(cloud);
    scene.Render();
    EXPECT_EQ(renderer->m_Stats.cloudPoints, points);
    ASSERT_TRUE(scene.host->ViewNavigate(L"rotate", 300, 240, 304, 240, true, &error)) << error;
    EXPECT_EQ(renderer->m_Stats.cloudPoints, (points + 1) / 2);
    ASSERT_TRUE(scene.host->ViewNavigateRelease(&error)) << error;
    EXPECT_EQ(renderer->m_Stats.cloudPoints, points);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

namespace {

// Window pixel (column, row from the top) of a model point in the front
// view of a scene whose view is not panned.
std::pair<int, int> FrontPixel(Scene& scene, double x, double y)
{
    const double s = scene.Scale();
    return {static_cast<int>(std::lround(kWidth / 2.0 + x * s - 0.5)),
            static_cast<int>(std::lround(kHeight / 2.0 - y * s - 0.5))};
}

}  // namespace

// The part's markers: kind 3 is a green dot in a black ring (red when
// selected), drawn over a mesh in front of it; other kinds draw nothing.
TEST(ViewDraw, MarkersShowThroughTheModel)
{
    Scene scene;
    std::string error;
    ASSERT_TRUE(scene.host->SetViewOrientation(L"front", &error)) << error;
    ReMesh* square = scene.Add(Square(60, 10));
    square->SetColor(40, 40, 200);
    std::list<utFlag_c>& markers = scene.part->m_ScanModel.m_FlagList;
    markers.emplace_back(RePoint<double>(30, 20, -5), UT_FLAG_HANDLE);   // behind the square
    markers.emplace_back(RePoint<double>(-30, -20, 0), UT_FLAG_HANDLE);
    markers.back().SetFlag(RE_FLAG_SELECTED, 1);
    markers.emplace_back(RePoint<double>(-30, 20, 0), UT_FLAG_DEFAULT);
    const Image before = scene.Render();
    EXPECT_EQ(scene.Controller()->Renderer()->m_Stats.markers, 2);
    const auto [gx, gy] = FrontPixel(scene, 30, 20);
    ExpectColour(At(before, gx, gy), {0, 214, 0}, 2, "green dot");
    ExpectColour(At(before, gx + 3, gy), {0, 0, 0}, 2, "black ring");
    ExpectColour(At(before, gx + 6, gy), At(before, gx + 12, gy), 2, "the square beyond the ring");
    const auto [rx, ry] = FrontPixel(scene, -30, -20);
    ExpectColour(At(before, rx, ry), {255, 0, 0}, 2, "selected: red");
    const auto [dx, dy] = FrontPixel(scene, -30, 20);
    ExpectColour(At(before, dx, dy), At(before, dx + 12, dy), 2, "kind 2: nothing");
    markers.clear();
    const Image after = scene.Render();
    ExpectColour(At(after, gx, gy), At(after, gx + 12, gy), 2, "marker gone");
}

// The part's sketches and curves lying on a shaded scan show over it, as
// the host draws them; a curve behind the scan stays hidden by it.
TEST(ViewDraw, HostSketchesAndCurvesShowOverTheScanThatCarriesThem)
{
    Scene scene;
    std::string error;
    ASSERT_TRUE(scene.host->SetViewOrientation(L"front", &error)) << error;
    ReMesh* square = scene.Add(Square(60, 0));
    square->SetColor(200, 60, 30);
    ASSERT_TRUE(scene.host->StartSpaceSketch(&error)) << error;
    ASSERT_TRUE(scene.host->SketchLine({-40, 20, 0, 40, 20, 0}, &error)) << error;
    ASSERT_TRUE(scene.host->EndSketch(&error)) << error;
    // Two straight curve features: one on the scan, one 5 units behind it.
    CComPtr<IKestoraModeler> modeler;
    ASSERT_EQ(scene.host->Application()->QueryModeler(&modeler), S_OK);
    const auto array = [](VARTYPE type, const std::vector<double>& values) {
        CComVariant v;
        v.vt = VT_ARRAY | type;
        v.parray = SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
        for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
            double d = values[static_cast<std::size_t>(i)];
            LONG l = static_cast<LONG>(d);
            SafeArrayPutElement(v.parray, &i, type == VT_R8 ? static_cast<void*>(&d) : &l);
        }
        return v;
    };
    for (const double z : {0.0, -5.0}) {
        CComPtr<IKestoraCurve> line;
        ASSERT_EQ(modeler->MakeSplineCurve(array(VT_I4, {3, 2, 2, 0}), array(VT_R8, {0, 0, 1, 1}),
                                           array(VT_R8, {-40, z == 0 ? -20.0 : 0.0, z, 40, z == 0 ? -20.0 : 0.0, z}),
                                           &line),
                  S_OK);
        SAFEARRAY* a = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
        LONG i = 0;
        SafeArrayPutElement(a, &i, static_cast<IUnknown*>(line.p));
        CComVariant curves;
        curves.vt = VT_ARRAY | VT_UNKNOWN;
        curves.parray = a;
        long unused = 0;
        CComPtr<IKestoraFeature> feature;
        ASSERT_EQ(scene.host->ActiveDocument()->AddCurveFeature(1, curves, 0, 0, &unused, &feature), S_OK);
    }
    const Image image = scene.Render();
    // The line's pixels: the nearest row to each curve carrying the colour.
    const auto seen = [&](double y, const Rgb& want) {
        const auto [x, row] = FrontPixel(scene, 0, y);
        for (int dy = -1; dy <= 1; ++dy) {
            const Rgb c = At(image, x, row + dy);
            if (std::abs(c.r - want.r) <= 2 && std::abs(c.g - want.g) <= 2 && std::abs(c.b - want.b) <= 2)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(seen(20, {20, 60, 220})) << "the sketch over the scan";
    EXPECT_TRUE(seen(-20, {30, 30, 40})) << "the curve on the scan";
    EXPECT_FALSE(seen(0, {30, 30, 40})) << "the curve behind the scan";
    const auto [sx, sy] = FrontPixel(scene, 0, 40);
    EXPECT_GT(At(image, sx, sy).r, 100) << "the scan itself";
}

// A translucent textured mesh blends its texture's colours over what lies
// behind it by its alpha: checked against the picture without it.
TEST(ViewDraw, TranslucentTextureBlendsOverTheBackground)
{
    Scene scene;
    std::string error;
    ASSERT_TRUE(scene.host->SetViewOrientation(L"front", &error)) << error;
    const Image empty = scene.Render();
    ReMesh* square = QuarterTexturedSquare();
    square->SetAlpha(96);
    scene.Add(square);
    const Image picture = scene.Render();
    const double a = 96 / 255.0;
    const int d = static_cast<int>(30 * scene.Scale());
    const int cx = kWidth / 2, cy = kHeight / 2;
    const std::pair<int, int> places[4] = {{cx - d, cy + d}, {cx + d, cy + d}, {cx - d, cy - d}, {cx + d, cy - d}};
    for (int q = 0; q < 4; ++q) {
        const auto [x, y] = places[q];
        const Rgb bg = At(empty, x, y);
        const Rgb want = {static_cast<int>(std::lround(a * kQuarterColours[q][0] + (1 - a) * bg.r)),
                          static_cast<int>(std::lround(a * kQuarterColours[q][1] + (1 - a) * bg.g)),
                          static_cast<int>(std::lround(a * kQuarterColours[q][2] + (1 - a) * bg.b))};
        ExpectColour(At(picture, x, y), want, 3, "blended texel");
    }
    // Drawing added no texture record to a vertex and none to the mesh.
    EXPECT_EQ(square->m_TextureRecords.size(), 2u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Labels at window positions in the bold face, in a COLORREF colour;
// measuring draws nothing and finds the bold face wider than the plain one.
TEST(ViewDraw, LabelsAtWindowPositions)
{
    Scene scene;
    scene.Add(Square(5, 0));  // something to draw: the view makes its renderer
    scene.Render();           // and leaves its context current
    uiOpenGLRender_c* renderer = scene.Controller()->Renderer();
    ASSERT_NE(renderer, nullptr);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, kWidth, 0, kHeight);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    auto region = [] {
        std::vector<unsigned char> pixels(200 * 40 * 4);
        glReadPixels(100, 90, 200, 40, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    const std::vector<unsigned char> clean = region();
    int extent[2] = {0, 0};
    ASSERT_TRUE(renderer->DrawText(100, 100, L"Deviation 0.25mm", 0x0000FF, extent));
    EXPECT_EQ(region(), clean);
    uiTextRenderer_c plain;
    std::vector<unsigned char> coverage;
    int w = 0, h = 0, b = 0;
    ASSERT_TRUE(plain.Rasterise(L"Deviation 0.25mm", 16, coverage, w, h, b));
    EXPECT_GT(extent[0], w);
    EXPECT_GE(extent[1], 12);
    ASSERT_TRUE(renderer->DrawText(100, 100, L"Deviation 0.25mm", 0x0000FF));
    glFinish();
    const std::vector<unsigned char> drawn = region();
    int red = 0, leftmost = 200, rightmost = -1;
    for (int i = 0; i < 200 * 40; ++i) {
        const unsigned char* p = &drawn[static_cast<std::size_t>(i) * 4];
        if (p[0] > 200 && p[1] < 60 && p[2] < 60) {
            ++red;
            leftmost = std::min(leftmost, i % 200);
            rightmost = std::max(rightmost, i % 200);
        }
    }
    EXPECT_GT(red, 150);
    EXPECT_LE(leftmost, 3);                         // starts at the given x
    EXPECT_NEAR(rightmost + 1, extent[0], 3);       // as wide as measured
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Previews over an unchanged model: after the first frame the view copies
// the model's kept picture back and draws only the previews over it.  Each
// such picture is the full frame's (after a move of the preview, and when
// the host's see-through planes appear under the model), but for a handful
// of pixels where the preview and the sphere meet within one step of the
// depth buffer (the copied depth can be a step off); a change of the model
// itself is drawn again.
TEST(ViewDraw, PreviewsOverAnUnchangedModelDrawOverItsKeptPicture)
{
    Scene scene;
    const double r = 60 / scene.Scale();
    ReMesh* mesh = scene.Add(SphereMesh(r));
    auto* preview = new uiMeshInstance_c(mesh);
    preview->SetShown(1);
    auto place = [&](double x, double y, double z) {
        uiMeshInstance_c::Map map;
        map.t[0] = x, map.t[1] = y, map.t[2] = z;
        preview->SetMap(map);
        preview->SetMinMaxBox(ReBox(RePoint<double>(x - r, y - r, z - r), RePoint<double>(x + r, y + r, z + r)));
    };
    place(0.8 * r, 0.3 * r, 0.5 * r);  // half in front of the sphere
    CTalvexModel& model = scene.part->m_ScanModel;
    model.AddTemporaryObject(preview);
    const Image first = scene.RenderInFull();
    place(-0.7 * r, -0.2 * r, -0.4 * r);  // half behind it
    const Image moved = scene.Render();
    EXPECT_TRUE(scene.PictureReused());
    EXPECT_GT(CountDifferent(moved, first), 1000);
    EXPECT_LE(CountDifferent(moved, scene.RenderInFull(), 0), 12);

    scene.host->ActiveDocument()->ShowReferencePlanes();
    place(0.6 * r, -0.5 * r, 0.2 * r);
    const Image planes = scene.Render();
    EXPECT_TRUE(scene.PictureReused());
    EXPECT_LE(CountDifferent(planes, scene.RenderInFull(), 0), 12);

    mesh->SetColor(200, 40, 40);
    const Image recoloured = scene.Render();
    EXPECT_FALSE(scene.PictureReused());
    EXPECT_GT(CountDifferent(recoloured, planes), 1000);
    EXPECT_EQ(CountDifferent(recoloured, scene.RenderInFull(), 0), 0);
    model.RemoveTemporaryObject(preview);
    delete preview;
}

// A preview far off grows the model's box, and with it the host's depth
// range: the kept picture's depths move to the new range, and the previews
// cut into the model as in a frame drawn in full.  A range that shrinks
// again draws the model anew.
TEST(ViewDraw, KeptPictureFollowsAGrowingDepthRange)
{
    Scene scene;
    const double r = 60 / scene.Scale();
    ReMesh* mesh = scene.Add(SphereMesh(r));
    CTalvexModel& model = scene.part->m_ScanModel;
    auto instance = [&](double x, double y, double z) {
        auto* preview = new uiMeshInstance_c(mesh);
        preview->SetShown(1);
        uiMeshInstance_c::Map map;
        map.t[0] = x, map.t[1] = y, map.t[2] = z;
        preview->SetMap(map);
        preview->SetMinMaxBox(ReBox(RePoint<double>(x - r, y - r, z - r), RePoint<double>(x + r, y + r, z + r)));
        return preview;
    };
    uiMeshInstance_c* near = instance(0.8 * r, 0.3 * r, 0.5 * r);  // half in front of the sphere
    model.AddTemporaryObject(near);
    scene.part->m_FeatureManager.UpdateModelBox(1);
    scene.RenderInFull();
    // Out of the picture, but in the model's box.
    for (const double far : {30.0, 300.0}) {
        SCOPED_TRACE(far);
        uiMeshInstance_c* away = instance(far * r, 0, 0);
        model.AddTemporaryObject(away);
        scene.part->m_FeatureManager.UpdateModelBox(1);
        const Image grown = scene.Render();
        EXPECT_TRUE(scene.PictureReused());
        EXPECT_LE(CountDifferent(grown, scene.RenderInFull(), 0), 12);
        model.RemoveTemporaryObject(away);
        delete away;
    }
    scene.part->m_FeatureManager.UpdateModelBox(1);
    const Image shrunk = scene.Render();
    EXPECT_FALSE(scene.PictureReused());
    EXPECT_EQ(CountDifferent(shrunk, scene.RenderInFull(), 0), 0);
    model.RemoveTemporaryObject(near);
    delete near;
}

// A scan split into regions (sub-meshes in their own colours, the scan
// itself hidden) under a page's curves, in both shaded modes: while only the
// curves change the view copies the regions' kept picture back, and the
// frame is the one drawn in full to the pixel (curves are drawn over
// everything).  Each change of a region (colour, selection, hover, faces)
// draws them anew, as a full frame; a see-through region is always drawn.
TEST(ViewDraw, RegionsUnderChangingCurvesDrawFromTheirKeptPicture)
{
    for (const long mode : {kestora::kDisplayShaded, kestora::kDisplayShadedEdges}) {
        SCOPED_TRACE(mode);
        Scene scene;
        scene.Display(mode);
        const double r = 60 / scene.Scale();
        ReMesh* mesh = scene.Add(SphereMesh(r, 48, 24));
        mesh->SetShown(0);
        // Three bands by height.
        std::vector<int> bands[3];
        for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
            double z = 0;
            for (int v : mesh->GetFaceAt(f).m_nVertexID)
                z += mesh->GetVertexAt(v)[2] / 3;
            bands[z > 0.3 * r ? 0 : z > -0.3 * r ? 1 : 2].push_back(f);
        }
        ReSubMesh* regions[3];
        const unsigned char colours[3][3] = {{200, 60, 30}, {40, 160, 60}, {50, 70, 200}};
        for (int k = 0; k < 3; ++k) {
            regions[k] = new ReSubMesh(bands[k], mesh);
            regions[k]->ConstructTopology();
            regions[k]->SetColor(colours[k][0], colours[k][1], colours[k][2]);
            scene.Add(regions[k]);
        }
        auto* curve = new ReBCurve;
        curve->SetDegree(2);
        curve->m_Knots = {0, 0, 0, 1, 1, 1};
        curve->SetShown(1);
        auto bend = [&](double t) {
            curve->m_CtrlPnts = {ReCPoint(-r, -r, 2 * r), ReCPoint(0, t * r, 2 * r), ReCPoint(r, r, 2 * r)};
        };
        bend(0);
        CTalvexModel& model = scene.part->m_ScanModel;
        model.AddTemporaryObject(curve);
        Image last = scene.RenderInFull();
        auto curveMoves = [&](double t) {
            bend(t);
            const Image moved = scene.Render();
            EXPECT_TRUE(scene.PictureReused());
            EXPECT_GT(CountDifferent(moved, last), 50);
            EXPECT_EQ(CountDifferent(moved, scene.RenderInFull(), 0), 0);
            last = moved;
        };
        curveMoves(-0.8);
        const std::vector<std::pair<const char*, std::function<void()>>> changes = {
            {"recoloured", [&] { regions[1]->SetColor(230, 230, 40); }},
            {"selected", [&] { regions[0]->SetSelected(1); }},
            {"hovered", [&] { regions[2]->SetHighlighted(1); }},
            {"faces moved", [&] {
                 std::vector<int> lower = bands[2], middle = bands[1];
                 middle.insert(middle.end(), lower.begin(), lower.begin() + lower.size() / 2);
                 lower.erase(lower.begin(), lower.begin() + lower.size() / 2);
                 regions[1]->ResetFaces(middle);
                 regions[2]->ResetFaces(lower);
             }},
        };
        double t = 0.5;
        for (const auto& [what, change] : changes) {
            SCOPED_TRACE(what);
            change();
            const Image changed = scene.Render();
            EXPECT_FALSE(scene.PictureReused());
            EXPECT_GT(CountDifferent(changed, last), 50);
            EXPECT_EQ(CountDifferent(changed, scene.RenderInFull(), 0), 0);
            last = changed;
            curveMoves(t = -t);
        }
        regions[0]->SetAlpha(128);
        for (const double t : {0.2, 0.7}) {
            bend(t);
            const Image seeThrough = scene.Render();
            EXPECT_FALSE(scene.PictureReused());
            EXPECT_EQ(CountDifferent(seeThrough, scene.RenderInFull(), 0), 0);
        }
        model.RemoveTemporaryObject(curve);
        delete curve;
    }
}

// Previews of a closed mesh drawn small from its coarse copy leave out the
// copy's faces turned away from the eye, whichever way the mesh's faces
// and the preview's map turn them: the picture is the one drawn with every
// face of the copy (which a preview without a box gets), but for pixels
// where the copy folds over.
TEST(ViewDraw, CoarseCopiesOfAClosedMeshLeaveOutTheFacesTurnedAway)
{
    for (const bool inward : {false, true})
        for (const bool mirrored : {false, true}) {
            SCOPED_TRACE(std::string(inward ? "faces turned inwards" : "faces turned outwards") +
                         (mirrored ? ", mirrored" : ""));
            Scene scene;
            const double r = 40 / scene.Scale();
            // The source in the model but hidden: the depth range stays the
            // same with and without the preview's box.
            ReMesh* mesh = scene.Add(SphereMesh(r));
            if (inward) {
                for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
                    std::swap(mesh->GetFaceAt(f).m_nVertexID[1], mesh->GetFaceAt(f).m_nVertexID[2]);
                mesh->CalculateEdgesFromFacesAndVertices();
            }
            mesh->SetShown(0);
            const Image empty = scene.Render();
            uiOpenGLRender_c* renderer = scene.Controller()->Renderer();
            ASSERT_NE(renderer, nullptr);
            renderer->m_dPreviewFaceBudget = 10;  // cells of the largest size
            auto* preview = new uiMeshInstance_c(mesh);
            preview->SetShown(1);
            uiMeshInstance_c::Map map;
            if (mirrored)
                map.a[0] = -1;
            preview->SetMap(map);
            preview->SetMinMaxBox(ReBox(RePoint<double>(-r, -r, -r), RePoint<double>(r, r, r)));
            CTalvexModel& model = scene.part->m_ScanModel;
            model.AddTemporaryObject(preview);
            const Image culled = scene.Render();
            EXPECT_EQ(renderer->m_Stats.coarseInstances, 1);
            EXPECT_EQ(renderer->m_Stats.culledCoarseInstances, 1);
            ReBox none;
            none.SetEmpty();
            preview->SetMinMaxBox(none);
            const Image whole = scene.Render();
            EXPECT_EQ(renderer->m_Stats.coarseInstances, 1);
            EXPECT_EQ(renderer->m_Stats.culledCoarseInstances, 0);
            EXPECT_GT(CountDifferent(whole, empty), 3000);  // the preview is in the picture
            EXPECT_LE(CountDifferent(culled, whole), 40);
            model.RemoveTemporaryObject(preview);
            delete preview;
        }
}
