// Session scripts: words, comments, quotes, and errors that name the line.
#include "session.h"

#include <gtest/gtest.h>

using kestora::runner::ParseScript;
using kestora::runner::SplitWords;

// The same vector goes into each call, and the second comparison holds just the second line's
// words, so SplitWords must replace what an earlier call left there instead of adding to it.
TEST(SessionScript, WordsCommentsAndQuotes)
{
  std::vector<std::string> words;
  std::string message;
  ASSERT_TRUE(SplitWords("  page set  \"Noise level\" 0.5  # comment", words, message));
  EXPECT_EQ(words, (std::vector<std::string>{"page", "set", "Noise level", "0.5"}));
  ASSERT_TRUE(SplitWords("open \"a # b.stl\"", words, message));
  EXPECT_EQ(words, (std::vector<std::string>{"open", "a # b.stl"}));
  // An empty pair of quotes still counts as a word, so an argument can be given as empty: two
  // words here, not one.
  ASSERT_TRUE(SplitWords("select \"\"", words, message));
  EXPECT_EQ(words, (std::vector<std::string>{"select", ""}));
  // The literal is broken after \xBC because a hex escape takes in every hex digit that follows,
  // and the f of "fling" is one. In the script text itself, a doubled quote inside a quoted word
  // stands for one quote.
  ASSERT_TRUE(SplitWords("open \"Pr\xC3\xBC""fling \"\"Nr. 1\"\"/scan.stl\" x", words, message));
  EXPECT_EQ(words, (std::vector<std::string>{"open", "Pr\xC3\xBC" "fling \"Nr. 1\"/scan.stl", "x"}));
  EXPECT_FALSE(SplitWords("open \"unclosed", words, message));
}

TEST(SessionScript, ParsesStepsWithTheirLines)
{
  const auto script = ParseScript("# a session\n\nnew-part\r\ncommand REMeshPrepWizard\n  page ok\nrender out.png 320 200\n",
                                  "s.kestora");
  ASSERT_TRUE(script.errors.empty());
  ASSERT_EQ(script.steps.size(), 4u);
  EXPECT_EQ(script.steps[0].line, 3);
  EXPECT_EQ(script.steps[0].command, "new-part");
  EXPECT_EQ(script.steps[1].args, std::vector<std::string>{"REMeshPrepWizard"});
  EXPECT_EQ(script.steps[2].line, 5);
  EXPECT_EQ(script.steps[3].args.size(), 3u);
}

TEST(SessionScript, EveryBadLineIsReportedWithItsNumber)
{
  struct Case
  {
    const char* line;
    const char* expect;  // part of the message
  };
  const Case cases[] = {
    {"frobnicate", "unknown command 'frobnicate'"},
    {"new-part extra", "usage: new-part"},
    {"open", "usage: open PATH"},
    {"page jump", "unknown page action"},
    {"page set 12", "usage: page set"},
    {"answer yes", "whole number"},
    {"expect-features -1", "count"},
    {"render a.png 100", "both WIDTH and HEIGHT"},
    {"render a.png 0 10", "1 to 8192"},
    {"open \"x", "unclosed quote"},
  };
  for (const auto& c : cases) {
    const auto script = ParseScript(std::string("new-part\n") + c.line + "\n", "bad.kestora");
    ASSERT_EQ(script.errors.size(), 1u) << c.line;
    EXPECT_EQ(script.errors[0].rfind("bad.kestora:2: ", 0), 0u) << script.errors[0];
    EXPECT_NE(script.errors[0].find(c.expect), std::string::npos) << script.errors[0];
  }
}
