// Checks of a STEP or IGES file made before the translator reads it:
// what the translator would take on trust and then crash or exhaust memory
// on (lists nested deeper than its recursive reader's stack allows, entity
// numbers past its integers, declared counts it allocates before it reads
// the numbers).  Each returns why the text cannot be read, or an empty
// string when the translator may read it.
#pragma once

#include <string>
#include <string_view>

namespace kestora {

// Lists nested deeper than this are refused: real files nest a few levels
// (a complex entity holding a list of lists of weights), while each level
// costs the translator's reader a recursion.
constexpr int kMaxStepListNesting = 64;

std::string StepTextProblem(std::string_view text);

// The file is split into directory entries and parameter lists by the IGES
// library's own first pass, so that the checks see each entry as the
// translator will; every entry whose parameters declare counts (B-spline
// knots and poles, curves of a composite, loops of a face...) is checked
// against the numbers its parameter list actually holds.  Not thread-safe:
// the pass keeps its state in the library, as the translator does.
std::string IgesFileProblem(const std::string& path);

}  // namespace kestora
