// Text and HTML reports: the HTML is read back with libxml2's HTML parser,
// the text by its lines, and both are checked against the data given.
#include <gtest/gtest.h>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "deviation/uiDeviationReport.h"
#include "kestora/offscreen.h"

namespace {

// Two targets in millimetres: the first measured (one vertex out of mesh),
// the second not at all.
DeviationReport_s MeshReport()
{
    // Coordinates, feet and deviations are held in metres, and the reports divide them by
    // dUnitFactor: a z of 0.003 prints as 3.0 mm.
    DeviationReport_s r;
    r.mode = DeviationReportMode::Mesh;
    // Markup characters in the names make a missing escape visible: unescaped, the parser would
    // build real elements from them.
    r.refName = L"Scan <b>&\"1\"";
    r.itemNames = {L"Copy <script>alert(1)</script>", L"Other"};
    r.unitName = L"mm";
    r.dUnitFactor = 0.001;
    r.points = {{{0.001, 0.002, 0.003}, {0.010, 0.020, 0.030}, {1, 1, 1}}, {{2, 2, 2}}};
    // Lists run parallel to points, one entry per vertex. 1e16 stands for no value and gives an
    // "Out of mesh" row. The other values agree with the feet below: z 0.003 less foot z 0.0025 is
    // 0.0005, and 0.030 less 0.03025 is -0.00025.
    r.deviations = {{0.0005, -0.00025, 1e16}, {1e16}};
    r.footPoints = {{{0.001, 0.002, 0.0025}, {0.010, 0.020, 0.03025}, {}}, {{}}};
    DeviationBandRange_s range;
    // The same deviations flattened over both targets, because the statistics cover the whole
    // report. Keep this list in step with r.deviations, or the figures and the rows will disagree.
    std::vector<double> all = {0.0005, -0.00025, 1e16, 1e16};
    std::vector<DeviationPoint> at(all.size());
    ComputeSignedStatistics(all, at, 0.005, r.stats, range);
    // Chosen so that one measured value falls on each side of the test: 0.0005 exceeds the upper
    // bound, -0.00025 lies between the two, giving 50 percent.
    r.dUpperBound = 0.0004;
    r.dLowerBound = -0.005;
    return r;
}

// Owns the parsed tree and frees it on destruction. Nodes gathered from it point into that tree,
// so they must not be used after this object is gone.
struct Html {
    htmlDocPtr doc = nullptr;
    explicit Html(const std::string& s)
    {
        // Parser messages are silenced and network access is off. The explicit encoding keeps
        // libxml2 from having to detect one.
        doc = htmlReadMemory(s.data(), int(s.size()), nullptr, "UTF-8",
                             HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    }
    ~Html() { xmlFreeDoc(doc); }
};

// Appends matching elements in document order, ignoring case. The walk covers n, its later
// siblings and all their descendants, so to search inside one element pass its children, not the
// element itself. A null n adds nothing.
void Collect(xmlNodePtr n, const char* name, std::vector<xmlNodePtr>& out)
{
    for (; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrcasecmp(n->name, BAD_CAST name) == 0) out.push_back(n);
        Collect(n->children, name, out);
    }
}

// Returns the text of a node and its descendants with entities decoded, so "&lt;b&gt;" reads back
// as "<b>" and can be compared with the raw name.
std::string Text(xmlNodePtr n)
{
    // libxml2 allocates this string for the caller, so it is copied and then released with
    // xmlFree.
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
}

}  // namespace

// Formats the report, parses it and compares the tree with the fixture. Escaping is checked from
// both sides: no script or b element may exist, and the names must still read back whole from the
// headings.
TEST(DeviationReport, HtmlParsesWithEscapedNamesAndTheRowsGiven)
{
    const std::string html = FormatHtmlReport(MeshReport());
    Html doc(html);
    ASSERT_NE(doc.doc, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(doc.doc);

    std::vector<xmlNodePtr> titles, scripts, bolds, rows, h3;
    Collect(root, "title", titles);
    Collect(root, "script", scripts);
    Collect(root, "b", bolds);
    Collect(root, "tr", rows);
    Collect(root, "h3", h3);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(Text(titles[0]), "Mesh to Mesh Diagnostic Report");
    EXPECT_TRUE(scripts.empty());  // names are text, never markup
    EXPECT_TRUE(bolds.empty());
    // The names may stand in any of the h3 headings, so the findings are accumulated over all of
    // them.
    bool refShown = false, targetShown = false;
    for (xmlNodePtr n : h3) {
        refShown |= Text(n).find("Scan <b>&\"1\"") != std::string::npos;
        targetShown |= Text(n).find("Copy <script>alert(1)</script>") != std::string::npos;
    }
    EXPECT_TRUE(refShown);
    EXPECT_TRUE(targetShown);

    // Four rows: two measured, two out of mesh; numbers restart per target.
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::vector<std::string>> cells;
    for (xmlNodePtr tr : rows) {
        std::vector<xmlNodePtr> tds;
        // Starting at the row's children keeps the cells of the following rows out, since Collect
        // also walks siblings.
        Collect(tr->children, "td", tds);
        cells.emplace_back();
        for (xmlNodePtr td : tds) cells.back().push_back(Text(td));
    }
    // A measured row holds number, x, y, z, target number, foot x, y, z and deviation, so index 7
    // is the foot's z (0.03025 m, 30.25 mm) and index 8 the deviation.
    ASSERT_EQ(cells[0].size(), 9u);
    EXPECT_EQ(std::atoi(cells[0][0].c_str()), 1);
    EXPECT_DOUBLE_EQ(std::atof(cells[0][3].c_str()), 3.0);  // z in mm
    EXPECT_EQ(std::atoi(cells[0][4].c_str()), 1);
    EXPECT_DOUBLE_EQ(std::atof(cells[0][8].c_str()), 0.5);
    EXPECT_DOUBLE_EQ(std::atof(cells[1][8].c_str()), -0.25);
    EXPECT_NEAR(std::atof(cells[1][7].c_str()), 30.25, 1e-9);
    // An unmeasured row has the same first five cells, then one message in place of foot and
    // deviation.
    ASSERT_EQ(cells[2].size(), 6u);
    EXPECT_EQ(cells[2][5], "Out of mesh");
    // The fourth row is the second target's first vertex: its number is back to 1 while the target
    // number is 2.
    EXPECT_EQ(std::atoi(cells[3][0].c_str()), 1);
    EXPECT_EQ(std::atoi(cells[3][4].c_str()), 2);

    // The statistics: one of two measured values lies within the bounds.
    EXPECT_NE(html.find("Percent In Bound(%)&nbsp;&nbsp;  50.0000"), std::string::npos);
    // Searched in the raw HTML, because parsing would turn each &nbsp; into a no-break space
    // character. The largest value, 0.0005 m, prints as 0.5000.
    EXPECT_NE(html.find("Maximum  &nbsp;&nbsp;&nbsp;&nbsp;&nbsp; &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; "
                        "&nbsp;&nbsp;&nbsp;&nbsp;  0.5000"),
              std::string::npos);
}

// Checks the text line by line as a string, then the files written from the same data. The string
// uses bare line feeds, the file carriage return and line feed; the file name's extension decides
// what is written.
TEST(DeviationReport, TextLinesAndFiles)
{
    const DeviationReport_s r = MeshReport();
    std::istringstream in(FormatTextReport(r));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Fatal on failure, since the fixed indexes below would otherwise run past the end.
    ASSERT_GE(lines.size(), 20u);
    EXPECT_EQ(lines[0], "\t\t\tMesh to Mesh(es) Diagnostic Report");
    EXPECT_EQ(lines[2], "\tMesh Name:  Scan <b>&\"1\"");
    EXPECT_EQ(lines[3], "\tMesh(es) Name:  1 Copy <script>alert(1)</script>");
    EXPECT_EQ(lines[4], "\t\t        2 Other");
    EXPECT_EQ(lines[5], "\tUnit:mm");
    EXPECT_EQ(lines[7], "\t\tMaximum  \t\t 0.5000");
    EXPECT_EQ(lines[8], "\t\tMinimum  \t\t -0.2500");
    EXPECT_EQ(lines[13], "\t\tPercent In Bound(%)       50.0");
    // The second target's single vertex: 2 m prints as 2000 mm, numbered 1 within target 2.
    EXPECT_EQ(lines.back(), "    1    2000.0000     2000.0000     2000.0000        2 Out of mesh");

    // The process id keeps test runs going on at the same time out of each other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("devreport_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto read = [](const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_EQ(WriteDeviationReport((dir / "r.txt").wstring(), r), DeviationReportWrite::Written);
    const std::string bytes = read(dir / "r.txt");
    EXPECT_NE(bytes.find("Diagnostic Report\r\n\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find("\n\n"), std::string::npos);  // every line feed follows a carriage return
    EXPECT_EQ(WriteDeviationReport((dir / "r.html").wstring(), r), DeviationReportWrite::Written);
    EXPECT_EQ(WriteDeviationReport((dir / "r.pdf").wstring(), r), DeviationReportWrite::Empty);
    EXPECT_TRUE(read(dir / "r.pdf").empty());
    // The extension is matched by case, and the name is refused before a file is created.
    EXPECT_EQ(WriteDeviationReport((dir / "r.TXT").wstring(), r), DeviationReportWrite::NotAReport);
    EXPECT_FALSE(std::filesystem::exists(dir / "r.TXT"));
    // The writer does not create missing folders.
    EXPECT_EQ(WriteDeviationReport((dir / "missing" / "r.txt").wstring(), r), DeviationReportWrite::OpenFailed);

    // Nothing but zero deviations: an empty file.
    DeviationReport_s zero = r;
    // Points and deviations stay filled in, so it is the statistics that decide whether a report
    // counts as empty.
    zero.stats = DeviationStatistics_s{};
    EXPECT_EQ(WriteDeviationReport((dir / "z.txt").wstring(), zero), DeviationReportWrite::Empty);
    EXPECT_TRUE(read(dir / "z.txt").empty());
    std::filesystem::remove_all(dir);
}

// Curve rows: only samples with a value, numbered per curve in the text and
// on through the curves in the HTML; the curve's selection number.
TEST(DeviationReport, CurveRows)
{
    // The unit is left at its defaults, which print as metres with the coordinates unscaled.
    DeviationReport_s r;
    r.mode = DeviationReportMode::Curve;
    r.refName = L"Scan";
    r.itemNames = {L"Line1", L"Arc1"};
    r.points = {{{0, 0, 1}, {1, 0, 1}}, {{0, 0, 2}, {1, 0, 2}}};
    // Three of four samples have a value, each equal to the drop in z to its foot, as in 2 -
    // (-0.5) = 2.5. With the upper bound 2.2, 1.0 and 2.0 are inside: two of three, 66.7 percent.
    r.deviations = {{1.0, 1e16}, {2.0, 2.5}};
    r.footPoints = {{{0, 0, 0}, {1, 0, 1}}, {{0, 0, 0}, {1, 0, -0.5}}};
    r.groupNumbers = {2, 1};
    r.stats.dMinPositive = 1.0;
    r.stats.dMaxPositive = 2.5;
    r.dUpperBound = 2.2;
    const std::string text = FormatTextReport(r);
    EXPECT_NE(text.find("\tUnit: m\n"), std::string::npos);
    // No lower bound was set, so its line is left out.
    EXPECT_EQ(text.find("Lower Bound"), std::string::npos);
    EXPECT_NE(text.find("Percent In Bound(%)       66.7\n"), std::string::npos);
    EXPECT_NE(text.find("\n    1       0.0000        0.0000        1.0000        2 "), std::string::npos);
    // The second curve's second sample is numbered 2, as the text restarts per curve; the trailing
    // 1 is that curve's group number.
    EXPECT_NE(text.find("\n    2       1.0000        0.0000        2.0000        1 "), std::string::npos);
    EXPECT_EQ(text.find("Out of"), std::string::npos);

    Html doc(FormatHtmlReport(r));
    std::vector<xmlNodePtr> rows;
    Collect(xmlDocGetRootElement(doc.doc), "tr", rows);
    ASSERT_EQ(rows.size(), 3u);
    std::vector<xmlNodePtr> tds;
    Collect(rows[2]->children, "td", tds);
    // The same sample is number 3 in the HTML, where the count runs on from the first curve's one
    // row.
    EXPECT_EQ(std::atoi(Text(tds[0]).c_str()), 3);
}

// The HTML report as a browser draws it: headless Chromium takes a
// screenshot; the title is drawn at the top, and the two measured rows of the
// table reach its last column (the deviation), beyond every heading.
TEST(DeviationReport, HtmlDrawsInHeadlessChromium)
{
    const char* browser = "/usr/bin/chromium";
    if (!std::filesystem::exists(browser))
        GTEST_SKIP() << "Chromium is not installed (scripts/setup installs it)";
    const auto dir = std::filesystem::temp_directory_path() / ("devreport-chromium-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_EQ(WriteDeviationReport((dir / "report.html").wstring(), MeshReport()), DeviationReportWrite::Written);
    // The browser profile lives in the test's own folder, so no existing profile is touched.
    // Scrollbars are hidden because one at the right edge would fall in the strip examined below.
    // If the time limit expires, timeout exits with a nonzero status and the assertion fails.
    const std::string command = std::string("timeout 300 ") + browser +
                                " --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run"
                                " --user-data-dir=" + (dir / "profile").string() + " --window-size=800,900"
                                " --screenshot=" + (dir / "shot.png").string() + " file://" +
                                (dir / "report.html").string() + " > " + (dir / "log.txt").string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::string error;
    ASSERT_TRUE(kestora::ReadPng(dir / "shot.png", width, height, rgba, &error)) << error;
    // The column limits below are fixed pixel positions and hold for this width alone.
    ASSERT_EQ(width, 800);
    const auto dark = [&](int x, int y) {
        // Four bytes per pixel, row by row: at width 800, pixel (3, 2) starts at (2 * 800 + 3) * 4
        // = 6412.
        const std::size_t p = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
        return rgba[p] < 100 && rgba[p + 1] < 100 && rgba[p + 2] < 100;
    };
    // Text lines (runs of rows with dark pixels) between two columns.
    const auto lines = [&](int x0, int x1, int y0, int y1) {
        int count = 0;
        bool inLine = false;
        for (int y = y0; y < y1; ++y) {
            bool any = false;
            for (int x = x0; x < x1 && !any; ++x) any = dark(x, y);
            // Counts where a dark row follows a clear one, so dark rows 10 to 14 and 20 to 22 make
            // two lines.
            count += any && !inLine;
            inLine = any;
        }
        return count;
    };
    EXPECT_EQ(lines(100, 700, 0, 100), 1);         // the title
    EXPECT_GE(lines(0, 400, 100, height), 10);     // headings, statistics, rows
    // Out of mesh rows have no deviation cell and end before this strip.
    EXPECT_EQ(lines(730, 800, 0, height), 2);      // the two measured rows' deviations
    // Not reached after a fatal assertion, which leaves the log and any screenshot there to look
    // at.
    std::filesystem::remove_all(dir);
}
