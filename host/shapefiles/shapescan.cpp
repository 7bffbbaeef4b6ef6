#include "shapescan.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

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

// The records of one section of an IGES file: columns 1 to 72 of each line
// whose column 73 holds the section's letter.
struct IgesSections
{
  std::string global;
  std::vector<std::string_view> directory, parameters;
};

IgesSections SplitIges(std::string_view text)
{
  IgesSections s;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    start = end + 1;
    if (line.size() < 73)
      continue;
    const std::string_view data = line.substr(0, 72);
    if (line[72] == 'G')
      s.global.append(data);
    else if (line[72] == 'D')
      s.directory.push_back(data);
    else if (line[72] == 'P')
      s.parameters.push_back(data);
  }
  return s;
}

long long FieldNumber(std::string_view record, std::size_t column, std::size_t width)
{
  if (record.size() < column + width)
    return 0;
  long long value = 0;
  bool negative = false;
  for (char c : record.substr(column, width)) {
    if (c == '-')
      negative = true;
    else if (c >= '0' && c <= '9' && value < LLONG_MAX / 100)
      value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// The parameters of one entity: how many there are and the integers among
// the first few (LLONG_MAX for one that is no integer or too large).
struct IgesParameters
{
  std::size_t count = 0;
  std::vector<long long> leading;
};

IgesParameters ReadParameters(std::string_view data, char delimiter, char end)
{
  constexpr std::size_t kLeading = 8;
  IgesParameters p;
  std::string token;
  auto finish = [&]() {
    if (p.leading.size() < kLeading) {
      long long value = 0;
      std::size_t i = 0;
      const bool negative = !token.empty() && (token[0] == '-' || token[0] == '+');
      const bool minus = negative && token[0] == '-';
      i = negative ? 1 : 0;
      bool integer = i < token.size();
      for (; i < token.size() && integer; ++i) {
        if (token[i] < '0' || token[i] > '9' || value > (LLONG_MAX - 9) / 10)
          integer = false;
        else
          value = value * 10 + (token[i] - '0');
      }
      p.leading.push_back(integer ? (minus ? -value : value) : LLONG_MAX);
    }
    ++p.count;
    token.clear();
  };
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == ' ')
      continue;
    if (c == 'H' && !token.empty() && std::all_of(token.begin(), token.end(), [](char d) { return d >= '0' && d <= '9'; })) {
      // A Hollerith string: its characters are skipped whatever they are.
      const std::size_t length = token.size() > 9 ? data.size() : std::stoul(token);
      i = std::min(data.size(), i + length);
      token = "H";
      continue;
    }
    if (c == delimiter || c == end) {
      finish();
      if (c == end)
        break;
      continue;
    }
    token += c;
  }
  return p;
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

std::string Describe(int type, std::size_t entry, const std::string& what)
{
  return "its entity " + std::to_string(type) + " (directory line " + std::to_string(2 * entry + 1) + ") " + what;
}

// What the entity's parameters declare beyond what they hold, if anything.
std::string EntityProblem(int type, std::size_t entry, const IgesParameters& p)
{
  const auto at = [&p](std::size_t i) { return i < p.leading.size() ? p.leading[i] : LLONG_MAX; };
  const auto holds = static_cast<long long>(p.count);
  const std::string held = "; it holds " + std::to_string(p.count) + " parameters";
  if (type == 126) {
    const long long k = at(1), m = at(2);
    if (k < 0 || m < 0 || k > holds || m > holds || k < m)
      return Describe(type, entry, "declares degree " + std::to_string(m) + " with upper index " + std::to_string(k) + held);
    // Knots, weights and poles (three numbers each).
    if ((k + m + 2) + 4 * (k + 1) > holds)
      return Describe(type, entry, "declares " + std::to_string(k + m + 2) + " knots" + held);
    return {};
  }
  if (type == 128) {
    const long long k1 = at(1), k2 = at(2), m1 = at(3), m2 = at(4);
    if (k1 < 0 || k2 < 0 || m1 < 0 || m2 < 0 || k1 > holds || k2 > holds || k1 < m1 || k2 < m2)
      return Describe(type, entry, "declares degrees and upper indices that do not fit" + held);
    const long long poles = (k1 + 1) * (k2 + 1);
    if (poles > holds || (k1 + m1 + 2) + (k2 + m2 + 2) + 4 * poles > holds)
      return Describe(type, entry, "declares " + std::to_string(poles) + " poles" + held);
    return {};
  }
  for (const CountRule& rule : kCountRules) {
    if (rule.type != type)
      continue;
    const long long n = at(rule.index);
    if (n == LLONG_MAX)
      continue;  // not a number: the translator reports it
    if (n < 0 || n > holds / rule.perItem)
      return Describe(type, entry, "declares " + std::to_string(n) + " items" + held);
  }
  return {};
}

}  // namespace

std::string IgesTextProblem(std::string_view text)
{
  const IgesSections s = SplitIges(text);
  // Each entity has two directory lines; a line the split could not place
  // leaves an entity the translator still reads, unchecked.
  if (s.directory.size() % 2 != 0)
    return "its directory section holds a damaged line";
  // The delimiters, from the global section's first two parameters.
  char delimiter = ',', end = ';';
  const std::string& g = s.global;
  if (g.size() >= 3 && g[0] == '1' && g[1] == 'H') {
    delimiter = g[2];
    if (g.size() >= 7 && g[3] == delimiter && g[4] == '1' && g[5] == 'H')
      end = g[6];
  } else if (g.size() >= 5 && g[0] == delimiter && g[1] == '1' && g[2] == 'H') {
    end = g[3];
  }
  for (std::size_t entry = 0; 2 * entry + 1 < s.directory.size(); ++entry) {
    const std::string_view first = s.directory[2 * entry], second = s.directory[2 * entry + 1];
    const long long type = FieldNumber(first, 0, 8), pointer = FieldNumber(first, 8, 8),
                    lines = FieldNumber(second, 24, 8);
    if (pointer < 1 || static_cast<std::size_t>(pointer) > s.parameters.size() || lines < 1)
      continue;  // the translator reports a pointer outside the file
    const std::size_t from = static_cast<std::size_t>(pointer) - 1;
    const std::size_t to = std::min(s.parameters.size(), from + static_cast<std::size_t>(std::min<long long>(lines, INT_MAX)));
    std::string data;
    for (std::size_t i = from; i < to; ++i)
      data.append(s.parameters[i].substr(0, std::min<std::size_t>(64, s.parameters[i].size())));
    const IgesParameters p = ReadParameters(data, delimiter, end);
    if (std::string why = EntityProblem(static_cast<int>(type), entry, p); !why.empty())
      return why;
  }
  return {};
}

}  // namespace kestora
