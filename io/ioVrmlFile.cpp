/*
 * Reads VRML text into meshes, with textures where they can be bound, and writes a model's meshes
 * back as VRML 2.0. Reading is by keyword and line, not by a full grammar: VrmlReader fills a
 * Shape until a keyword repeats, builds a mesh from it and starts the next Shape with that same
 * line. Meshes of Switch nodes are held back and added after the others, and a bad index or Switch
 * undoes the import. Writing goes through VrmlOut, which buffers the text and needs a Flush before
 * the file is finished.
 */
#include "io/ioVrmlFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <memory>

#include <platform/text.h>

#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "io/ioFileBuffer.h"
#include "io/ioFileReadWrite.h"
#include "io/ioMeshWriters.h"
#include "io/ioOutputFile.h"
#include "io/ioScanSetXml.h"
#include "io/ioTextScan.h"
#include "io/ioTriangleMeshBuilder.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"

namespace {

// Lines of the text, line ends removed.
class Lines {
public:
    // Keeps pointers into the caller's buffer, which must outlive this object.
    Lines(const char* data, size_t size) : m_p(data), m_end(data + size) {}
    bool AtEnd() const { return m_p >= m_end; }
    bool Next(std::string& line)
    {
        if (m_p >= m_end) return false;
        const void* nl = std::memchr(m_p, '\n', size_t(m_end - m_p));
        const char* stop = nl ? static_cast<const char*>(nl) : m_end;
        line.assign(m_p, stop);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A last line without a line end is still delivered, while a closing line feed adds no
        // empty line after it.
        m_p = nl ? stop + 1 : m_end;
        ++m_nLine;
        return true;
    }
    long long LineNumber() const { return m_nLine; }

private:
    const char* m_p;
    const char* m_end;
    long long m_nLine = 0;
};

bool IsBlankTab(char c) { return c == ' ' || c == '\t'; }

void CutComment(std::string& s)
{
    const size_t h = s.find('#');
    if (h != std::string::npos) s.resize(h);
}
void TrimStart(std::string& s)
{
    size_t i = 0;
    while (i < s.size() && (IsBlankTab(s[i]) || s[i] == '\r')) ++i;
    s.erase(0, i);
}
void TrimBoth(std::string& s)
{
    TrimStart(s);
    while (!s.empty() && (IsBlankTab(s.back()) || s.back() == '\r')) s.pop_back();
}
bool Has(const std::string& s, const char* k) { return s.find(k) != std::string::npos; }

// Tokens of a list line: runs of blanks, tabs, commas and semicolons separate;
// a run at the start gives an empty first token.
void Tokens(const std::string& line, std::vector<std::string>& out)
{
    std::string s = line;
    TrimBoth(s);
    if (s.empty()) return;
    auto sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; };
    size_t i = 0;
    if (sep(s[0])) {
        // Blanks and tabs at the start are already trimmed, so a leading comma or semicolon brings
        // the code here. The empty token counts as a value: ToReal reads it as 0.
        out.emplace_back();
        while (i < s.size() && sep(s[i])) ++i;
    }
    while (i < s.size()) {
        const size_t b = i;
        while (i < s.size() && !sep(s[i])) ++i;
        out.emplace_back(s.substr(b, i - b));
        while (i < s.size() && sep(s[i])) ++i;
    }
}

double ToReal(const std::string& t) { return std::atof(t.c_str()); }
// An index or choice (0 when none stands there); one too large for any list
// reads as past every list.
long long ToInt(const std::string& t)
{
    long long v = 0;
    if (ioIntegerOf(t, v)) return v;
    const size_t d = t.find_first_not_of(" \t+-");
    if (d == std::string::npos || t[d] < '0' || t[d] > '9') return 0;
    // Digits that ioIntegerOf could not take saturate by sign: a twenty-digit index becomes the
    // largest value and fails the limit test in IndexLine, a negative one becomes the smallest.
    return t.find('-') < d ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

// Abandon means no opening bracket, or a text that ended once the list had begun; EndOfFile means
// that the text ended while the bracket was still being looked for.
enum class ListResult { Ok, Abandon, EndOfFile };

// Reads a bracketed list after keyword on line; lineTokens gets the tokens of
// each list line, the last entry being the closing line's.  On Ok, line holds
// the line after the closing one and *done tells whether the file ended.
ListResult ReadList(Lines& src, std::string& line, const char* keyword, std::vector<std::vector<std::string>>& lineTokens,
                    bool& done)
{
    // The caller must have found keyword on the line already; the position is not checked here.
    std::string rest = line.substr(line.find(keyword) + std::strlen(keyword));
    TrimStart(rest);
    std::string cur;
    if (!rest.empty()) {
        if (rest[0] != '[') return ListResult::Abandon;
        cur = rest;
    } else {
        std::string l;
        for (;;) {
            if (!src.Next(l)) return ListResult::EndOfFile;
            CutComment(l);
            TrimStart(l);
            if (!l.empty()) break;
        }
        if (l[0] != '[') return ListResult::Abandon;
        // With the bracket on a line of its own, the values start on the line after it.
        if (!src.Next(cur)) return ListResult::Abandon;
    }
    std::erase(cur, '[');
    CutComment(cur);
    TrimBoth(cur);
    while (cur.find(']') == std::string::npos) {
        lineTokens.emplace_back();
        Tokens(cur, lineTokens.back());
        if (!src.Next(cur)) return ListResult::Abandon;
        TrimBoth(cur);
        // Comments are cut before the loop tests for the closing bracket, so a ']' inside a
        // comment does not end the list.
        CutComment(cur);
    }
    // Text behind the bracket is dropped with its line; the caller goes on with the following
    // line.
    std::string closing = cur.substr(0, cur.find(']'));
    // As blanks, leading separators are trimmed by Tokens, so the closing line gets no empty first
    // token: ", 5 6 7 ]" gives three tokens.
    for (char& c : closing)
        if (c == ',' || c == ';' || c == '\t') c = ' ';
    lineTokens.emplace_back();
    Tokens(closing, lineTokens.back());
    done = !src.Next(line);
    if (done) line.clear();
    return ListResult::Ok;
}

// Index tokens of one line gathered into triangles until -1; a face of four
// gives two triangles, other sizes nothing.  False when an index is at or
// above limit.
bool IndexLine(const std::vector<std::string>& toks, long long limit, std::vector<int>* tris, long long& count)
{
    // The face lives for one call, so its corners and the closing -1 must stand in the same token
    // list; corners left without a -1 are dropped.
    std::vector<long long> face;
    for (const std::string& t : toks) {
        long long i = ToInt(t);
        if (i >= limit) return false;
        // The marker also fits an int, so the casts below keep it negative and the callers can
        // skip the triangle.
        if (i < -1) i = -2;  // reaches no vertex, whatever its size
        if (i != -1) {
            face.push_back(i);
            continue;
        }
        // A quad is split along its first diagonal: 0, 1, 2, 3, -1 gives the triangles (0, 1, 2)
        // and (0, 2, 3) and raises count by 2. With tris null the faces are just counted.
        if (face.size() == 3 || face.size() == 4) {
            const long long a = face[0], b = face[1], c = face[2];
            if (tris) tris->insert(tris->end(), {int(a), int(b), int(c)});
            ++count;
            if (face.size() == 4) {
                if (tris) tris->insert(tris->end(), {int(a), int(c), int(face[3])});
                ++count;
            }
        }
        face.clear();
    }
    return true;
}

// What has been gathered for one mesh. v holds three floats a vertex, uv two floats a coordinate
// pair, and uvList the number of the point list each pair came from, which later selects the entry
// of textures. texMode tells whether the next point list holds texture coordinates or positions.
// The seen flags mark nodes already met; meeting one again starts a new shape.
struct Shape {
    std::vector<float> v;
    std::vector<float> uv;
    std::vector<int> uvList;
    std::vector<int> tris;
    long long texIndexFaces = 0;
    std::vector<std::string> textures;
    bool texMode = false, seenTexNode = false, seenCoord = false, seenIndex = false, seenTexIndex = false,
         seenImage = false, coordRef = false;
    int texLists = 0;
};

// Carries out one import. m_done is set when the text has run out, and the meshes in
// m_switchMeshes belong to the reader until Run adds them.
class VrmlReader {
public:
    VrmlReader(ioImportContext& ctx, const char* data, size_t size) : m_ctx(ctx), m_src(data, size)
    {
        const std::string tp = platform::ToUtf8(ctx.m_strTexturePath);
        const size_t at = tp.find_last_of("/\\");
        // The separator stays at the end of the folder; a path without one gives an empty folder.
        m_folder = at == std::string::npos ? std::string() : tp.substr(0, at + 1);
    }
    ~VrmlReader()
    {
        // After a fatal error the Switch meshes are still held here and are freed; after a normal
        // run the list is empty.
        for (ReMesh* m : m_switchMeshes) delete m;
    }

    int Run()
    {
        std::string line;
        if (!m_src.Next(line)) return 0;
        for (;;) {
            Shape s;
            // line passes from one shape to the next: on CompleteCarry it holds the keyword that
            // ended this shape and is examined again for the new one.
            const Outcome o = ReadShape(s, line);
            if (o == Outcome::Fatal) return Fatal();
            // Whatever the abandoned shape had gathered is dropped with it, since Build is not
            // called.
            if (o == Outcome::Abandon) line.clear();  // the next shape starts after the bad list
            else Build(s);
            if (m_done) break;
        }
        for (ReMesh* m : m_switchMeshes) AddMesh(m);
        m_switchMeshes.clear();
        if (m_added == 0) return 0;
        if (m_report.Any()) m_ctx.AddMessage(m_report.Describe(L"VRML"));
        if (!m_outside.empty()) m_ctx.AddMessage(mgLoadResourceString(kIdsFilesOutsideModelFolder) + m_outside);
        // The message about dropped coordinates takes the place of the list of failed images; the
        // two are not shown together.
        if (m_droppedCoords) {
            m_ctx.AddMessage(mgLoadResourceString(kIdsTexCoordsWithoutMaterial));
        } else if (!m_failed.empty()) {
            std::wstring names;
            for (const std::string& p : m_failed) {
                const size_t at = p.find_last_of("/\\");
                if (!names.empty()) names += L",";
                names += platform::FromUtf8(at == std::string::npos ? p : p.substr(at + 1));
            }
            m_ctx.AddMessage(mgLoadResourceString(kIdsTexturesNotLoaded) + names);
        }
        return 1;
    }

private:
    enum class Outcome { Complete, CompleteCarry, Abandon, Fatal };  // CompleteCarry: the line starts the next shape
    // ReadNext asks for a fresh line, while Here says that line already holds unexamined text, so
    // reading another would lose it.
    enum class Step { ReadNext, Here, CompleteCarry, Complete, Abandon, Fatal };

    Outcome ReadShape(Shape& s, std::string& line)
    {
        for (;;) {
            const Step st = Examine(s, line);
            switch (st) {
            case Step::ReadNext:
                // The end of the text completes the current shape, so the last one is built like
                // the others.
                if (!m_src.Next(line)) {
                    m_done = true;
                    return Outcome::Complete;
                }
                break;
            case Step::Here:
                if (m_done) return Outcome::Complete;
                break;
            case Step::CompleteCarry: return Outcome::CompleteCarry;
            case Step::Complete: return Outcome::Complete;
            case Step::Abandon: return Outcome::Abandon;
            case Step::Fatal: return Outcome::Fatal;
            }
        }
    }

    Step Examine(Shape& s, std::string& line)
    {
        CutComment(line);
        TrimStart(line);
        // Tested before "Coordinate", which is contained in this word and would otherwise take
        // texture coordinates for positions.
        if (Has(line, "TextureCoordinate")) {
            if (s.seenTexNode) return Step::CompleteCarry;
            s.seenTexNode = s.texMode = true;
        } else if (Has(line, "Coordinate")) {
            if (s.seenCoord) return Step::CompleteCarry;
            s.seenCoord = true;
            s.texMode = false;
        } else if (Has(line, "coord USE VertexArray")) {
            // From here on the shape's coordIndex lines are passed over, as its points are not
            // listed in place.
            s.coordRef = true;
        } else if (Has(line, "Switch")) {
            // ReadSwitch consumes the node to its closing brace, so a fresh line is fetched before
            // Fields looks at the text.
            if (!ReadSwitch()) return Step::Fatal;
            if (!m_src.Next(line)) {
                m_done = true;
                line.clear();
            }
            CutComment(line);
            TrimStart(line);
        }
        return Fields(s, line);
    }

    Step Fields(Shape& s, std::string& line)
    {
        std::vector<std::vector<std::string>> toks;
        // Reads one list into toks and translates the result. Here means the tokens are ready and
        // line is already the one after the list; the callers return other steps unchanged.
        auto list = [&](const char* key) -> Step {
            bool done = false;
            const ListResult r = ReadList(m_src, line, key, toks, done);
            if (r == ListResult::EndOfFile) {
                // No list followed the keyword before the text ended: the shape is built from what
                // it has so far.
                m_done = true;
                return Step::Complete;
            }
            if (r == ListResult::Abandon) {
                ++m_report.junkLines;
                m_report.Note(m_src.LineNumber());
                return Step::Abandon;
            }
            m_done = done;
            return Step::Here;
        };
        if (Has(line, "point")) {
            if (s.texMode) {
                // The number is taken before the list is read, so the first list is 0, the second
                // 1, matching the order of the texture names.
                const int listNo = s.texLists++;
                const Step st = list("point");
                if (st != Step::Here) return st;
                // k runs on over the line ends here, so a pair may be split between two lines; a
                // single value left at the end is dropped.
                int k = 0;
                float uv[2];
                for (const auto& lt : toks)
                    for (const std::string& t : lt) {
                        uv[k++] = float(ToReal(t));
                        if (k == 2) {
                            s.uv.insert(s.uv.end(), uv, uv + 2);
                            s.uvList.push_back(listNo);
                            k = 0;
                        }
                    }
                return Step::Here;
            }
            // The word contains "point" but has no coordinate list.
            if (Has(line, "Viewpoint")) return Step::ReadNext;
            const Step st = list("point");
            if (st != Step::Here) return st;
            int k = 0;
            float p[3];
            for (size_t l = 0; l < toks.size(); ++l) {
                if (l + 1 == toks.size()) k = 0;  // the closing line starts again at x
                for (const std::string& t : toks[l]) {
                    p[k++] = float(ToReal(t));
                    if (k == 3) {
                        s.v.insert(s.v.end(), p, p + 3);
                        k = 0;
                    }
                }
            }
            return Step::Here;
        }
        if (Has(line, "coordIndex") && !s.coordRef) {
            if (s.seenIndex) return Step::CompleteCarry;
            s.seenIndex = true;
            const Step st = list("coordIndex");
            if (st != Step::Here) return st;
            // The limit is the number of vertices read so far, so the points must come before
            // their indices. With 8 points the indices 0 to 7 pass, and 8 ends the whole import.
            long long n = 0;
            for (const auto& lt : toks)
                if (!IndexLine(lt, (long long)(s.v.size() / 3), &s.tris, n)) return Step::Fatal;
            return Step::Here;
        }
        // Neither spelling contains "coordIndex" with a small c, so the branch above does not
        // catch them.
        const char* texIndexKey = Has(line, "texCoordIndex") ? "texCoordIndex" : Has(line, "textureCoordIndex") ? "textureCoordIndex" : nullptr;
        if (texIndexKey != nullptr) {
            if (s.seenTexIndex) return Step::CompleteCarry;
            s.seenTexIndex = true;
            const Step st = list(texIndexKey);
            if (st != Step::Here) return st;
            // No triangles are stored for texture indices. Their face count is enough: when it is
            // not zero, Build does not bind the coordinates to the vertices.
            for (const auto& lt : toks)
                if (!IndexLine(lt, (long long)(s.uv.size() / 2), nullptr, s.texIndexFaces)) return Step::Fatal;
            return Step::Here;
        }
        // The blank after "Texture2" keeps out longer words such as "Texture2Transform".
        const bool image = Has(line, "ImageTexture"), tex2 = !image && Has(line, "Texture2 ");
        if (image || tex2) {
            if (s.seenImage) return Step::CompleteCarry;
            s.seenImage = true;
            return TextureName(s, line, image);
        }
        // The node is skipped up to its first closing brace, and the text behind that brace is
        // examined as a line of its own.
        if (Has(line, "TextureTransform")) {
            std::string rest = line.substr(line.find("TextureTransform") + 16);
            if (rest.find('}') != std::string::npos) {
                line = rest.substr(rest.find('}') + 1);
                return Step::Here;
            }
            for (;;) {
                if (!m_src.Next(line)) return Step::Abandon;
                if (line.find('}') != std::string::npos) {
                    line = line.substr(line.find('}') + 1);
                    return Step::Here;
                }
            }
        }
        return Step::ReadNext;
    }

    // A quoted name after the first double quote, or the last word.
    static std::string Quoted(const std::string& s)
    {
        // The caller makes sure that a quote is present. Without a closing one the name runs to
        // the end of the text.
        const size_t q = s.find('"');
        const size_t e = s.find('"', q + 1);
        return s.substr(q + 1, e == std::string::npos ? std::string::npos : e - q - 1);
    }
    static std::string LastWord(std::string s)
    {
        TrimBoth(s);
        const size_t b = s.find_last_of(" \t");
        return b == std::string::npos ? s : s.substr(b + 1);
    }

    // Finds the image name on the keyword's line or, when nothing follows there, on the next line
    // with content. ImageTexture must quote its name; Texture2 may also give it bare, so "filename
    // wood.bmp" yields wood.bmp.
    Step TextureName(Shape& s, std::string& line, bool image)
    {
        const char* key = image ? "ImageTexture" : "Texture2";
        std::string rest = line.substr(line.find(key) + std::strlen(key));
        if (const size_t b = rest.find('{'); b != std::string::npos) rest.erase(0, b + 1);
        TrimStart(rest);
        std::string name;
        if (!rest.empty()) {
            if (rest.find('"') != std::string::npos) {
                name = Quoted(rest);
            } else if (!image) {
                name = LastWord(rest);
            } else {
                ++m_report.junkLines;
                m_report.Note(m_src.LineNumber());
                return Step::Abandon;
            }
        } else {
            std::string l;
            for (;;) {
                if (!m_src.Next(l)) {
                    m_done = true;
                    return Step::Complete;
                }
                CutComment(l);
                TrimStart(l);
                if (!l.empty()) break;
            }
            if (!image && Has(l, "filename")) {
                std::string f = l.substr(l.find("filename") + 8);
                name = f.find('"') != std::string::npos ? Quoted(f) : LastWord(f);
            } else if (!image && Has(l, "image")) {
                name = LastWord(l.substr(l.find("image") + 5));
            } else if (l.find('"') != std::string::npos) {
                name = Quoted(l);
            } else {
                ++m_report.junkLines;
                m_report.Note(m_src.LineNumber());
                return Step::Abandon;
            }
        }
        // A name that leaves the model's folder is never opened: its texture
        // number stays, with no image.
        std::wstring joined;
        if (ioJoinScanFileName(platform::FromUtf8(m_folder), name, joined)) {
            s.textures.push_back(platform::ToUtf8(joined));
        } else {
            s.textures.emplace_back();
            m_outside += (m_outside.empty() ? L"" : L",") + platform::FromUtf8(name);
        }
        return Step::ReadNext;
    }

    // Reads one Switch node from the line after the current one; the meshes
    // of the chosen child are kept for the end of the import.
    bool ReadSwitch()
    {
        // The brace that opens the Switch counts as read with the keyword's line, so the node ends
        // when depth falls to 0.
        int depth = 1;
        long long chosen = -1;
        std::vector<float> points;
        // One group for each Separator line, in file order; whichChild is compared with the
        // group's position.
        std::vector<std::vector<ReMesh*>> groups;
        bool ok = true;
        std::string line;
        // Each way out passes through here, so a built mesh is either handed to m_switchMeshes or
        // deleted. With whichChild -1, or on failure, none is kept.
        auto finish = [&](bool result) {
            for (size_t g = 0; g < groups.size(); ++g)
                for (ReMesh* m : groups[g]) {
                    if (result && (long long)g == chosen) m_switchMeshes.push_back(m);
                    else delete m;
                }
            return result;
        };
        if (!m_src.Next(line)) return finish(false);
        for (;;) {
            TrimStart(line);
            if (Has(line, "whichChild")) {
                std::string r = line.substr(line.find("whichChild") + 10);
                TrimBoth(r);
                chosen = ToInt(r);
            } else if (Has(line, "Separator")) {
                groups.emplace_back();
            }
            const bool isPoint = Has(line, "point"), isIndex = !isPoint && Has(line, "coordIndex");
            if (isPoint || isIndex) {
                std::string rest = line.substr(line.find(isPoint ? "point" : "coordIndex") + (isPoint ? 5 : 10));
                TrimStart(rest);
                // Unlike in ReadList, the bracket must stand on the keyword's line; otherwise the
                // Switch fails, and the import with it.
                if (rest.empty() || rest[0] != '[') return finish(false);
                std::erase(rest, '[');
                CutComment(rest);
                TrimBoth(rest);
                std::vector<std::vector<std::string>> toks;
                std::string cur = rest;
                while (cur.find(']') == std::string::npos) {
                    toks.emplace_back();
                    Tokens(cur, toks.back());
                    if (!m_src.Next(cur)) return finish(false);
                    TrimBoth(cur);
                    CutComment(cur);
                }
                toks.emplace_back();
                Tokens(cur, toks.back());
                if (isPoint) {
                    // A new point list replaces the previous one, so a coordIndex refers to the
                    // latest points read before it.
                    points.clear();
                    int k = 0;
                    float p[3];
                    for (size_t l = 0; l < toks.size(); ++l) {
                        if (l + 1 == toks.size()) k = 0;
                        for (const std::string& t : toks[l]) {
                            p[k++] = float(ToReal(t));
                            if (k == 3) {
                                points.insert(points.end(), p, p + 3);
                                k = 0;
                            }
                        }
                    }
                } else {
                    std::vector<int> tris;
                    long long n = 0;
                    // This limit just keeps the indices within an int; the comparison with the
                    // number of points follows for each triangle.
                    for (const auto& lt : toks)
                        if (!IndexLine(lt, std::numeric_limits<int>::max(), &tris, n)) return finish(false);
                    std::vector<float> corners;
                    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
                        bool reaches = true;
                        for (int k = 0; k < 3; ++k) {
                            if (tris[t + size_t(k)] < 0) reaches = false;  // a negative index reaches no point
                            else if (size_t(tris[t + size_t(k)]) >= points.size() / 3) return finish(false);
                        }
                        if (!reaches) continue;
                        for (int k = 0; k < 3; ++k) {
                            const size_t i = size_t(tris[t + size_t(k)]);
                            corners.insert(corners.end(), &points[3 * i], &points[3 * i] + 3);
                        }
                    }
                    if (ReMesh* m = BuildMeshFromTriangles(m_ctx, corners)) {
                        // An index list ahead of the first Separator goes to group 0.
                        if (groups.empty()) groups.emplace_back();
                        groups.back().push_back(m);
                    }
                }
                if (!m_src.Next(line)) return finish(false);
                // The next line is already loaded, and the brace count below is skipped for the
                // line that held the list.
                continue;
            }
            // A line counts once for each kind of brace, so one holding both leaves the depth as
            // it was.
            if (line.find('{') != std::string::npos) ++depth;
            if (line.find('}') != std::string::npos) --depth;
            if (depth == 0) return finish(ok);
            if (!m_src.Next(line)) return finish(false);
        }
    }

    void AddMesh(ReMesh* mesh)
    {
        if (!m_ctx.AdoptEntity(mesh)) return;
        // The empty record closes the list: the writer's loops stop one short of the end and treat
        // the records before it as textures.
        mesh->m_TextureRecords.emplace_back();
        ++m_added;
    }

    void Build(Shape& s)
    {
        const size_t V = s.v.size() / 3;
        // Coordinates can be bound when there is exactly one pair for each vertex and no separate
        // texture indices, as with 4 points and 4 pairs. Then the vertex index serves for both
        // arrays.
        const bool bind = s.texIndexFaces == 0 && s.uv.size() / 2 == V && V > 0;
        int keep = bind ? 1 : 0;
        ReMesh* mesh = nullptr;
        if (bind) {
            std::list<TriangleRecord> soup;
            for (size_t t = 0; t + 2 < s.tris.size(); t += 3) {
                const int a = s.tris[t], b = s.tris[t + 1], c = s.tris[t + 2];
                if (a < 0 || b < 0 || c < 0) {
                    ++m_report.badIndexFaces;
                    continue;
                }
                TriangleRecord r;
                // Copying r into the list copies the pointer alone, so the textures are freed in
                // one pass over soup after the weld.
                r.m_pTexture = new TriangleTexture;
                const int idx[3] = {a, b, c};
                for (int k = 0; k < 3; ++k) {
                    const size_t i = size_t(idx[k]);
                    r.m_Corner[k].Set(s.v[3 * i], s.v[3 * i + 1], s.v[3 * i + 2]);
                    r.m_pTexture->m_Tex[k].Set(s.uv[2 * i], s.uv[2 * i + 1], 0.0f);
                    // A list number without a matching texture name becomes -1, which stands for
                    // no texture.
                    r.m_pTexture->m_nTexture[k] = s.uvList[i] < int(s.textures.size()) ? s.uvList[i] : -1;
                }
                soup.push_back(r);
            }
            ioFileReadWrite_c builder;
            builder.m_dUnitFactor = m_ctx.m_dUnitFactor;
            // keep goes in by address and is read again below, so its value after the weld decides
            // whether images are loaded.
            mesh = builder.BuildWeldedMesh(soup, &keep, 0);
            if (builder.m_bHasMessage) m_ctx.AddMessage(builder.m_strMessage);
            for (TriangleRecord& r : soup) delete r.m_pTexture;
        } else {
            std::vector<float> corners;
            for (size_t t = 0; t + 2 < s.tris.size(); t += 3) {
                if (s.tris[t] < 0 || s.tris[t + 1] < 0 || s.tris[t + 2] < 0) {
                    ++m_report.badIndexFaces;  // a negative index other than -1 reaches no vertex
                    continue;
                }
                for (int k = 0; k < 3; ++k) {
                    const size_t i = size_t(s.tris[t + size_t(k)]);
                    corners.insert(corners.end(), &s.v[3 * i], &s.v[3 * i] + 3);
                }
            }
            mesh = BuildMeshFromTriangles(m_ctx, corners);
        }
        // A mesh without faces is dropped here and never reaches the model.
        if (mesh != nullptr && mesh->GetNumOfFaces() == 0) {
            delete mesh;
            mesh = nullptr;
        }
        if (mesh == nullptr) return;
        int loaded = 0;
        if (keep) {
            int dropped = 0;
            for (size_t i = 0; i < s.textures.size(); ++i) {
                int w = 0, h = 0;
                unsigned char* px =
                    s.textures[i].empty() ? nullptr : LoadTextureImage(platform::FromUtf8(s.textures[i]).c_str(), w, h);
                if (px == nullptr) {
                    // The failed texture's number after earlier failures have closed their gaps.
                    // If textures 1 and 2 of three fail, the first gives k = 1 and moves 2 down to
                    // 1; the second gives k = 2 - 1 = 1 again.
                    const int k = int(i) - dropped;
                    for (int vtx = 0; vtx < mesh->GetNumOfVertices(); ++vtx) {
                        VertexTexCoord_s* tc = mesh->GetVertexAt(vtx).GetTexCoord();
                        if (tc == nullptr) continue;
                        // Corners that used the lost texture get -1 and higher numbers move down
                        // by one, so the numbers stay in step with the images that are attached.
                        auto fix = [k](SHORT& t) {
                            if (t == k) t = -1;
                            else if (t > k) --t;
                        };
                        fix(tc->texture);
                        for (int e = 0; e < tc->extraTextures.GetSize(); ++e) fix(tc->extraTextures[e]);
                    }
                    ++dropped;
                    // An empty name was already reported as lying outside the folder, so it is not
                    // listed a second time.
                    if (!s.textures[i].empty()) m_failed.push_back(s.textures[i]);
                    continue;
                }
                AttachTextureImage(*mesh, platform::FromUtf8(s.textures[i]), px, w, h);
                ++loaded;
            }
        }
        // Without any image the coordinates have nothing to refer to and are freed. The message
        // flag is set just for coordinates that were present but not kept.
        if (loaded == 0) {
            if (!s.uv.empty() && !keep) m_droppedCoords = true;
            for (int i = 0; i < mesh->GetNumOfVertices(); ++i) mesh->GetVertexAt(i).FreeTexCoord();
        }
        // Without a model there is nobody to take the mesh over, so it is freed here.
        if (m_ctx.m_pModel == nullptr) {
            delete mesh;
            return;
        }
        AddMesh(mesh);
    }

    int Fatal()
    {
        // Takes back each entity in the context's list, so that a failed import leaves no part of
        // itself in the model. Switch meshes not yet added are freed by the destructor.
        for (ReEntity* e : m_ctx.m_vecEntities) m_ctx.m_pModel->RemoveEntityFromModel(e, 1, true);
        m_ctx.m_vecEntities.clear();
        return 0;
    }

    ioImportContext& m_ctx;
    Lines m_src;
    std::string m_folder;
    std::wstring m_outside;  // texture names leaving the model's folder
    bool m_done = false;
    int m_added = 0;
    bool m_droppedCoords = false;
    std::vector<std::string> m_failed;
    std::vector<ReMesh*> m_switchMeshes;
    ioSkipReport m_report;
};

}  // namespace

int ReadVrmlBuffer(ioImportContext& ctx, const char* data, size_t size)
{
    VrmlReader reader(ctx, data, size);
    return reader.Run();
}

int ReadVrmlFile(ioImportContext& ctx, const std::wstring& path)
{
    ioFileBuffer file;
    if (!file.Open(path)) return 0;
    // The reader works directly on the file's buffer, so file must stay open until the call
    // returns.
    return ReadVrmlBuffer(ctx, file.Data(), file.Size());
}

// ---- writing -------------------------------------------------------------

namespace {

// Gathers output and passes it on when more than 65536 characters are waiting. There is no flush
// on destruction, so the user must call Flush at the end.
class VrmlOut {
public:
    explicit VrmlOut(ioOutputFile& f) : m_f(f) {}
    // Text-mode output: line feeds become CR LF.
    VrmlOut& operator<<(std::string_view s)
    {
        for (char c : s) {
            if (c == '\n') m_buf += '\r';
            m_buf += c;
        }
        if (m_buf.size() > (1 << 16)) Flush();
        return *this;
    }
    VrmlOut& Format(const char* fmt, double a, double b, double c)
    {
        char line[128];
        // Longer output is cut to 127 characters to fit the buffer.
        std::snprintf(line, sizeof line, fmt, a, b, c);
        return *this << line;
    }
    void Flush()
    {
        m_f.Write(m_buf);
        m_buf.clear();
    }

private:
    ioOutputFile& m_f;
    std::string m_buf;
};

bool MeshIsTextured(const ReMesh& m) { return m.m_nTextureShown != 0 || m.m_bTextureReady != 0; }

// Writes the shape's opening up to the point list and leaves that list open; the caller adds the
// points and closes the brackets.
void BlockHead(VrmlOut& out, const ReMesh& mesh)
{
    const ReColor& c = mesh.GetColor();
    out << "\tchildren [\n\t\tShape {\n\t\t\tappearance Appearance {\n\t\t\t\tmaterial Material {\n\t\t\t\t\tdiffuseColor ";
    // VRML colours run from 0 to 1.
    out.Format("%.2f %.2f %.2f", c.GetRed() / 255.0, c.GetGreen() / 255.0, c.GetBlue() / 255.0);
    out << "\n\t\t\t\t}\n\t\t\t}\n\t\t\tgeometry IndexedFaceSet {\n\t\t\t\tcoord Coordinate {\n\t\t\t\t\tpoint [\n";
}

void Point(VrmlOut& out, const RePoint<float>& p, double factor)
{
    out.Format("%.8f %.8f %.8f,\n", p.X() * factor, p.Y() * factor, p.Z() * factor);
}

// Writes three points of its own for each triangle instead of shared vertices, so points and
// texture coordinates come in the same order and in equal number. That is the one-to-one form
// Build needs to bind them. A negative texture leaves the coordinates and the image name out.
void CornerBlock(VrmlOut& out, const ReMesh& mesh, const std::vector<int>& faces, double factor, int texture,
                 const std::string& bitmap)
{
    BlockHead(out, mesh);
    for (int f : faces)
        for (int k = 0; k < 3; ++k) Point(out, mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]), factor);
    out << "]\n\t\t\t\t}\n";
    if (texture >= 0) {
        out << "\t\t\t\ttexCoord TextureCoordinate {\n\t\t\t\t\tpoint [\n";
        for (int f : faces)
            for (int k = 0; k < 3; ++k) {
                float u = 0, v = 0;
                mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]).GetTexCoordIn(texture, u, v);
                char line[96];
                std::snprintf(line, sizeof line, "%.8f %.8f ,\n", double(u), double(v));
                out << line;
            }
        // The name is written without quotes on the line after Texture2, a form TextureName
        // accepts through its last-word rule.
        out << "]\n\t\t\t\t}\n\t\t\t\tTexture2 {\n\t\t\t\t\tfilename " << bitmap
            << "\n\t\t\t\twrapS  CLAMP\n\t\t\t\twrapT  CLAMP\n\t\t\t\t}\n";
    }
    out << "\t\t\t\tcoordIndex [\n";
    // The corners were written in face order, so the indices simply count up: the second face is
    // 3, 4, 5.
    for (size_t k = 0; k < faces.size(); ++k)
        out << std::to_string(3 * k) + ", " + std::to_string(3 * k + 1) + ", " + std::to_string(3 * k + 2) + ", -1,\n";
    out << "]\n\t\t\t}\n\t\t}\n\t]\n\n";
}

// Writes an untextured mesh as one block with shared vertices. A textured one is split into a
// block for each texture that has faces, then one for the faces left over. textureNumber runs on
// across calls, so that bitmap names do not repeat within the file.
void WriteVrmlShape(VrmlOut& out, const ReMesh& mesh, double factor, int& textureNumber, const std::string& base)
{
    if (!MeshIsTextured(mesh)) {
        BlockHead(out, mesh);
        for (int i = 0; i < mesh.GetNumOfVertices(); ++i) Point(out, mesh.GetVertexAt(i), factor);
        out << "]\n\t\t\t\t}\n\t\t\t\tcoordIndex [\n";
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            out << std::to_string(t.m_nVertexID[0]) + ", " + std::to_string(t.m_nVertexID[1]) + ", " +
                       std::to_string(t.m_nVertexID[2]) + ", -1,\n";
        }
        out << "]\n\t\t\t}\n\t\t}\n\t]\n\n";
        return;
    }
    // A marked face has been written, so it goes to the first texture that covers it and is not
    // repeated for later ones.
    std::vector<char> marked(size_t(mesh.GetNumOfFaces()), 0);
    for (int t = 0; t + 1 < int(mesh.m_TextureRecords.size()); ++t) {
        std::vector<int> faces;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            if (marked[size_t(f)]) continue;
            float u, v;
            bool all = true;
            // The face belongs to texture t when its three corners have coordinates in it; the
            // search stops at the first corner without them.
            for (int k = 0; k < 3 && all; ++k) all = mesh.GetVertexAt(mesh.GetFaceAt(f).m_nVertexID[k]).GetTexCoordIn(t, u, v);
            if (all) {
                marked[size_t(f)] = 1;
                faces.push_back(f);
            }
        }
        if (faces.empty()) continue;
        CornerBlock(out, mesh, faces, factor, t, base + "_" + std::to_string(textureNumber++) + ".bmp");
    }
    // Faces that no single texture covers completely are still written, without coordinates.
    std::vector<int> rest;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        if (!marked[size_t(f)]) rest.push_back(f);
    if (!rest.empty()) CornerBlock(out, mesh, rest, factor, -1, {});
}

}  // namespace

int WriteVrmlFile(CTalvexModel& model, double factor, const std::wstring& path, ioExportResult& result)
{
    std::vector<ReSubMesh> subs;
    std::vector<ReMesh*> shown;
    // Checked before the output file is opened, so a model with nothing to export does not touch
    // the disk. The return value is 1 here, with the reason in the result's message id.
    if (!GatherExportMeshes(model, subs, shown)) {
        result.m_nMessageId = kIdsNoMeshForExport;
        return 1;
    }
    ioOutputFile file(path);
    if (!file.IsOpen()) return 0;
    std::wstring folder, title;
    ioSplitExportPath(path, folder, title);
    const std::string base = platform::ToUtf8(title);

    VrmlOut out(file);
    // A bitmap that cannot be written does not stop the export: the geometry is still completed,
    // and the return value becomes 0 at the end.
    bool bitmapsWritten = true;
    out << "#VRML V2.0 ascii\n\nGroup {\n";
    int bitmap = 0, textureNumber = 0;
    for (ReMesh* mesh : shown) {
        if (MeshIsTextured(*mesh))
            for (size_t k = 0; k + 1 < mesh->m_TextureRecords.size(); ++k) {
                const MeshTextureRecord& rec = mesh->m_TextureRecords[k];
                // Bitmaps go beside the exported file, where its names point.
                const std::wstring name = folder + title + L"_" + std::to_wstring(bitmap++) + L".bmp";
                if (rec.m_pPixels != nullptr)
                    bitmapsWritten &= WriteBmp24(name.c_str(), rec.m_pPixels, rec.m_nWidth, rec.m_nHeight);
            }
        WriteVrmlShape(out, *mesh, factor, textureNumber, base);
    }
    for (const ReSubMesh& sub : subs) {
        // The sub-mesh is turned into a temporary mesh, freed after each turn of the loop; a null
        // result is skipped.
        std::unique_ptr<ReMesh> temp(sub.BuildMeshFromSubMesh());
        if (temp) WriteVrmlShape(out, *temp, factor, textureNumber, base);
    }
    out << "}";
    // The remaining text must reach the file before Finish, because VrmlOut does not flush itself
    // when it is destroyed.
    out.Flush();
    // Finish stands first in the condition, so the file is finished even when a bitmap failed.
    return file.Finish() && bitmapsWritten ? 1 : 0;
}
