// Shared set-up of the format tests: a model container with its tree root and
// the resource library, a scratch folder, and small file helpers.
#pragma once

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/TalvexModel.h"
#include "io/ioImportContext.h"
#include "kernel/ReMesh.h"
#include "common/ResourceModule.h"
#include "platform/text.h"

class IoFormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model.SetResourceDll(FromUtf8(OMBRIX_BIN_DIR) + L"/lang\\english\\TalvexRes.dll");
        model.m_ModelProperty.mgInsertEntity(&model.m_Model, nullptr, 0);
        ctx.m_pModel = &model;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() / ("ombrix_io_formats-" + std::to_string(::getpid())) /
              (std::string(info->test_suite_name()) + "_" + info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }


    std::wstring Write(const std::string& name, const std::string& bytes)
    {
        const auto p = dir / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return p.wstring();
    }
    static std::string Slurp(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    ReMesh* OnlyMesh()
    {
        EXPECT_EQ(model.m_Model.GetNumOfMeshes(), 1);
        return model.m_Model.GetNumOfMeshes() == 1 ? model.m_Model.GetMesh(0) : nullptr;
    }

    CTalvexModel model;
    ioImportContext ctx;
    std::filesystem::path dir;
};

// The mesh's live faces as corner positions, for comparing meshes read from
// different encodings.
inline std::vector<float> FaceCorners(const ReMesh& mesh)
{
    std::vector<float> out;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        for (int k = 0; k < 3; ++k) {
            const ReVertex& v = mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]);
            out.insert(out.end(), {v.X(), v.Y(), v.Z()});
        }
    return out;
}

// The independent reader the writers are checked against (Debian's
// assimp-utils), when installed.
inline bool HasAssimp() { return std::filesystem::exists("/usr/bin/assimp"); }

// What "assimp info" prints for a file.
inline std::string AssimpInfo(const std::filesystem::path& file)
{
    const std::string cmd = "/usr/bin/assimp info '" + file.string() + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << cmd;
        return {};
    }
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}
