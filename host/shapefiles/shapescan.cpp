#include "shapescan.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

// The IGES library's first pass, exported in C: it splits a file into
// directory entries and their parameter lists exactly as the translator
// will, before any entity is built (which is where declared counts are
// allocated).
extern "C" {
int igesread(char* name, int sections[6], int fnes);
void iges_stats(int* parts, int* parameters);
int iges_lirpart(int** values, char** reserved1, char** reserved2, char** label, char** subscript, int* parameters);
int iges_lirparam(int* kind, char** value);
void iges_nextpart();
void iges_finfile(int mode);
}

namespace kestora {

std::string StepTextProblem(std::string_view text)
{
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      // A string: '' stands for one quote inside it.
      for (++i; i < text.size(); ++i)
        if (text[i] == '\'' && !(i + 1 < text.size() && text[i + 1] == '\''))
          break;
        else if (text[i] == '\'')
          ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (c == '(') {
      if (++depth > kMaxStepListNesting)
        return "its lists nest deeper than " + std::to_string(kMaxStepListNesting) + " levels";
    } else if (c == ')') {
      depth = std::max(depth - 1, 0);
    } else if (c == '#') {
      // An entity number: the translator keeps them in 32-bit integers.
      std::size_t j = i + 1;
      std::uint64_t value = 0;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9' && value <= INT_MAX)
        value = value * 10 + static_cast<std::uint64_t>(text[j++] - '0');
      if (value > INT_MAX)
        return "it numbers an entity past " + std::to_string(INT_MAX);
      i = j - 1;
    }
  }
  return {};
}

namespace {

// The parameters of one entity: how many there are and the integers among
// the first few (LLONG_MAX for one that is no integer or too large).
struct IgesParameters
{
  std::size_t count = 0;
  std::vector<long long> leading;
};

long long IntegerOf(std::string_view text)
{
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  const bool sign = !text.empty() && (text.front() == '-' || text.front() == '+');
  const bool minus = sign && text.front() == '-';
  if (sign)
    text.remove_prefix(1);
  if (text.empty())
    return LLONG_MAX;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > (LLONG_MAX - 9) / 10)
      return LLONG_MAX;
    value = value * 10 + (c - '0');
  }
  return minus ? -value : value;
}

// Where an entity type declares a count of items, and the fewest parameters
// each item takes: the translator makes room for the count before it reads.
struct CountRule
{
  int type;
  std::size_t index;  // 1 for the first parameter after the type
  long long perItem;
};

constexpr CountRule kCountRules[] = {
    {102, 1, 1}, {106, 2, 2}, {112, 4, 1}, {114, 3, 1}, {114, 4, 1}, {141, 4, 1}, {143, 3, 1},
    {144, 3, 1}, {186, 3, 1}, {308, 3, 1}, {402, 1, 1}, {406, 1, 1}, {502, 1, 3}, {504, 1, 5},
    {508, 1, 1}, {510, 2, 1}, {514, 1, 1},
};

std::string Describe(int type, int line, const std::string& what)
{
  return "its entity " + std::to_string(type) + " (directory line " + std::to_string(line) + ") " + what;
}

// What the entity's parameters declare beyond what they hold, if anything.
std::string EntityProblem(int type, int line, const IgesParameters& p)
{
  const auto at = [&p](std::size_t i) { return i < p.leading.size() ? p.leading[i] : LLONG_MAX; };
  const auto holds = static_cast<long long>(p.count);
  const std::string held = "; it holds " + std::to_string(p.count) + " parameters";
  if (type == 126) {
    const long long k = at(1), m = at(2);
    if (k < 0 || m < 0 || k > holds || m > holds || k < m)
      return Describe(type, line, "declares degree " + std::to_string(m) + " with upper index " + std::to_string(k) + held);
    // Knots, weights and poles (three numbers each).
    if ((k + m + 2) + 4 * (k + 1) > holds)
      return Describe(type, line, "declares " + std::to_string(k + m + 2) + " knots" + held);
    return {};
  }
  if (type == 128) {
    const long long k1 = at(1), k2 = at(2), m1 = at(3), m2 = at(4);
    if (k1 < 0 || k2 < 0 || m1 < 0 || m2 < 0 || k1 > holds || k2 > holds || k1 < m1 || k2 < m2)
      return Describe(type, line, "declares degrees and upper indices that do not fit" + held);
    const long long poles = (k1 + 1) * (k2 + 1);
    if (poles > holds || (k1 + m1 + 2) + (k2 + m2 + 2) + 4 * poles > holds)
      return Describe(type, line, "declares " + std::to_string(poles) + " poles" + held);
    return {};
  }
  for (const CountRule& rule : kCountRules) {
    if (rule.type != type)
      continue;
    const long long n = at(rule.index);
    if (n == LLONG_MAX)
      continue;  // not a number: the translator reports it
    if (n < 0 || n > holds / rule.perItem)
      return Describe(type, line, "declares " + std::to_string(n) + " items" + held);
  }
  return {};
}

}  // namespace

std::string IgesFileProblem(const std::string& path)
{
  // The translator's first pass leaves its result in the library's own
  // state until freed, whatever it returned.
  struct Pass
  {
    int status;
    explicit Pass(const std::string& name)
    {
      std::string copy = name;
      int sections[6] = {};
      status = igesread(copy.data(), sections, 0);
    }
    ~Pass() { iges_finfile(0); }
  } pass(path);
  if (pass.status != 0)
    return {};  // the translator reports a file it cannot open or split
  constexpr std::size_t kLeading = 8;
  int parts = 0, parameters = 0;
  iges_stats(&parts, &parameters);
  for (int i = 0; i < parts; ++i, iges_nextpart()) {
    int* values = nullptr;
    char *reserved1 = nullptr, *reserved2 = nullptr, *label = nullptr, *subscript = nullptr;
    int count = 0;
    // The entry's directory line number (0 where the file numbers it so:
    // the entry is checked all the same); no values past the last entry.
    const int line = iges_lirpart(&values, &reserved1, &reserved2, &label, &subscript, &count);
    if (values == nullptr)
      break;
    IgesParameters p;
    p.count = static_cast<std::size_t>(std::max(count, 0));
    int kind = 0;
    char* value = nullptr;
    while (p.leading.size() < kLeading && iges_lirparam(&kind, &value) != 0)
      p.leading.push_back(value ? IntegerOf(value) : LLONG_MAX);
    if (std::string why = EntityProblem(values[0], line, p); !why.empty())
      return why;
  }
  return {};
}

}  // namespace kestora
