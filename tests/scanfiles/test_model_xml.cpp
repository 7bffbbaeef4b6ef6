/*
 * Exercises CModelXmlReader and CModelXmlWriter directly on model records. Fixtures come in
 * through Read and are inspected record by record. Models built in memory go out through Write,
 * whose bytes are compared with a literal text or a golden file, or are fed back through ReadText.
 * Reader and writer report failure by throwing a CError pointer, which ChainOf turns into a list
 * of messages. Matrix rows are looked at through Strip, numbered from 1 with the translation in
 * row 4.
 */
#include <gtest/gtest.h>

#include "ErrorCapture.h"
#include "ModelFixtures.h"
#include "modelxml/ModelXmlReader.h"
#include "modelxml/ModelXmlWriter.h"

namespace {
// Lets an error thrown by the reader pass to the caller, so a test that expects a failure has to
// wrap the call in ChainOf.
CRefPtr<IModelRecord> Read(const char* name)
{
    CRefPtr<CModelXmlReader> reader(new CModelXmlReader());
    return reader->ReadFile(WideDataPath(name).c_str());
}

std::string Write(CRefPtr<IModelRecord> model)
{
    std::string dir = TempFolder();
    std::string path = dir + "/out.dxm";
    CRefPtr<CModelXmlWriter> writer(new CModelXmlWriter());
    writer->WriteFile(Wide(path).c_str(), model);
    // Has to happen before the folder is removed. ReadBytes opens the file in binary mode, so line
    // ends arrive as written.
    std::string bytes = ReadBytes(path);
    std::system(("rm -rf " + dir).c_str());
    return bytes;
}

CRefPtr<IModelRecord> ReadText(const std::string& text)
{
    std::string dir = TempFolder();
    std::string path = dir + "/in.dxm";
    std::ofstream(path, std::ios::binary) << text;
    CRefPtr<CModelXmlReader> reader(new CModelXmlReader());
    CRefPtr<IModelRecord> m = reader->ReadFile(Wide(path).c_str());
    // The file is gone before the caller sees the model, so the model must hold everything it
    // needs in memory.
    std::system(("rm -rf " + dir).c_str());
    return m;
}

// Copies row s, counted from 1, into v, which needs room for four floats.
void Strip(IMatrixRecord* m, int s, float* v) { m->GetMatrixStrip(s, &v[0], &v[1], &v[2], &v[3]); }
}  // namespace

// Goes through one rich fixture from the model down to families, scans, positions, pins and views.
// The lookups by id and GUID depend on the links made while reading, so they test those as well as
// the plain values.
TEST(ModelXmlReader, ReadsEveryRecordOfTheFullFixture)
{
    CRefPtr<IModelRecord> m = Read("full.dxm");
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->GetName(), L"Bracket");
    EXPECT_STREQ(m->GetGUID(), L"7a0c4d3e-1111-4a2b-8c3d-000000000001");
    EXPECT_EQ(m->GetScanCount(0), 4);
    EXPECT_EQ(m->GetFamilyCount(0), 3);  // two written, one made for the scan under Model
    EXPECT_EQ(m->GetPointCount(), 1200);
    EXPECT_EQ(m->GetTriangleCount(), 2000);
    EXPECT_FLOAT_EQ(m->GetMaxAlignmentError(), 0.05f);
    EXPECT_NE(m->GetReservedText1(), nullptr);

    CRefPtr<IFamilyRecord> f1 = m->GetFamilyWithID(1);
    ASSERT_TRUE(f1);
    EXPECT_TRUE(f1->IsAttached());
    EXPECT_STREQ(f1->GetThumbnail(), L"thumbs\\fam1.png");
    CRefPtr<IPositionRecord> fp = f1->GetPosition();
    EXPECT_EQ(fp->GetAutofitState(), 1);
    EXPECT_EQ(fp->GetTunedState(), 2);
    EXPECT_TRUE(fp->IsLocked());
    EXPECT_DOUBLE_EQ(fp->GetPrecision(), 0.25);
    float v[4];
    // Strip 4 is the translation row: x, y and z, then the fixed 1.
    Strip(fp->GetOrigin().Get(), 4, v);
    EXPECT_EQ(v[0], 10.5f);
    EXPECT_EQ(v[1], -3.25f);
    EXPECT_EQ(v[3], 1.0f);
    EXPECT_EQ(fp->GetOrigin()->GetMatrixType(), 2);

    CRefPtr<IScanRecord> s1 = m->GetScanWithGUID(L"scan-0001");
    ASSERT_TRUE(s1);
    EXPECT_STREQ(s1->GetFileName(), L"scans\\s1.xml");
    // The texture keeps its full path into the archive, the form that RemoveArchivePath reduces in
    // the last test.
    EXPECT_STREQ(s1->GetTexture()->GetFileName(), L"C:\\Data\\proj.dzip:zip/scans/s1.png");
    EXPECT_STREQ(s1->GetThumbnail(), L"a\\b.png");
    EXPECT_STREQ(s1->GetScannerGUID(), L"scanner-42");
    EXPECT_STREQ(s1->GetDatFileName(), L"s1.dat");
    EXPECT_EQ(s1->GetFileType(), 1);
    CRefPtr<IPositionRecord> sp = s1->GetPosition();
    EXPECT_EQ(sp->GetJointType(), 2);
    float x, y, z;
    sp->GetJointPoint(2, &x, &y, &z);
    EXPECT_EQ(z, 6.0f);
    // Row 2 of the transform starts with -1, the second row of a quarter turn about z; rows carry
    // 0 in their last place, except for row 4.
    Strip(sp->GetTransform().Get(), 2, v);
    EXPECT_EQ(v[0], -1.0f);
    EXPECT_EQ(v[3], 0.0f);
    CRefPtr<IPinRecord> pin = s1->GetPins()->GetPin(4);
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->GetColor(), 6);
    EXPECT_EQ(pin->GetMatchScanID(), 2);
    EXPECT_EQ(pin->GetScanID(), 1);
    EXPECT_FLOAT_EQ(pin->GetPointZ(), 0.125f);

    CRefPtr<IScanRecord> zipper = m->GetScanWithGUID(L"scan-0002");
    EXPECT_EQ(zipper->GetKind(), 2);
    EXPECT_EQ(zipper->GetFamilyOrder(), 2);
    // Goes from the scan to its family by id, which works only if reading gave the scan a family
    // that the model knows.
    EXPECT_EQ(m->GetFamilyWithID(m->GetScanWithGUID(L"scan-0009")->GetFamilyID())->GetType(), 2);
    CRefPtr<IScanRecord> loose = m->GetScanWithGUID(L"scan-0003");
    EXPECT_EQ(loose->GetPosition()->GetTunedState(), 2);
    EXPECT_TRUE(loose->GetPosition()->IsLocked());

    ASSERT_EQ(m->GetViewCount(), 1);
    CRefPtr<IViewRecord> view = m->GetViewAtIndex(0);
    EXPECT_EQ(view->GetMode(), 2);
    float d, ax, ay, az;
    view->GetRotation(&d, &ax, &ay, &az);
    EXPECT_EQ(d, 90.0f);
    EXPECT_EQ(az, 1.0f);
    view->GetTranslation(&x, &y, &z);
    EXPECT_EQ(x, 1.0f);  // Translation before Rotation still reads its numbers
    EXPECT_FLOAT_EQ(view->GetZoom(), 2.5f);
}

// Each block reads one small fixture with its own irregularity, and the model is dropped at the
// end of the block. Where a capture is declared, it comes before Read because errors and warnings
// are raised during reading.
TEST(ModelXmlReader, FixtureTable)
{
    {
        CRefPtr<IModelRecord> m = Read("uppercase.xml");
        EXPECT_STREQ(m->GetName(), L"Upper");
        EXPECT_STREQ(m->GetGUID(), L"g-upper");
        ASSERT_EQ(m->GetScanCount(0), 1);
        CRefPtr<IScanRecord> s = m->GetScanAtIndex(0, 0);
        EXPECT_EQ(s->GetFileType(), 1);
        EXPECT_STREQ(s->GetFileName(), L"a.xml");
        EXPECT_EQ(m->GetFamilyWithID(s->GetFamilyID())->GetType(), 2);
    }
    {
        CRefPtr<IModelRecord> m = Read("empty-model.xml");
        EXPECT_STREQ(m->GetName(), L"M");
        // Counts do not go below zero, so a sum of zero means that all three lists are empty.
        EXPECT_EQ(m->GetScanCount(0) + m->GetFamilyCount(0) + m->GetViewCount(), 0);
    }
    {
        CRefPtr<IModelRecord> m = Read("truncated.xml");  // breaks off after the first scan
        EXPECT_STREQ(m->GetName(), L"Broken");
        EXPECT_EQ(m->GetScanCount(0), 1);
    }
    {
        ErrorCapture capture;
        CRefPtr<IModelRecord> m = Read("orphan-family.xml");
        EXPECT_EQ(m->GetFamilyCount(0), 2);  // the family without scans is dropped
        EXPECT_TRUE(m->GetFamilyWithGUID(L"lonely").IsNull());
        CRefPtr<IScanRecord> s1 = m->GetScanWithGUID(L"s1");
        // Reaches the family through its scan's id, since the family's GUID is the very thing in
        // question here.
        CRefPtr<IFamilyRecord> f2 = m->GetFamilyWithID(s1->GetFamilyID());
        EXPECT_STRNE(f2->GetGUID(), L"late-guid");  // a GUID after the first scan is ignored
        EXPECT_FALSE(m->GetScanWithGUID(L"s2").IsNull());  // an unknown element does not hide its scan
    }
    {
        ErrorCapture capture;
        CRefPtr<IModelRecord> m = Read("numbers.xml");
        CRefPtr<IFamilyRecord> f = m->GetFamilyWithID(1);
        float v[4];
        CRefPtr<IMatrixRecord> origin = f->GetPosition()->GetOrigin();
        // Strip fills all four values of v, so the array can be reused for row after row.
        Strip(origin.Get(), 1, v);
        EXPECT_EQ(v[0], 1.0f);
        Strip(origin.Get(), 2, v);
        EXPECT_EQ(v[1], 1.0f);
        Strip(origin.Get(), 3, v);  // two numbers only: dropped, the identity row stays
        EXPECT_EQ(v[2], 1.0f);
        Strip(origin.Get(), 4, v);  // Origin inside a matrix is its Tdir
        EXPECT_EQ(v[0], 7.0f);
        EXPECT_EQ(v[3], 1.0f);
        CRefPtr<IScanRecord> s = m->GetScanAtIndex(0, 0);
        // Spaces around a GUID are part of it, so a lookup would need them too.
        EXPECT_STREQ(s->GetGUID(), L"  spaced-guid  ");
        // The third hinge point is refused, logged, and reading went on.
        ASSERT_FALSE(capture.logged.empty());
        // The last link is the text of the failed condition. Points 1 and 2 are accepted elsewhere
        // in these tests, so a refused third point puts the upper bound at 2.
        EXPECT_EQ(capture.logged[0].chain.back(),
                  L"Assumption (( uiWhichPoint > 0 ) && ( uiWhichPoint <= MAX_JOINT_SIZE )) failed.");
        EXPECT_EQ(capture.logged[0].classes[0], L"CModelXmlHandlerV1Error");
    }
    {
        ErrorCapture capture;
        CRefPtr<IModelRecord> m = Read("duplicates.xml");
        EXPECT_EQ(m->GetScanCount(0), 3);  // each duplicate keeps a place of its own
        CRefPtr<IFamilyRecord> f = m->GetFamilyWithID(1);
        // Both the model and the family must count three, so no duplicate is lost from either
        // list.
        EXPECT_EQ(f->GetScanCount(0), 3);
        // id 1 twice; id 2 then taken by the renumbered scan; GUID a twice
        EXPECT_EQ(capture.warnings.size(), 3u);
    }
}

TEST(ModelXmlReader, ShortAndFullOriginAgree)
{
    // Both documents share the head and tail, so the form of Origin is the only difference between
    // them.
    const std::string head = "<Model name=\"M\"><Family id=\"1\"><Position>";
    const std::string tail = "</Position><Scan id=\"1\"/></Family></Model>";
    CRefPtr<IModelRecord> a = ReadText(head + "<Origin>10.5 -3.25 0</Origin>" + tail);
    CRefPtr<IModelRecord> b = ReadText(head +
        "<Origin><Xdir>1 0 0</Xdir><Ydir>0 1 0</Ydir><Zdir>0 0 1</Zdir><Tdir>10.5 -3.25 0</Tdir></Origin>" + tail);
    // The raw pointers outlast the temporary references in the chain, so a and b have to stay
    // alive until the loop is done.
    const float* ea = a->GetFamilyWithID(1)->GetPosition()->GetOrigin()->GetTransformMatrix()->GetData();
    const float* eb = b->GetFamilyWithID(1)->GetPosition()->GetOrigin()->GetTransformMatrix()->GetData();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(ea[i], eb[i]) << i;
    // The model read from the long form is written in the short one, because its rotation is the
    // identity. Numbers get four decimals.
    EXPECT_NE(Write(b).find("<Origin> 10.5000 -3.2500 0.0000 </Origin>"), std::string::npos);
}

TEST(ModelXmlReader, FileWithoutModelFails)
{
    // The model returned by Read is ignored, because the call is expected to throw before it
    // returns one.
    auto chain = ChainOf([] { Read("notxml.xml"); });
    ASSERT_FALSE(chain.chain.empty());
    EXPECT_EQ(chain.classes[0], L"CModelXmlReaderError");
}

TEST(ModelXmlWriter, MinimalModelLineByLine)
{
    CRefPtr<IModelRecord> m(new CModelRecord());
    m->SetName(L"Part");
    // A model with only a name still gets its ModelInfo block, with empty elements where nothing
    // is set. Tabs, blank lines and CRLF line ends are part of the comparison.
    const std::string want =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<Model name=\"Part\" syntax=\"Pre 2.3\">\r\n"
        "\r\n"
        "\t<!-- This contains additional info about the model -->\r\n"
        "\t<ModelInfo>\r\n"
        "\t\t<Flags/>\r\n"
        "\t\t<Units all=\"inches\"/>\r\n"
        "\t\t<Stats pans=\"0\"/>\r\n"
        "\t\t<AlignmentError/>\r\n"
        "\t</ModelInfo>\r\n"
        "\r\n"
        "</Model>\r\n";
    EXPECT_EQ(Write(m), want);
}

namespace {
// Builds a model with a family, two scans, a pin and a view for the two tests below. The golden
// file mirrors it, so a change to a value written from here needs the same change in
// golden-written.dxm.
CRefPtr<IModelRecord> GoldenModel()
{
    CRefPtr<IModelRecord> m(new CModelRecord());
    // Has a letter outside ASCII and three characters with a meaning in XML, so both the UTF-8
    // encoding and the escaping are put to use.
    m->SetName(L"Caf\u00E9 <A&B>");
    m->SetGUID(L"g-model");
    CRefPtr<IFamilyRecord> f(new CFamilyRecord());
    f->SetGUID(L"g-fam");
    f->SetThumbnail(L"fam.png");
    CRefPtr<IMatrixRecord> origin(new CMatrixRecord());
    // Only the translation row is set, so this origin has an identity rotation, unlike the scan's
    // origin below.
    origin->SetMatrixStrip(4, 10.5f, -3.25f, 0, 1);
    f->GetPosition()->SetOrigin(origin);
    m->AddFamily(f);

    CRefPtr<IScanRecord> s(new CScanRecord());
    s->SetGUID(L"g-scan");
    // The scan names its family by GUID, not by id; the family above was added with the same GUID.
    s->SetFamilyGUID(L"g-fam");
    s->SetFileName(L"scans\\s1.xml");
    s->SetScannerGUID(L"sc");
    s->SetDatFileName(L"d.dat");
    s->SetThumbnail(L"th.png");
    s->SetAttached(true);
    s->GetTexture()->SetFileName(L"t.png");
    CRefPtr<IPositionRecord> p = s->GetPosition();
    p->SetPrecision(0.25);
    p->SetAutofitState(1);
    p->SetTunedState(2);
    p->SetJointType(2);
    p->SetJointPoint(1, 1, 2, 3);
    p->SetJointPoint(2, 4, 5, 6);
    CRefPtr<IMatrixRecord> turned(new CMatrixRecord());
    // Rows 1 and 2 make a quarter turn about z, and row 3 keeps its identity values. With a
    // rotation in it, the three numbers of the short Origin form cannot describe this matrix.
    turned->SetMatrixStrip(1, 0, 1, 0, 0);
    turned->SetMatrixStrip(2, -1, 0, 0, 0);
    turned->SetMatrixStrip(4, 10.5f, -3.25f, 0, 1);
    p->SetOrigin(turned);
    // Left as the identity on purpose: the round trip below checks that a transform that was set
    // is still there after reading, even though it moves nothing.
    CRefPtr<IMatrixRecord> transform(new CMatrixRecord());
    p->SetTransform(transform);
    CRefPtr<IPinRecord> pin(new CPinRecord());
    pin->SetColor(4);
    pin->SetSlot(1);
    pin->SetPointX(0.5f);
    pin->SetMatchScanID(2);
    pin->SetMatchPinID(3);
    pin->SetGUID(L"pin-guid");
    s->GetPins()->AddPin(pin);
    m->AddScan(s);

    CRefPtr<IScanRecord> z(new CScanRecord());
    z->SetGUID(L"g-zip");
    z->SetFamilyGUID(L"g-fam");
    // Kind 2 is what the full fixture's zipper scan reads as, so the file holds both sorts of scan
    // in one family.
    z->SetKind(2);
    z->SetFileName(L"z.bin");
    z->SetFileType(3);
    z->GetPosition()->SetJointType(1);
    z->GetPosition()->SetPrecision(1000.0);
    m->AddScan(z);

    CRefPtr<IViewRecord> v(new CViewRecord());
    v->SetName(L"Front");
    v->SetMode(2);
    v->SetRotation(90, 0, 0, 1);
    v->SetTranslation(1, 2, 3);
    v->SetZoom(2.5f);
    m->AddView(v);
    return m;
}
}  // namespace

TEST(ModelXmlWriter, GoldenFile)
{
    std::string written = Write(GoldenModel());
    // Compares raw bytes, so attribute order, number format and line ends all count, not just the
    // values.
    EXPECT_EQ(written, ReadBytes(DataPath("golden-written.dxm")));
}

TEST(ModelXmlWriter, WrittenFileReadsBackTheSameModel)
{
    std::string dir = TempFolder();
    std::string path = dir + "/round.dxm";
    CRefPtr<CModelXmlWriter> writer(new CModelXmlWriter());
    writer->WriteFile(Wide(path).c_str(), GoldenModel());
    CRefPtr<CModelXmlReader> reader(new CModelXmlReader());
    CRefPtr<IModelRecord> m = reader->ReadFile(Wide(path).c_str());
    // The file can go before the checks, since the model is already in memory and a failed ASSERT
    // then leaves no folder behind.
    std::system(("rm -rf " + dir).c_str());

    EXPECT_STREQ(m->GetName(), L"Caf\u00E9 <A&B>");  // escaped on the way out, whole on the way in
    EXPECT_STREQ(m->GetGUID(), L"g-model");
    EXPECT_EQ(m->GetScanCount(0), 2);
    CRefPtr<IScanRecord> s = m->GetScanWithGUID(L"g-scan");
    ASSERT_TRUE(s);
    // The builder sets no ids; the first scan of the file comes back as 1.
    EXPECT_EQ(s->GetID(), 1u);
    EXPECT_EQ(s->GetFileType(), 0);  // written as "?"
    CRefPtr<IPositionRecord> p = s->GetPosition();
    EXPECT_DOUBLE_EQ(p->GetPrecision(), 0.25);
    float v[4];
    Strip(p->GetOrigin().Get(), 2, v);
    EXPECT_EQ(v[0], -1.0f);
    EXPECT_FALSE(p->GetTransform().IsNull());
    EXPECT_EQ(s->GetPins()->GetPin(1)->GetColor(), 4);
    CRefPtr<IScanRecord> z = m->GetScanWithGUID(L"g-zip");
    EXPECT_EQ(z->GetKind(), 2);
    // The shared family GUID has become a shared family id after the round trip.
    EXPECT_EQ(z->GetFamilyID(), s->GetFamilyID());
    EXPECT_EQ(z->GetPosition()->GetJointType(), 1);
}

TEST(ModelXmlReader, TextsCutIntoSeveralEventsAreReadWhole)
{
    // Entities and the XML library's buffer size both cut a text into pieces.
    std::wstring longGuid(700, L'7');
    CRefPtr<IModelRecord> m(new CModelRecord());
    // The three special characters are written as entities, so the parser may hand this text over
    // as separate pieces that the reader must join.
    m->SetGUID(L"a&b<c>d");
    // The name is an attribute, where an XML parser turns a raw tab or line break into a space. It
    // survives only if these are written as character references.
    m->SetName(L"tab\there\r\nnext");
    CRefPtr<IScanRecord> s(new CScanRecord());
    s->SetGUID(longGuid.c_str());
    m->AddScan(s);
    std::string text = Write(m);
    EXPECT_NE(text.find("<Guid>a&amp;b&lt;c&gt;d</Guid>"), std::string::npos);
    CRefPtr<IModelRecord> back = ReadText(text);
    EXPECT_STREQ(back->GetGUID(), L"a&b<c>d");
    EXPECT_STREQ(back->GetName(), L"tab\there\r\nnext");
    // The lookup compares the whole GUID, so losing one piece of its 700 digits would make it
    // fail.
    EXPECT_FALSE(back->GetScanWithGUID(longGuid.c_str()).IsNull());
}

TEST(ModelXmlWriter, LooseScansAreWrittenInsideTheirFamily)
{
    CRefPtr<IModelRecord> m = Read("full.dxm");
    std::string text = Write(m);
    size_t loose = text.find("<Guid>scan-0003</Guid>");
    ASSERT_NE(loose, std::string::npos);
    // Both searches run backwards from the scan. The scan lies inside a family if the nearest
    // opening tag comes after the nearest closing one: an opening at 500 with a closing at 480
    // passes, a closing at 520 does not.
    size_t familyOpen = text.rfind("<Family ", loose);
    size_t familyClose = text.rfind("</Family>", loose);
    EXPECT_NE(familyOpen, std::string::npos);
    EXPECT_TRUE(familyClose == std::string::npos || familyClose < familyOpen);
    EXPECT_EQ(text.find("FamilyGuid"), std::string::npos);
    EXPECT_EQ(text.find("alignment="), std::string::npos);
    // The fixture reads with a point count of 1200, yet the written file carries no such
    // attribute.
    EXPECT_EQ(text.find("points="), std::string::npos);
    // The number is the count of scans in the model, the loose one included.
    EXPECT_NE(text.find("<Stats pans=\"4\"/>"), std::string::npos);
}

TEST(ModelXmlWriter, FailuresNameTheirStep)
{
    CRefPtr<IModelRecord> m(new CModelRecord());
    CRefPtr<CModelXmlWriter> writer(new CModelXmlWriter());
    auto chain = ChainOf([&] { writer->WriteFile(L"/no/such/folder/x.dxm", m); });
    // Only the two ends of the chain are pinned, so the number of steps between them may grow.
    ASSERT_GE(chain.chain.size(), 3u);
    EXPECT_EQ(chain.chain[0], L"Tried to write a model record to file '/no/such/folder/x.dxm' in method WriteFile()");
    // The innermost message gives the cause, while the outermost names the method and the path.
    EXPECT_EQ(chain.chain.back(), L"File or path not found.");
}

TEST(RemoveArchivePath, ReducesOnlyArchivePaths)
{
    // An archive path loses everything through the slash after ":zip" or ":tar", and its slashes
    // become backslashes: "proj.dzip:tar/a/b.xml" gives "a\b.xml". The colon of a drive letter is
    // not a marker, so a plain path stays as it is, and a path that ends at the marker gives an
    // empty text.
    struct Case {
        const wchar_t *in, *out;
    } cases[] = {
        {L"C:\\Data\\proj.dzip:zip/scans/s1.xml", L"scans\\s1.xml"},
        {L"proj.dzip:tar/a/b.xml", L"a\\b.xml"},
        {L"C:\\scans\\a.xml", L"C:\\scans\\a.xml"},
        {L"p.dzip:zip", L""},
    };
    for (const auto& c : cases) {
        // A new object for each case, so that no result can be left over from the case before.
        CText out;
        RemoveArchivePath(c.in, out);
        // GetText may give null for an empty text, and building a wstring from null is undefined.
        // Null and empty therefore count as the same result.
        EXPECT_EQ(std::wstring(out.GetText() ? out.GetText() : L""), c.out);
    }
}
