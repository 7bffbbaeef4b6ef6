/*
 * Builds IGES and VDA-FS files in memory as fixed 80-column records, writes them out and checks
 * what the two readers add to the model. IgesBuilder collects entities first and numbers and joins
 * the records only in Bytes, whereas VdaRecords turns a list of lines straight into records. The
 * tests cover units, merging of repeated points, entities that add nothing, and the difference
 * between a file that fails and one that is read with a message.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "IoTestSupport.h"
#include "io/ioIgesFile.h"
#include "io/ioVdaFile.h"
#include "kernel/RePointCloud.h"

namespace {

// Fixed 80-column records with section letters and sequence numbers.
class IgesBuilder {
public:
    // Pads or cuts the data to 72 columns, then adds the section letter in column 73 and a
    // right-aligned 7-column number. Each section counts from 1 on its own.
    void Add(char section, const std::string& data)
    {
        std::string rec = data;
        rec.resize(72, ' ');
        rec += section;
        const int n = ++m_count[section];
        char seq[16];
        std::snprintf(seq, sizeof seq, "%7d", n);
        rec += std::string(seq).substr(0, 7);
        m_records.push_back(rec);
    }
    // Directory entry pair and its parameter lines.
    void Entity(int type, int form, const std::vector<std::string>& paramLines)
    {
        char d1[80], d2[80];
        // Nine 8-column fields fill the 72 data columns. The second field is the number of the
        // entity's first parameter line: after a first entity with one line, the next entity gets
        // 2.
        std::snprintf(d1, sizeof d1, "%8d%8d%8d%8d%8d%8d%8d%8d%8d", type, m_nextParam, 0, 0, 0, 0, 0, 0, 0);
        std::snprintf(d2, sizeof d2, "%8d%8d%8d%8d%8d", type, 0, 0, int(paramLines.size()), form);
        m_dir.push_back(d1);
        m_dir.push_back(d2);
        for (const std::string& l : paramLines) m_params.push_back(l);
        m_nextParam += int(paramLines.size());
    }
    // Call once per builder: the records are appended to m_records and the counters are not reset,
    // so a second call would repeat the sections.
    std::string Bytes(const std::string& globalSection, const char* lineEnd)
    {
        Add('S', "test");
        for (size_t i = 0; i < globalSection.size(); i += 72) Add('G', globalSection.substr(i, 72));
        for (const std::string& d : m_dir) Add('D', d);
        for (const std::string& p : m_params) Add('P', p);
        char t[80];
        // The counts are read before the T record is added, when the four sections are complete.
        std::snprintf(t, sizeof t, "S%7dG%7dD%7dP%7d", m_count['S'], m_count['G'], m_count['D'], m_count['P']);
        Add('T', t);
        std::string out;
        for (const std::string& r : m_records) out += r + lineEnd;
        return out;
    }

private:
    std::vector<std::string> m_records, m_dir, m_params;
    std::map<char, int> m_count;
    int m_nextParam = 1;
};

std::string Global(const std::string& unitFlag, const std::string& unitName)
{
    // Strings carry their length in front, as in 4HPART, so unitName must come with its own
    // prefix, such as 2HMM. The first two fields name the comma and the semicolon as delimiters.
    return "1H,,1H;,4HPART,8Hpart.igs,6HOmbrix,3H1.0,32,38,6,308,15,4HPART,1.0," + unitFlag + "," + unitName +
           ",1,0.1,13H260101.000000,0.001,1000.0,4Hnone,4Hnone,11,0;";
}

class IgesFile : public IoFormatTest {};

TEST_F(IgesFile, PointsCopiousDataAndUnits)
{
    for (const char* lineEnd : {"\r\n", "\n"}) {
        IgesBuilder b;
        b.Entity(116, 0, {"116,1.5D3,-2.0E-1,3.0;"});
        b.Entity(116, 0, {"116,1.5D3,-2.0E-1,3.0;"});  // the same position: one point
        b.Entity(106, 2, {"106,2,3,0.,0.,0.,1.,0.,0.,", "1.,0.,0.;"});
        b.Entity(106, 12, {"106,2,2,0.,0.,0.,5.,5.,5.;"});  // a polyline adds nothing
        b.Entity(126, 0, {"126,1,1,0,0,1,0;"});
        // A new model for each line ending keeps the expected count of two clouds valid on both
        // passes.
        CTalvexModel m;
        m.m_ModelProperty.mgInsertEntity(&m.m_Model, nullptr, 0);
        ioImportContext c;
        c.m_pModel = &m;
        ASSERT_EQ(ReadIgesFile(c, Write("a.igs", b.Bytes(Global("2", "2HMM"), lineEnd))), 1) << lineEnd;
        EXPECT_DOUBLE_EQ(c.m_dUnitFactor, 0.001);
        ASSERT_EQ(m.m_Model.GetNumOfPointClouds(), 2);
        EXPECT_EQ(m.m_Model.GetPointCloud(0)->GetNumOfPoints(), 2);  // 106: repeated point once
        // The two 116 entities share one cloud, which comes after the cloud of the 106 entity
        // although they stand first in the file.
        const RePointCloud* pts = m.m_Model.GetPointCloud(1);
        ASSERT_EQ(pts->GetNumOfPoints(), 1);
        // 1.5D3 is 1500, and 1500 * 0.001 = 1.5; likewise -0.2 becomes -0.0002.
        EXPECT_FLOAT_EQ(pts->GetPointAt(0).X(), 1.5f);
        EXPECT_FLOAT_EQ(pts->GetPointAt(0).Y(), -0.0002f);
    }
}

TEST_F(IgesFile, UnitsAndRejections)
{
    struct Case {
        std::string flag, name;
        double factor;
    } cases[] = {{"3", "2HMM", 0.001}, {"5", "2HMI", 0.0254}, {"6", "1HM", 1.0}, {"10", "2HCM", 0.01}};
    for (const Case& k : cases) {
        IgesBuilder b;
        ioImportContext c;
        c.m_pModel = &model;
        ASSERT_EQ(ReadIgesFile(c, Write("u.igs", b.Bytes(Global(k.flag, k.name), "\n"))), 1);
        EXPECT_NEAR(c.m_dUnitFactor, k.factor, 1e-12) << k.flag;
    }
    EXPECT_EQ(model.m_Model.GetNumOfPointClouds(), 0);  // curves-only and empty files add nothing

    IgesBuilder b;
    std::string bytes = b.Bytes(Global("2", "2HMM"), "\n");
    // Only the final line feed is cut off, and that is enough for the read to fail.
    EXPECT_EQ(ReadIgesFile(ctx, Write("short.igs", bytes.substr(0, bytes.size() - 1))), 0);
    // The last record ends in the letter T, seven digits and a line feed, so T is the ninth byte
    // from the end.
    bytes.replace(bytes.size() - 9, 1, "X");  // terminate letter gone
    EXPECT_EQ(ReadIgesFile(ctx, Write("noterm.igs", bytes)), 0);
}

TEST(IgesNumbers, ExponentLetters)
{
    EXPECT_DOUBLE_EQ(IgesNumber("1.5D3"), 1500.0);
    EXPECT_DOUBLE_EQ(IgesNumber("1.5d3"), 1500.0);
    EXPECT_DOUBLE_EQ(IgesNumber("-2.0E-1"), -0.2);
    EXPECT_DOUBLE_EQ(IgesNumber(" 12"), 12.0);
}

// ---- VDA-FS ----

std::string VdaRecords(const std::vector<std::string>& lines)
{
    std::string out;
    int n = 0;
    // Taken by value because the line is padded in place to 72 columns before the 8-column
    // sequence field follows.
    for (std::string l : lines) {
        l.resize(72, ' ');
        char seq[16];
        std::snprintf(seq, sizeof seq, "PART%04d", ++n);
        out += l + std::string(seq).substr(0, 8) + "\r\n";
    }
    return out;
}

class VdaFile : public IoFormatTest {};

TEST_F(VdaFile, PsetAndMdiPoints)
{
    const std::string text = VdaRecords({
        "PART1234 = HEADER / 2",
        "header line",
        "P1       = PSET / 5, 1.,2.,3., 1.,2.,3., 4.,5.,6., 7.,8.,9.,",
        "  10.,11.,",
        "12.5",  // z alone on the next line
        "M1       = MDI / 3, 0.,0.,0., 0.,0.,1., 1.,0.,0., 0.,0.,1., 2.,0.,0.,",
        "0.,0.,1.",
        "P2       = PSET / 1, 1.D0,2.,3.",
        "C1       = CIRCLE / 1.,2.,3.",
        "PART1234 = end",
    });
    ctx.m_dUnitFactor = 0.001;  // not used by this format
    // The name is the file name without its extension, cut to eight characters. It matches the
    // name on the HEADER and END statements in the text; the lower-case "end" is accepted too.
    ASSERT_EQ(VdaStatementName(L"/x/PART12345.vda"), "PART1234");
    ASSERT_EQ(ReadVdaFile(ctx, Write("PART12345.vda", text)), 1);
    ASSERT_EQ(model.m_Model.GetNumOfPointClouds(), 1);
    const RePointCloud* cloud = model.m_Model.GetPointCloud(0);
    // PSET 5 (one repeated) + MDI 3 + PSET 1 equal to the first point.
    EXPECT_EQ(cloud->GetNumOfPoints(), 4 + 3 - 0);
    bool found = false;
    // Exact comparison works because 10 and 12.5 have exact float values. It also shows that the
    // coordinates stay unscaled despite the factor of 0.001, and that z is joined to x and y from
    // the record before.
    for (const RePointCloudPoint& p : cloud->m_Points) found = found || (p.X() == 10.0f && p.Z() == 12.5f);
    EXPECT_TRUE(found);
    EXPECT_FALSE(ctx.m_bHasMessage);
}

TEST_F(VdaFile, EndRecordAndCountMismatch)
{
    // The END statement carries another name, so it does not close PART1 and the whole read fails.
    const std::string noEnd = VdaRecords({"PART1 = HEADER / 1", "P1 = PSET / 1, 1.,2.,3.", "OTHER = END"});
    EXPECT_EQ(ReadVdaFile(ctx, Write("PART1.vda", noEnd)), 0);
    // Four values for one point, which needs three. A wrong count drops the element with a
    // message, but the file itself still reads with result 1.
    const std::string tooMany = VdaRecords({"PART1 = HEADER / 1", "P1 = PSET / 1, 1.,2.,3.,4.,", "PART1 = END"});
    EXPECT_EQ(ReadVdaFile(ctx, Write("PART1.vda", tooMany)), 1);
    EXPECT_EQ(model.m_Model.GetNumOfPointClouds(), 0);
    EXPECT_EQ(ctx.m_bHasMessage, 1);
    // A new context, so that the message checked below comes from this read and not from the one
    // before.
    ioImportContext c;
    c.m_pModel = &model;
    // Three points need nine values and only three are given; the one complete point is not kept
    // either.
    const std::string tooFew = VdaRecords({"PART1 = HEADER / 1", "P1 = PSET / 3, 1.,2.,3.", "PART1 = END"});
    EXPECT_EQ(ReadVdaFile(c, Write("PART1.vda", tooFew)), 1);
    EXPECT_EQ(model.m_Model.GetNumOfPointClouds(), 0);
    EXPECT_EQ(c.m_bHasMessage, 1);
}

}  // namespace
