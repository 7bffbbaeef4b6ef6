// Session scripts of the kestora runner: one command a line, '#' starts a comment.
#pragma once

#include <string>
#include <vector>

namespace kestora::runner {

struct Step
{
  int line = 0;
  std::string command;            // "new-part", "page", ...
  std::vector<std::string> args;  // words after the command; quotes removed
};

struct Script
{
  std::vector<Step> steps;
  std::vector<std::string> errors;  // "FILE:LINE: message", one per bad line
};

// Splits a line into words: blanks separate, double quotes group a word, '#'
// outside quotes ends the line. False with a message on an unclosed quote.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& message);

// Parses and checks a whole script (command names and argument counts).
Script ParseScript(const std::string& text, const std::string& fileName);

// The language summary printed by `kestora --help`.
const char* LanguageHelp();

}  // namespace kestora::runner
