/*
 * Sends one reader object through the format dispatch, first to read an STL file and then to write
 * the mesh it produced. The extension picks the format regardless of case, and -1 marks an
 * extension that is not handled, apart from a reader's 0 for failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "IoTestSupport.h"
#include "io/ioFileReadWrite.h"
#include "io/ioFormatDispatch.h"

namespace {

using FormatDispatch = IoFormatTest;

TEST_F(FormatDispatch, ReadsIntoTheFileReaderObject)
{
    ioFileReadWrite_c io;
    io.m_pModel = &model;
    io.m_dUnitFactor = 0.001;
    const std::string stl = "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1000 0 0\nvertex 0 1000 0\n"
                            "endloop\nendfacet\nfacet\nendfacet\nendsolid\n";
    ASSERT_EQ(ReadFormatFile(io, Write("a.STL", stl)), 1);
    ASSERT_EQ(io.m_vecEntities.size(), 1u);
    EXPECT_EQ(io.m_bProgressByFilePos.load(), 0);
    EXPECT_EQ(io.m_nProgress.load(), 100);
    EXPECT_EQ(io.m_bHasMessage, 1);  // the empty facet is reported
    // The unit factor is applied on reading: 1000 * 0.001 = 1.
    EXPECT_FLOAT_EQ(static_cast<ReMesh*>(io.m_vecEntities[0])->GetVertexAt(1).X(), 1.0f);

    EXPECT_EQ(ReadFormatFile(io, Write("a.dxf", "0\nEOF\n")), -1);

    ioExportResult result;
    static_cast<ReMesh*>(io.m_vecEntities[0])->SetShown(1);
    ASSERT_EQ(WriteFormatFile(io, (dir / "out.stl").wstring(), 1000.0, result), 1);
    // Binary STL: 84 bytes of header and triangle count, then 50 for the single triangle.
    EXPECT_EQ(Slurp(dir / "out.stl").size(), 84u + 50u);
    EXPECT_EQ(WriteFormatFile(io, (dir / "out.dxf").wstring(), 1000.0, result), -1);
}

}  // namespace
