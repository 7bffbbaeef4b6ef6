// Text and HTML deviation reports.
#include "deviation/uiDeviationReport.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/text.h"

namespace {

// Turns a finished deviation analysis into a text or HTML report and writes it to disk.
// WriteDeviationReport picks the writer from the file extension. Both writers return an empty
// string when NothingToReport holds; otherwise they take the headline figures from Summarise and
// get the table through ForRows, which hands rows to their lambdas. Values stay in model units
// until they are printed and are then divided by dUnitFactor. The whole report is built in memory
// with plain line feeds, and the change to CR LF happens as the file is written.
constexpr double kTiny = static_cast<double>(1e-12f);
// Has to agree with the constant of the same name in the statistics passes, so that the curve rows
// and the curve statistics leave out the same samples.
constexpr double kNone = static_cast<double>(1e12f);

// The format attribute lets the compiler check the arguments against the format string, which a
// variadic function cannot do for itself.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs, not the length it stored. A text of 600
    // characters therefore gives 511 here, and without the clamp the string would be read past the
    // end of buf. A negative result is an encoding error and gives an empty string.
    return n < 0 ? std::string() : std::string(buf, std::min<std::size_t>(std::size_t(n), sizeof buf - 1));
}

std::string Utf8(const std::wstring& s)
{
    return platform::ToUtf8(s);
}

// Works on the UTF-8 bytes one at a time. This cannot split a character, because the five escaped
// ones are ASCII and the bytes of a multi-byte sequence are all 0x80 or above.
std::string Escape(const std::wstring& s)
{
    std::string out;
    for (char c : Utf8(s)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

bool NothingToReport(const DeviationReport_s& r)
{
    // Holds too after a signed pass that found no value: that pass leaves dMaxPositive at -0.1 and
    // dMinNegative at 0.1, and both pass these tests. All-negative results still give a report,
    // through dMinNegative.
    return r.stats.dMaxPositive < kTiny && r.stats.dMinNegative > -kTiny;
}

struct Summary {
    // Lengths are in model units and percent is a share from 0 to 1; the writers scale both when
    // they print.
    double max, min, average, stdDev, percent;
    int outOfSurface;  // surface mode: vertices over no face, left out of the figures
};

// Takes the figures from the stored statistics, but walks the deviations again for the share in
// bound and the count of vertices off the surfaces, which the statistics do not hold.
Summary Summarise(const DeviationReport_s& r)
{
    const DeviationStatistics_s& s = r.stats;
    Summary m{};
    if (r.mode == DeviationReportMode::Curve) {
        // Curve distances are unsigned, so both extremes sit in the positive fields.
        m.max = s.dMaxPositive;
        m.min = s.dMinPositive;
    } else {
        // When all values have one sign, the other sign's fields are 0 and the extreme comes from
        // the sign that is present: values of -0.3 and -0.1 give a maximum of -0.1 and a minimum
        // of -0.3.
        m.max = s.dMaxPositive >= kTiny ? s.dMaxPositive : s.dMaxNegative;
        m.min = s.dMinNegative <= -kTiny ? s.dMinNegative : s.dMinPositive;
    }
    m.average = s.dAverage;
    m.stdDev = s.dStdDev;
    std::vector<double> all;
    for (std::size_t g = 0; g < r.deviations.size(); ++g)
        for (std::size_t i = 0; i < r.deviations[g].size(); ++i) {
            // groupNumbers is indexed by vertex here, as surface mode has a single group. A vertex
            // beyond its end counts as over no face, the same test that ForRows makes, so this
            // count equals the number of "Out of surface" rows.
            if (r.mode == DeviationReportMode::Surface && (i >= r.groupNumbers.size() || r.groupNumbers[i] < 0)) {
                ++m.outOfSurface;
                continue;
            }
            // Values that mark a missing deviation are collected too in the mesh and curve modes;
            // PercentInBound leaves them out of its count.
            all.push_back(r.deviations[g][i]);
        }
    m.percent = PercentInBound(all, r.dUpperBound, r.dLowerBound, r.mode != DeviationReportMode::Curve);
    return m;
}

// A missing point or foot point becomes the origin, so the point lists may be shorter than the
// deviations, which alone decide how many rows there are.
DeviationPoint At(const std::vector<std::vector<DeviationPoint>>& v, std::size_t g, std::size_t i)
{
    return g < v.size() && i < v[g].size() ? v[g][i] : DeviationPoint{};
}

// Calls row(number, point, group number, foot, deviation) for every row to
// write, or out(number, point, group number) for a point without a value
// (mesh and surface modes).  Numbers restart for every group unless
// continuous.
template <class Row, class Out>
void ForRows(const DeviationReport_s& r, bool continuous, Row&& row, Out&& out)
{
    // With a factor of 0.001 a length of 0.005 prints as 5. Zero, negative and NaN factors fail
    // the test and count as 1, which keeps the divisions below finite; the two writers apply the
    // same rule.
    const double f = r.dUnitFactor > 0 ? r.dUnitFactor : 1.0;
    const auto scaled = [f](DeviationPoint p) { return DeviationPoint{p[0] / f, p[1] / f, p[2] / f}; };
    int number = 0;
    for (std::size_t g = 0; g < r.deviations.size(); ++g) {
        // This counter numbers the curve rows only. Mesh and surface rows use i + 1, so continuous
        // makes no difference to them.
        if (!continuous) number = 0;
        for (std::size_t i = 0; i < r.deviations[g].size(); ++i) {
            const double d = r.deviations[g][i];
            const DeviationPoint p = scaled(At(r.points, g, i)), q = scaled(At(r.footPoints, g, i));
            switch (r.mode) {
            case DeviationReportMode::Mesh:
                // The marker is compared before the division by f, since it is a flag and not a
                // length; after scaling it would no longer match.
                if (d == 1e16) out(int(i) + 1, p, int(g) + 1);
                else row(int(i) + 1, p, int(g) + 1, q, d / f);
                break;
            case DeviationReportMode::Surface: {
                const int s = i < r.groupNumbers.size() ? r.groupNumbers[i] : -1;
                if (s < 0) out(int(i) + 1, p, s);
                else row(int(i) + 1, p, s, q, d / f);
                break;
            }
            case DeviationReportMode::Curve:
                // A sample without a value is skipped before the counter moves, so the numbers
                // have no gaps: deviations 0.1, 1e16, 0.2 become rows 1 and 2. A curve with no
                // selection number falls back to its position, counted from 1.
                if (d <= kNone) row(++number, p, g < r.groupNumbers.size() ? r.groupNumbers[g] : int(g) + 1, q, d / f);
                break;
            }
        }
    }
}

// The fields follow the argument order of the row callback: number, point, group number, foot
// point, deviation. A change here needs the same change in the Format call that uses it.
const char* const kRowFormat = "%5d   %10.4f    %10.4f    %10.4f    %5d   %10.4f    %10.4f    %10.4f    %10.4f\n";
const char* const kBanner = "\t*********************** Deviation Statistics ***********************\n";

}  // namespace

std::string FormatTextReport(const DeviationReport_s& r)
{
    if (NothingToReport(r)) return {};
    const double f = r.dUnitFactor > 0 ? r.dUnitFactor : 1.0;
    const Summary m = Summarise(r);
    std::string t;
    const char* title = r.mode == DeviationReportMode::Surface ? "Surface to Mesh or Submesh Diagnostic Report"
                        : r.mode == DeviationReportMode::Curve ? "Curve to Mesh or Submesh Diagnostic Report"
                                                                : "Mesh to Mesh(es) Diagnostic Report";
    t += Format("\t\t\t%s\n\n", title);
    t += r.mode == DeviationReportMode::Mesh ? "\tMesh Name:  " : "\tMesh or Submesh Name:  ";
    // Names are appended directly and not passed through Format, which would cut a long one at 511
    // bytes.
    t += Utf8(r.refName) + "\n";
    for (std::size_t i = 0; i < r.itemNames.size(); ++i) {
        const int n = int(i) + 1;
        switch (r.mode) {
        // The first item carries the label and later ones are indented to match. With tab stops of
        // 8, "\tSurface Name:" ends at column 21, as do two tabs and five spaces; the other two
        // modes pad by 3 and 6 spaces for the same reason.
        case DeviationReportMode::Surface: t += i == 0 ? Format("\tSurface Name:%3d ", n) : Format("\t\t     %3d ", n); break;
        case DeviationReportMode::Curve: t += i == 0 ? Format("\tCurve Name:%3d ", n) : Format("\t\t   %3d ", n); break;
        case DeviationReportMode::Mesh: t += i == 0 ? Format("\tMesh(es) Name:%3d ", n) : Format("\t\t      %3d ", n); break;
        }
        t += Utf8(r.itemNames[i]) + "\n";
    }
    t += (r.mode == DeviationReportMode::Curve ? "\tUnit: " : "\tUnit:") + Utf8(r.unitName) + "\n";
    t += kBanner;
    t += Format("\t\tMaximum  \t\t %.4f\n", m.max / f);
    t += Format("\t\tMinimum  \t\t %.4f\n", m.min / f);
    t += Format("\t\tAverage  \t\t %.4f\n", m.average / f);
    t += Format("\t\tStd. Dev.\t\t %.4f\n", m.stdDev / f);
    t += Format("\t\tUpper Bound      \t %.4f\n", r.dUpperBound / f);
    // The lower bound plays no part in the share for unsigned curve distances, so the line is left
    // out in that mode.
    if (r.mode != DeviationReportMode::Curve) t += Format("\t\tLower Bound      \t %.4f\n", r.dLowerBound / f);
    t += Format("\t\tPercent In Bound(%%)       %.1f\n", m.percent * 100);
    if (r.mode == DeviationReportMode::Surface) t += Format("\t\tOut of Surface Points     %d\n", m.outOfSurface);
    t += kBanner;
    switch (r.mode) {
    case DeviationReportMode::Surface:
        t += "\n#PointId Point_Actual_x Point_Actual_y Point_Actual_z Surface_Id Surface_Actual_x Surface_Actual_y "
             "Surface_Actual_z Deviation \n";
        break;
    case DeviationReportMode::Curve:
        t += "\n#PointId Point_Actual_x Point_Actual_y Point_Actual_z #CurveId Curve_Actual_x Curve_Actual_y "
             "Curve_Actual_z Deviation\n\n\n";
        break;
    case DeviationReportMode::Mesh:
        t += "\n#PointId Point_Actual_x Point_Actual_y Point_Actual_z #MeshId ToMesh_Actual_x ToMesh_Actual_y "
             "ToMesh_Actual_z Deviation \n";
        break;
    }
    // Passing false restarts the sample numbers with each curve.
    ForRows(
        r, false,
        [&](int n, const DeviationPoint& p, int g, const DeviationPoint& q, double d) {
            t += Format(kRowFormat, n, p[0], p[1], p[2], g, q[0], q[1], q[2], d);
        },
        [&](int n, const DeviationPoint& p, int g) {
            // ForRows does not call this lambda in curve mode, so the else branch is surface mode.
            // Its group number is negative there and is not printed.
            if (r.mode == DeviationReportMode::Mesh)
                t += Format("%5d   %10.4f    %10.4f    %10.4f    %5d Out of mesh\n", n, p[0], p[1], p[2], g);
            else
                t += Format("%5d   %10.4f    %10.4f    %10.4f  Out of surface\n", n, p[0], p[1], p[2]);
        });
    return t;
}

// Follows the same order as the text report. Browsers collapse plain spaces, so the indents are
// built from runs of non-breaking ones.
std::string FormatHtmlReport(const DeviationReport_s& r)
{
    if (NothingToReport(r)) return {};
    const double f = r.dUnitFactor > 0 ? r.dUnitFactor : 1.0;
    const Summary m = Summarise(r);
    const std::string nb4 = "&nbsp;&nbsp;&nbsp;&nbsp;";
    std::string h;
    std::string unit = Escape(r.unitName);
    switch (r.mode) {
    case DeviationReportMode::Surface:
        h += "<Head><Title>Surface to Mesh or Submesh Diagnostic Report</Title></Head><Body>"
             "<BR><H1>Surface to Mesh or Submesh Diagnostic Report</H1><br>";
        h += "<H3>Mesh or Submesh Name:  " + Escape(r.refName) + "</H3>";
        h += "<H3>Surface Name: </H3>";
        for (std::size_t i = 0; i < r.itemNames.size(); ++i)
            h += "<H3>" + nb4 + nb4 + nb4 + nb4 + "&nbsp;&nbsp;&nbsp;" + Format("%5d&nbsp;&nbsp;", int(i) + 1) +
                 Escape(r.itemNames[i]) + "</H3>";
        h += "<H3>Unit: " + unit + "</H3>";
        break;
    case DeviationReportMode::Curve:
        h += "<Head><Title>Curve to Mesh or Submesh Diagnostic Report</Title></Head>\n<Body>\n"
             "<BR><H1>Curve to Mesh or Submesh Diagnostic Report</H1><BR>";
        h += "<H3>" + nb4 + nb4 + "Mesh or Submesh Name:" + nb4 + nb4 + Escape(r.refName) + "</H3>";
        h += "<H3>" + nb4 + nb4 + "Curve Name: </H3>";
        for (std::size_t i = 0; i < r.itemNames.size(); ++i)
            h += "<H3>" + nb4 + nb4 + nb4 + nb4 + nb4 + Format("%5d&nbsp;&nbsp; ", int(i) + 1) + Escape(r.itemNames[i]) +
                 "</H3>";
        h += "<H3>" + nb4 + nb4 + "Unit: " + unit + "</H3>\n";
        break;
    case DeviationReportMode::Mesh:
        h += "<Head><Title>Mesh to Mesh Diagnostic Report</Title></Head><Body>"
             "<BR><H1>" + nb4 + " " + nb4 + "Mesh to Mesh Diagnostic Report</H1><br>";
        h += "<H3>" + nb4 + " " + nb4 + "Mesh Name:  " + Escape(r.refName) + "</H3>";
        h += "<H3>" + nb4 + " " + nb4 + "Mesh(es) Name: </H3>";
        for (std::size_t i = 0; i < r.itemNames.size(); ++i)
            h += "<H3>" + nb4 + nb4 + nb4 + nb4 + nb4 + "&nbsp;&nbsp;" + Format("%3d&nbsp;&nbsp;", int(i) + 1) +
                 Escape(r.itemNames[i]) + "</H3>";
        h += "<H3>" + nb4 + " " + nb4 + "Unit: " + unit + "</H3>";
        break;
    }
    const std::string banner = "*********************** Deviation Statistics ***********************</H3>";
    h += r.mode == DeviationReportMode::Curve ? "<H3>" + nb4 + banner : "<H3>" + nb4 + " " + banner;
    const std::string lead = "<BR>" + nb4 + " " + nb4 + " ";
    const std::string gap = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; " + nb4 + "  ";
    h += lead + "Maximum  " + gap + Format("%.4f", m.max / f);
    h += lead + "Minimum  " + gap + Format("%.4f", m.min / f);
    h += lead + "Average  " + gap + Format("%.4f", m.average / f);
    h += lead + "Std. Dev." + gap + Format("%.4f", m.stdDev / f);
    const std::string boundGap = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; " + nb4 + "  ";
    h += lead + "Upper Bound" + boundGap + Format("%.4f", r.dUpperBound / f);
    if (r.mode != DeviationReportMode::Curve) h += lead + "Lower Bound" + boundGap + Format("%.4f", r.dLowerBound / f);
    // The share is printed with four decimals here and one in the text report: 0.5 gives 50.0000
    // here and 50.0 there.
    h += lead + "Percent In Bound(%)&nbsp;&nbsp;  " + Format("%.4f", m.percent * 100);
    if (r.mode == DeviationReportMode::Surface) h += lead + "Out of Surface Points&nbsp;&nbsp;  " + Format("%d", m.outOfSurface);
    h += r.mode == DeviationReportMode::Curve ? "<BR><H3>" + banner : "<H3>" + nb4 + " " + banner;
    switch (r.mode) {
    case DeviationReportMode::Surface:
        h += "<P><BR>\n#PointId&nbsp;&nbsp;Point_Actual_x &nbsp;&nbsp;Point_Actual_y &nbsp;&nbsp;Point_Actual_z "
             "&nbsp;&nbsp;n#SurfaceId &nbsp;&nbsp;Surface_Actual_x &nbsp;&nbsp;Surface_Actual_y "
             "&nbsp;&nbsp;Surface_Actual_z &nbsp;&nbsp;Error";
        break;
    case DeviationReportMode::Curve:
        h += "<BR>#SamplePointId&nbsp;&nbsp;Point_Actual_x&nbsp;&nbsp;Point_Actual_y &nbsp;&nbsp;Point_Actual_z "
             "&nbsp;&nbsp;#CurveId&nbsp;&nbsp;Curve_Actual_x &nbsp;&nbsp;Curve_Actual_y &nbsp;&nbsp;Curve_Actual_z "
             "&nbsp;&nbsp;Deviation";
        break;
    case DeviationReportMode::Mesh:
        h += "<P><BR>\n#PointId&nbsp;&nbsp;Point_Actual_x &nbsp;&nbsp;Point_Actual_y &nbsp;&nbsp;Point_Actual_z "
             "&nbsp;&nbsp;n#MeshId &nbsp;&nbsp;ToMesh_Actual_x &nbsp;&nbsp;ToMesh_Actual_y &nbsp;&nbsp;ToMesh_Actual_z "
             "&nbsp;&nbsp;Error";
        break;
    }
    // Passing true lets the sample numbers run on across curves: two curves of three valid samples
    // give 1 to 6 here, but 1 to 3 twice in the text report.
    ForRows(
        r, true,
        [&](int n, const DeviationPoint& p, int g, const DeviationPoint& q, double d) {
            // Each row is a table of its own. It has to fit Format's 511 characters together with
            // its closing tags, or the markup would be cut off.
            h += Format("<BR><table width=\"800\" border=\"0\"><tr><td>%5d</td><td>%10.4f</td><td>%10.4f</td> "
                        "<td>%10.4f</td> <td>%5d</td> <td>%10.4f</td> <td>%10.4f</td> <td>%10.4f</td> "
                        "<td>%10.4f</td></tr></table>",
                        n, p[0], p[1], p[2], g, q[0], q[1], q[2], d);
        },
        [&](int n, const DeviationPoint& p, int g) {
            if (r.mode == DeviationReportMode::Mesh)
                h += Format("<BR><table width=\"450\" border=\"0\"><tr><td>%5d</td><td>%10.4f</td><td>%10.4f</td> "
                            "<td>%10.4f</td><td>%5d</td> <td>Out of mesh</td> </tr></table>",
                            n, p[0], p[1], p[2], g);
            else
                h += Format("<BR><table width=\"450\" border=\"0\"><tr><td>%5d</td><td>%10.4f</td><td>%10.4f</td> "
                            "<td>%10.4f</td> <td>Out of surface</td> </tr></table>",
                            n, p[0], p[1], p[2]);
        });
    h += "</Body>";
    return h;
}

DeviationReportWrite WriteDeviationReport(const std::wstring& path, const DeviationReport_s& report)
{
    const std::filesystem::path file(path);
    const std::wstring ext = file.extension().wstring();
    std::string text;
    // An extension such as ".TXT" matches none of these, and the return comes before the file is
    // opened, so an existing file of that name is left as it was.
    if (ext == L".txt") text = FormatTextReport(report);
    else if (ext == L".html") text = FormatHtmlReport(report);
    else if (ext != L".pdf") return DeviationReportWrite::NotAReport;

    // Truncation empties an existing file even when text is empty. Binary mode matters because the
    // CR is added by hand below; on Windows a text stream would add a second one.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return DeviationReportWrite::OpenFailed;
    std::string bytes;
    // A first guess of one line feed in 16 characters. It affects reallocation only, as the string
    // grows when there are more.
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes what is still buffered, so a failed write, such as on a full disk, shows in
    // the stream state tested next. It is reported with the same code as a failed open.
    out.close();
    if (!out) return DeviationReportWrite::OpenFailed;
    // A ".pdf" name arrives here with empty text, so it reports Empty.
    return text.empty() ? DeviationReportWrite::Empty : DeviationReportWrite::Written;
}
