// Shared set-up of the tests that drive the add-in through the headless
// host: a folder and a registry of the test program's own, the host with the
// add-in registered (and connected), and the add-in's object of the active
// part.
#pragma once

#include "addin/CKestoraDocument.h"
#include "addin/DocRegistry.h"
#include "addin/TalvexGlobals.h"
#include "kernel/ReMesh.h"
#include "kestora/host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace addin_harness {

inline const std::filesystem::path kAddinPath = std::filesystem::path(OMBRIX_BIN_DIR) / "Talvex.so";

// A folder of this test program's own, named by tag and process id.
inline std::filesystem::path TempDir(const std::string& tag)
{
    const auto dir = std::filesystem::temp_directory_path() / ("ombrix-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Registered once per test program at namespace scope, so the registry is
// set before any test runs.  The add-in keeps Kestora's application object
// after a disconnect (its document objects may still reach Kestora); in a
// real process Kestora goes away with it, here it is let go when the tests
// end.
class Environment : public ::testing::Environment {
public:
    Environment(std::string tag, bool removeFolderAtEnd) : m_Tag(std::move(tag)), m_bRemoveFolder(removeFolderAtEnd)
    {
        ::setenv("OMBRIX_REGISTRY", (TempDir(m_Tag) / "registry").c_str(), 1);
    }

    void TearDown() override
    {
        g_pKestoraApp.Release();
        if (m_bRemoveFolder) {
            std::error_code ec;
            std::filesystem::remove_all(TempDir(m_Tag), ec);
        }
    }

private:
    std::string m_Tag;
    bool m_bRemoveFolder;
};

inline std::unique_ptr<kestora::Host> StartHost(const kestora::HostOptions& options = {}, bool connect = true)
{
    auto host = std::make_unique<kestora::Host>(options);
    std::string error;
    EXPECT_TRUE(host->RegisterAddinLibrary(kAddinPath, &error)) << error;
    if (connect) {
        EXPECT_TRUE(host->ConnectRegisteredAddins(&error)) << error;
    }
    return host;
}

inline CKestoraPart* ActivePart(kestora::Host& host)
{
    CKestoraPart* part = nullptr;
    FindPartDocument(host.ActiveDocument(), &part);
    return part;
}

// A new part, made active, whose model heads its entity tree as an import
// makes it; null (with the host's error) when the host makes none.
inline CKestoraPart* NewScanPart(kestora::Host& host, std::string& error)
{
    if (!host.NewPart(&error))
        return nullptr;
    CKestoraPart* part = ActivePart(host);
    if (part)
        part->m_ScanModel.m_ModelProperty.mgInsertEntity(&part->m_ScanModel.m_Model, nullptr, MG_NODE_ENTITY);
    return part;
}

// Adds a mesh to the part's model, shown, as a scan feature named `name`.
inline ReMesh* AddMeshFeature(CKestoraPart& part, ReMesh* mesh, const std::wstring& name)
{
    mesh->SetShown(1);
    part.m_ScanModel.AddEntityIntoModel(mesh, name, L"", 1, 1);
    part.m_FeatureManager.AddEntityFeature(mesh, nullptr, 0);
    return mesh;
}

// Turns the active view to the front and draws it once at width x height,
// so the add-in has the view's projection: a model point (x, y) then shows
// at the window point (width/2 + scale x, height/2 - scale y).
inline bool DrawFrontView(kestora::Host& host, int width, int height, double& scale, std::string& error)
{
    std::vector<std::uint8_t> image;
    if (!host.SetViewOrientation(L"front", &error) || !host.RenderActiveDocumentView(0, width, height, image, &error))
        return false;
    CComPtr<IKestoraModelView> view;
    host.ActiveDocument()->QueryFirstView(&view);
    if (!view || FAILED(view->QueryScale(&scale))) {
        error = "the front view has no scale";
        return false;
    }
    return true;
}

// Names of the features the add-in made, in tree order.
inline std::vector<std::wstring> AddinFeatureNames(const kestora::Host& host)
{
    std::vector<std::wstring> names;
    for (const auto& f : host.Features())
        if (f.byAddin)
            names.push_back(f.name);
    return names;
}

// Presses Next (or Back) on the open wizard page until `arrived()` holds, as
// a user steps through the pages in between; fails when a press fails or no
// step brings it.
template <class Arrived>
::testing::AssertionResult StepUntil(kestora::Host& host, bool forward, Arrived arrived)
{
    std::string error;
    for (int press = 0; press < 16 && !arrived(); ++press)
        if (!(forward ? host.PageNext(&error) : host.PageBack(&error)))
            return ::testing::AssertionFailure() << (forward ? "Next" : "Back") << " failed: " << error;
    if (arrived())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no step brought the page";
}

template <class Arrived>
::testing::AssertionResult NextUntil(kestora::Host& host, Arrived arrived)
{
    return StepUntil(host, true, arrived);
}

template <class Arrived>
::testing::AssertionResult BackUntil(kestora::Host& host, Arrived arrived)
{
    return StepUntil(host, false, arrived);
}

} // namespace addin_harness
