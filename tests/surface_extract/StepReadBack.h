// The active part's geometry exported through the host to STEP and read
// back by OpenCASCADE, as another tool would see it.
#pragma once

#include <STEPControl_Reader.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Shape.hxx>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kestora/host.h"

// `name` tells the temporary file apart; the file is removed once read.
inline void ReadBackActivePartStep(kestora::Host& host, const std::string& name, TopoDS_Shape& shape,
                                   TopTools_IndexedMapOfShape& faces)
{
    std::string error;
    const std::filesystem::path step =
        std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".step");
    ASSERT_TRUE(host.ExportGeometry(step, &error)) << error;
    STEPControl_Reader reader;
    const IFSelect_ReturnStatus read = reader.ReadFile(step.string().c_str());
    std::filesystem::remove(step);
    ASSERT_EQ(read, IFSelect_RetDone);
    reader.TransferRoots();
    shape = reader.OneShape();
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
}
