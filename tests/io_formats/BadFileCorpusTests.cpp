// Every malformed file of the corpus gives the reader's failure result or a
// reported skip: never a crash, a hang or a silent drop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "IoTestSupport.h"
#include "io/io3dsFile.h"
#include "io/ioIgesFile.h"
#include "io/ioObjFile.h"
#include "io/ioPlyFile.h"
#include "io/ioStlFile.h"
#include "io/ioVdaFile.h"
#include "io/ioVrmlFile.h"
#include "kernel/ReMesh.h"

namespace {

using BadFileCorpus = IoFormatTest;

TEST_F(BadFileCorpus, EveryFileFailsOrReports)
{
    const std::filesystem::path bad = std::filesystem::path(OMBRIX_DATA_DIR) / "bad";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(bad)) {
        const std::string name = entry.path().filename().string();
        // The file name's prefix chooses the reader, so "stl_x" goes to ReadStlFile. A name with
        // no known prefix leaves the pointer null and is skipped without being counted.
        int (*reader)(ioImportContext&, const std::wstring&) = nullptr;
        if (name.rfind("stl_", 0) == 0) reader = ReadStlFile;
        if (name.rfind("ply_", 0) == 0) reader = ReadPlyFile;
        if (name.rfind("obj_", 0) == 0) reader = ReadObjFile;
        if (name.rfind("3ds_", 0) == 0) reader = Read3dsFile;
        if (name.rfind("iges_", 0) == 0) reader = ReadIgesFile;
        if (name.rfind("vda_", 0) == 0) reader = ReadVdaFile;
        if (name.rfind("vrml_", 0) == 0) reader = ReadVrmlFile;
        if (reader == nullptr) continue;
        ++seen;
        // A new context for each file keeps messages and entities of one read out of the next. The
        // model is shared and may grow, which is why its entity count is compared with the one
        // taken just before the read.
        ioImportContext c;
        c.m_pModel = &model;
        const int before = model.m_Model.GetNumOfEntities();
        const int result = reader(c, entry.path().wstring());
        const bool added = model.m_Model.GetNumOfEntities() > before;
        EXPECT_TRUE(result == 0 || c.m_bHasMessage) << name << " read silently";
        // Holds in both directions: the model grows exactly when the reader returns 1 and lists at
        // least one entity.
        EXPECT_EQ(added, result == 1 && !c.m_vecEntities.empty()) << name;
        if (result == 0) {
            EXPECT_FALSE(added) << name;
        }
        // No reader adds a mesh without triangles.
        for (ReEntity* entity : c.m_vecEntities) {
            if (entity->GetObjectType() == OT_MESH) {
                EXPECT_GT(static_cast<ReMesh*>(entity)->GetNumOfFaces(), 0) << name;
            }
        }
    }
    // Without this, a directory with no matching names would pass with nothing checked.
    EXPECT_GT(seen, 0);
}

}  // namespace
