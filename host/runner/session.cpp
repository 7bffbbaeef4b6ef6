// Parsing and checking of session scripts.
#include "session.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace kestora::runner {

namespace {

// Turns the text of a session into a list of checked steps, so that mistakes in form are found
// before a step is played. ParseScript takes the text line by line, SplitWords cuts a line into
// words, and CheckStep holds the resulting command and arguments against the table of commands
// below and then against rules for single commands. A line that fails becomes an error with its
// file name and line number, and parsing goes on with the next line. The table gives the argument
// counts, which the later rules rely on when they index the arguments. The help text is separate,
// written by hand, and has to be kept in step with the table.
struct Syntax
{
  // Compared exactly with the first word of a line, so case matters: "Undo" does not match "undo".
  const char* name;
  // Counts the words after the command. CheckStep reads args[0], args[1] or args.back() of some
  // commands without a further test, so lowering a minimum here can make those reads run past the
  // end.
  int minArgs;
  // Inclusive. For a command with several forms this is the longest one: section allows 18, three
  // planes of six numbers, and the shorter forms are sorted out in CheckStep.
  int maxArgs;
  // Quoted in error messages and never parsed, so a new form needs its counts and its rule in
  // CheckStep changed as well as this text.
  const char* usage;
};

// Every command with its argument counts; "page" is checked by sub-command.
const Syntax kCommands[] = {
  {"addin", 1, 1, "addin PATH|registered"},
  {"new-part", 0, 0, "new-part"},
  {"new-assembly", 0, 0, "new-assembly"},
  {"new-drawing", 0, 0, "new-drawing"},
  {"insert-component", 1, 1, "insert-component PATH"},
  {"undo", 0, 0, "undo"},
  {"delete", 0, 0, "delete"},
  {"rename", 2, 2, "rename NAME NEW-NAME"},
  {"suppress", 1, 1, "suppress NAME"},
  {"unsuppress", 1, 1, "unsuppress NAME"},
  {"configuration", 1, 1, "configuration NAME"},
  {"delete-configuration", 1, 1, "delete-configuration NAME"},
  {"state", 2, 2, "state edit|blocking|locked|modified|unit|page VALUE"},
  {"view", 1, 1, "view front|back|left|right|top|bottom|isometric"},
  {"fit", 0, 0, "fit"},
  {"setting", 2, 2, "setting N 0|1"},
  {"menu", 1, 1, "menu TEXT"},
  {"sketch", 1, 1, "sketch PLANE"},
  {"end-sketch", 0, 0, "end-sketch"},
  {"click", 2, 3, "click X Y [shift|ctrl|alt]"},
  {"drag", 4, 5, "drag X0 Y0 X1 Y1 [shift|ctrl|alt]"},
  {"open", 1, 2, "open PATH [active-part|new-part]"},
  {"open-part", 1, 1, "open-part PATH"},
  {"save", 0, 1, "save [PATH]"},
  {"save-as", 1, 1, "save-as PATH"},
  {"import", 1, 1, "import PATH.step|.stp|.igs|.iges"},
  {"close", 0, 0, "close"},
  {"command", 1, 1, "command NAME"},
  {"commands", 0, 0, "commands"},
  {"page", 1, 3, "page set CONTROL VALUE | page press CONTROL | page remove CONTROL K | page ok|cancel|next|back|undo|help|show"},
  {"answer", 1, 1, "answer N"},
  {"select", 1, 1, "select NAME"},
  {"clear-selection", 0, 0, "clear-selection"},
  {"features", 0, 0, "features"},
  {"render", 1, 3, "render PNG [WIDTH HEIGHT]"},
  {"expect-features", 1, 1, "expect-features N"},
  {"expect-page", 1, 1, "expect-page TITLE|none"},
  {"expect-feature", 1, 2, "expect-feature NAME [KIND]"},
  {"lumaview", 1, 2, "lumaview install | lumaview scan PATH"},
  // The active view's display.
  {"display", 1, 1, "display wireframe|hidden|hidden-grey|shaded|shaded-edges"},
  {"zoom", 1, 1, "zoom FACTOR"},
  {"projection", 1, 1, "projection perspective|parallel"},
  {"pan", 2, 2, "pan DX DY"},
  {"rotate", 2, 2, "rotate DEGREES-ABOUT-VERTICAL DEGREES-ABOUT-HORIZONTAL"},
  {"new-window", 0, 0, "new-window"},
  {"navigate", 1, 6, "navigate rotate|pan|zoom X0 Y0 X1 Y1 [hold] | navigate release"},
  {"planes", 1, 1, "planes show|hide"},
  {"section", 1, 18, "section off | section X Y Z NX NY NZ [X Y Z NX NY NZ ...] (up to three planes)"},
  // Macros and the right-click menu.
  {"call", 1, 16, "call METHOD [ARGS...]"},
  {"context-menu", 0, 0, "context-menu"},
  {"register", 1, 1, "register PATH"},
  {"list", 2, 3, "list click|ctrl-click|shift-click|right-click|delete|command CONTROL [INDEX]"},
  // Host geometry.
  {"plane-3pts", 9, 9, "plane-3pts X0 Y0 Z0 X1 Y1 Z1 X2 Y2 Z2"},
  {"axis-2pts", 6, 6, "axis-2pts X0 Y0 Z0 X1 Y1 Z1"},
  {"sketch-3d", 0, 0, "sketch-3d"},
  {"sketch-line", 6, 6, "sketch-line X0 Y0 Z0 X1 Y1 Z1"},
  {"sketch-arc", 9, 9, "sketch-arc CX CY CZ X0 Y0 Z0 X1 Y1 Z1"},
  {"sketch-circle", 4, 4, "sketch-circle CX CY CZ R"},
  {"sketch-point", 3, 3, "sketch-point X Y Z"},
  {"extrude", 1, 2, "extrude DEPTH [surface]"},
  {"box", 6, 6, "box X Y Z DX DY DZ"},
  {"shapes", 0, 0, "shapes"},
  {"select-face", 2, 2, "select-face NAME N"},
  {"sketch-face", 0, 0, "sketch-face"},
  // The hand on the active view and what the add-in selected.
  {"move", 2, 2, "move X Y"},
  {"rclick", 2, 2, "rclick X Y"},
  {"stroke", 4, 1000, "stroke X0 Y0 X1 Y1 ... [shift|ctrl|alt]"},
  {"key", 1, 1, "key alt|shift|ctrl|escape|delete|return"},
  {"selection", 0, 0, "selection"},
  {"tool", 1, 1, "tool rect|freehand|polygon|brush"},
  {"pick-filter", 1, 1, "pick-filter entities|faces|points|elements|visible|all|edges|vertices|curve-ends|off"},
  {"preview", 1, 32, "preview sphere|cylinder|cone|plane|bsurface|hemesh|arc|ellipse|segment|curve|scanline|axis NUMBERS... | preview clear"},
  {"selection-box", 1, 1, "selection-box on|off"},
  // The triad a page shows, and coordinate systems.
  {"triad", 0, 1000, "triad | triad drag HANDLE X0 Y0 Z0 X1 Y1 Z1 ... (handles 0-9)"},
  {"coordsys", 9, 9, "coordsys OX OY OZ XX XY XZ YX YY YZ"},
  // Answers the user gives the add-in's next dialog and file chooser.
  {"dialog", 1, 16, "dialog [CONTROL-ID ...] ok|cancel"},
  {"choose-file", 1, 1, "choose-file PATH"},
  {"choose-colour", 3, 3, "choose-colour RED GREEN BLUE"},
  // The add-in's progress dialog while long work runs.
  {"progress", 2, 2, "progress cancel-at PERCENT"},
  {"popup", 1, 1, "popup TEXT"},
  // The open page's own menu.
  {"page-menu", 1, 1, "page-menu ID|TEXT"},
};

// True when the whole text is one finite number. Decimals, signs and exponents pass, such as
// "-2.5" or "1e3".
bool IsNumber(const std::string& text)
{
  // strtod leaves end at the start of an empty text, which is also its terminator, so without this
  // test "" would pass as 0.
  if (text.empty())
    return false;
  // strtod moves this to the first character it could not use; that is how trailing text is
  // noticed.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // "12mm" stops at the m and fails the first half. "nan", "inf" and an overflowing "1e999" are
  // read to the end, so it takes isfinite to refuse them.
  return *end == '\0' && std::isfinite(value);
}

// True when the whole text is a decimal integer from min to max, both ends included.
bool IsInteger(const std::string& text, long min, long max)
{
  // As in IsNumber, an empty text would otherwise count as 0 and pass wherever 0 is in range.
  if (text.empty())
    return false;
  char* end = nullptr;
  // Base 10 is fixed, so "010" is ten and "0x10" stops at the x. A value too large for long comes
  // back as LONG_MAX or LONG_MIN, which the range test then refuses, since the limits used here
  // lie well inside those.
  const long value = std::strtol(text.c_str(), &end, 10);
  // "12.5" leaves end at the point and is refused, not cut down to 12.
  return *end == '\0' && value >= min && value <= max;
}

// Returns an empty string for a good step, otherwise a message for the first problem found. The
// message carries no file or line; ParseScript puts those in front. The form of the arguments is
// checked here, not whether a named file or feature exists. The order matters: the name is looked
// up first, then the count is checked, and the rules after that index the arguments on the
// strength of that count.
std::string CheckStep(const Step& step)
{
  const Syntax* syntax = nullptr;
  // A plain search through the table. It does not stop at a match, which makes no difference while
  // the names are unique; with a duplicate name the later row would win.
  for (const auto& s : kCommands)
    if (step.command == s.name)
      syntax = &s;
  // Has to come before the count check, which reads through the pointer.
  if (!syntax)
    return "unknown command '" + step.command + "'";
  const int n = static_cast<int>(step.args.size());
  // From here on the number of arguments lies in the row's range, so a command with a minimum of 1
  // has an args[0] to read.
  if (n < syntax->minArgs || n > syntax->maxArgs)
    return std::string("wrong number of arguments; usage: ") + syntax->usage;
  // The sub-commands of page need different counts, and the row's range of 1 to 3 is too wide to
  // tell them apart.
  if (step.command == "page") {
    const std::string& sub = step.args[0];
    // The number of arguments wanted, with the action word itself counted: "page set CONTROL
    // VALUE" is 3, "page press CONTROL" is 2 and "page ok" is 1. An unknown action gives -1. A new
    // action has to be added here as well as to the usage text.
    const int want = sub == "set" || sub == "remove" ? 3 : sub == "press" ? 2 : (sub == "ok" || sub == "cancel" || sub == "next" || sub == "back" || sub == "show" || sub == "undo" || sub == "help") ? 1 : -1;
    // Tested before the count, so that a misspelt action is reported as such and not as a wrong
    // number of arguments.
    if (want < 0)
      return "unknown page action '" + sub + "'; usage: " + syntax->usage;
    // Catches what the row lets through: "page ok now" has 2 arguments, inside 1 to 3, but ok
    // wants 1.
    if (n != want)
      return std::string("wrong number of arguments; usage: ") + syntax->usage;
  }
  // The second word is optional, so it is looked at only when n is 2; with a path alone args[1]
  // does not exist.
  if (step.command == "open" && n == 2 && step.args[1] != "active-part" && step.args[1] != "new-part")
    return "open takes a path and then active-part or new-part, got '" + step.args[1] + "'";
  // The switch number may be 0 to 100000, and the value has to be 0 or 1, so "setting 5 2" and
  // "setting 5 on" are refused.
  if (step.command == "setting" && (!IsInteger(step.args[0], 0, 100000) || !IsInteger(step.args[1], 0, 1)))
    return "setting needs a switch number and 0 or 1";
  if (step.command == "state" && step.args[0] != "edit" && step.args[0] != "blocking" && step.args[0] != "locked" &&
      step.args[0] != "modified" && step.args[0] != "unit" && step.args[0] != "page")
    return "unknown document state '" + step.args[0] + "'";
  // The mouse commands share one rule: window positions, then perhaps a key held down. The key is
  // taken off first, so that what remains can be counted and checked as numbers.
  if (step.command == "click" || step.command == "drag" || step.command == "move" || step.command == "rclick" ||
      step.command == "stroke") {
    // Starts as the count of all arguments and drops by one when the last is a key, so afterwards
    // it is the number of coordinates.
    std::size_t positions = step.args.size();
    // back() needs at least one argument; the rows of these five commands ask for two or more.
    const std::string& last = step.args.back();
    // Only the last word can be a key. One placed earlier stays among the positions and fails the
    // number check below.
    const bool keyed = last == "shift" || last == "ctrl" || last == "alt";
    // The row alone does not catch "move 5 shift", which has the two arguments move wants. Without
    // this test the key would be taken off and the single number 5 would pass, as the count checks
    // below do not cover move and rclick.
    if (keyed && (step.command == "move" || step.command == "rclick"))
      return step.command + " takes no key";
    if (keyed)
      --positions;
    // The key has already been taken off, so "stroke 0 0 10 10 shift" has 4 positions and passes,
    // while "stroke 0 0 10 shift" has 3 and fails, although its 4 arguments satisfy the row.
    if (step.command == "stroke" && (positions < 4 || positions % 2 != 0))
      return "stroke needs two or more X Y points";
    // The row allows one extra argument for the key. "click 10 20 30" fits its range of 2 to 3,
    // but the third word is no key, so 3 positions remain and it is refused here.
    if ((step.command == "click" && positions != 2) || (step.command == "drag" && positions != 4))
      return std::string("wrong number of arguments; usage: ") + syntax->usage;
    // Stops before the key, if there is one. Positions are whole numbers in the signed 16-bit
    // range; negative ones are allowed, so a position may lie outside the window.
    for (std::size_t i = 0; i < positions; ++i)
      if (!IsInteger(step.args[i], -32768, 32767))
        return step.command + " takes window pixel positions, got '" + step.args[i] + "'";
  }
  // cancel-at is the one form of progress, and both ends of 0 to 100 are allowed.
  if (step.command == "progress" && (step.args[0] != "cancel-at" || !IsInteger(step.args[1], 0, 100)))
    return std::string("usage: ") + syntax->usage + " (0-100)";
  // Negative answers are allowed, unlike the counts and indexes checked elsewhere.
  if (step.command == "answer" && !IsInteger(step.args[0], -1000000, 1000000))
    return "answer needs a whole number, got '" + step.args[0] + "'";
  // Zero is a valid count: it states that there should be no such features.
  if (step.command == "expect-features" && !IsInteger(step.args[0], 0, 100000000))
    return "expect-features needs a count, got '" + step.args[0] + "'";
  if (step.command == "display") {
    const std::string& m = step.args[0];
    // Exact words, so "hidden-gray" is refused. A mode added to the usage text has to be added
    // here too.
    if (m != "wireframe" && m != "hidden" && m != "hidden-grey" && m != "shaded" && m != "shaded-edges")
      return "unknown display mode '" + m + "'; usage: " + syntax->usage;
  }
  // Either the single word off, or a point and a normal for each plane.
  if (step.command == "section") {
    // Has to come before the test for six, which a single argument cannot pass. Returning at once
    // skips nothing, as no later rule concerns section.
    if (step.args.size() == 1 && step.args[0] == "off")
      return {};
    // Together with the row's limit of 18 this leaves 6, 12 or 18 numbers, that is one, two or
    // three planes. A lone word other than off is also refused here, since 1 is not a multiple of
    // 6.
    if (step.args.size() % 6 != 0)
      return "section takes off or six numbers per plane; usage: " + std::string(syntax->usage);
    // Also refuses off mixed with numbers: "section off 1 2 3 4 5" has six arguments, but the
    // first is not a number.
    for (const auto& a : step.args)
      if (!IsNumber(a))
        return "section needs numbers, got '" + a + "'";
  }
  if (step.command == "planes" && step.args[0] != "show" && step.args[0] != "hide")
    return "planes takes show or hide, got '" + step.args[0] + "'";
  // IsNumber comes first so that the conversion after it reads a complete, finite number. Zero and
  // negative factors are refused; 0.5 is accepted.
  if (step.command == "zoom" && (!IsNumber(step.args[0]) || !(std::strtod(step.args[0].c_str(), nullptr) > 0)))
    return "zoom needs a positive factor, got '" + step.args[0] + "'";
  if (step.command == "projection" && step.args[0] != "perspective" && step.args[0] != "parallel")
    return "projection takes perspective or parallel, got '" + step.args[0] + "'";
  // The row already fixes the count at two, so only the values are left to check. Fractions and
  // negative values pass.
  if (step.command == "pan" || step.command == "rotate")
    for (const auto& a : step.args)
      if (!IsNumber(a))
        return step.command + " needs two numbers, got '" + a + "'";
  // rfind with position 0 tests for a prefix, so each command starting with "sketch-" is covered,
  // but not "sketch", whose argument is the name of a plane. sketch-3d and sketch-face match too
  // and have no arguments to check. A new "sketch-" command that takes words would be refused
  // until it gets an exception here.
  const bool geometry = step.command == "plane-3pts" || step.command == "axis-2pts" ||
                        step.command.rfind("sketch-", 0) == 0 || step.command == "box" || step.command == "extrude";
  // The one word allowed among the numbers is surface as the second argument of extrude: "extrude
  // 5 surface" passes, while "extrude surface" fails because the depth comes first.
  if (geometry)
    for (std::size_t i = 0; i < step.args.size(); ++i)
      if (!IsNumber(step.args[i]) && !(step.command == "extrude" && i == 1 && step.args[i] == "surface"))
        return step.command + " takes numbers, got '" + step.args[i] + "'";
  if (step.command == "coordsys")
    for (const auto& a : step.args)
      if (!IsNumber(a))
        return "coordsys takes numbers, got '" + a + "'";
  // Without arguments triad prints where the triad stands, so there is nothing to check.
  if (step.command == "triad" && !step.args.empty()) {
    // The smallest form is drag, a handle and one point, which makes 5 words; two points make 8,
    // and 8 - 2 = 6 is a multiple of 3. The size test has to stay before the other two: with a
    // single argument the unsigned subtraction would wrap round and args[1] would not exist.
    if (step.args[0] != "drag" || step.args.size() < 5 || (step.args.size() - 2) % 3 != 0 ||
        !IsInteger(step.args[1], 0, 9))
      return "triad drag takes a handle 0-9 and points of three numbers";
    // Starts at 2, past the word drag and the handle, which was checked above as a whole number
    // from 0 to 9.
    for (std::size_t i = 2; i < step.args.size(); ++i)
      if (!IsNumber(step.args[i]))
        return "triad drag takes numbers, got '" + step.args[i] + "'";
  }
  // The row allows 1 to 6 arguments to cover both forms; the exact count depends on the first
  // word.
  if (step.command == "navigate") {
    const std::string& kind = step.args[0];
    const std::size_t n = step.args.size();
    // release ends a drag left open with hold, so it stands alone and takes no positions.
    if (kind == "release") {
      if (n != 1)
        return "navigate release takes nothing more";
    } else if (kind != "rotate" && kind != "pan" && kind != "zoom") {
      // The kind is checked before the count, so a misspelt kind is named in the message.
      return "unknown navigation '" + kind + "'; usage: " + syntax->usage;
    } else if (n != 5 && !(n == 6 && step.args[5] == "hold")) {
      // Five arguments are the kind and two points. A sixth has to be hold, so "navigate pan 0 0
      // 50 50 60" is refused.
      return std::string("wrong arguments; usage: ") + syntax->usage;
    } else {
      // Indexes 1 to 4 are the two points; index 0 is the kind, and hold at index 5 is not a
      // number.
      for (std::size_t i = 1; i < 5; ++i)
        if (!IsInteger(step.args[i], -32768, 32767))
          return "navigate takes window pixel positions, got '" + step.args[i] + "'";
    }
  }
  // Faces are counted from 1, so 0 is refused.
  if (step.command == "select-face" && !IsInteger(step.args[1], 1, 100000000))
    return "select-face takes a face number from 1, got '" + step.args[1] + "'";
  if (step.command == "render") {
    // The row's range of 1 to 3 lets a width without a height through; this closes the gap.
    if (n == 2)
      return "render needs both WIDTH and HEIGHT or neither";
    // Each side has to be at least 1, so that the picture is not empty, and at most 8192.
    if (n == 3 && (!IsInteger(step.args[1], 1, 8192) || !IsInteger(step.args[2], 1, 8192)))
      return "render size must be whole numbers from 1 to 8192";
  }
  // An empty message means the step is good. Commands without a rule of their own, such as rename
  // or select, get here on their argument count alone.
  return {};
}

}  // namespace

// Cuts one line into words with two states: outside quotes, blanks end a word and # starts a
// comment; inside quotes, both are ordinary characters. Returns false and sets message when a
// quote is left open; words then holds just those finished earlier. On success message is left as
// it was, and words may be empty.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& message)
{
  // The caller's vector is cleared first, so words from an earlier line cannot run into this one.
  words.clear();
  std::string word;
  // Kept apart from word being empty, so that "" counts as an empty word while a run of several
  // blanks adds nothing.
  bool inWord = false;
  bool quoted = false;
  // The index is needed because a doubled quote looks one character ahead and then skips it.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes, two quotes stand for one.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        word += '"';
        // Steps over the second quote of the pair, which would otherwise be read as the closing
        // one. In "say ""hi""" the last three quotes give one quote character and then the end of
        // the quoted part.
        ++i;
      } else if (c == '"') {
        // Ends the quoted part but not the word: characters that follow directly still join it, so
        // "a b"c is the single word a bc.
        quoted = false;
      } else {
        word += c;
      }
      // Keeps blanks and # inside quotes from reaching the tests below, so a path in quotes may
      // contain both.
      continue;
    }
    // Outside quotes # ends the line even in the middle of a word: ab#c gives the word ab, which
    // is added after the loop.
    if (c == '#')
      break;
    if (c == '"') {
      quoted = true;
      // Set as soon as the quote opens, so that "" is added as an empty argument and not lost.
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      // Also treats a carriage return as a blank, so lines ending in CR LF do not leave one on
      // their last word. The test keeps leading and repeated blanks from adding empty words.
      if (inWord)
        words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // A quoted part cannot run on to the next line, because each line is split by itself.
  if (quoted) {
    message = "unclosed quote";
    return false;
  }
  // The last word has no blank after it when the line ends or a comment starts right behind it, so
  // it is added here.
  if (inWord)
    words.push_back(word);
  return true;
}

// Parses the whole text and gathers the errors of all its lines instead of stopping at the first,
// so one run shows each faulty line. The steps of good lines are kept even when others fail, so
// errors has to be looked at to know whether the steps are the whole script. fileName is used only
// in the messages.
Script ParseScript(const std::string& text, const std::string& fileName)
{
  Script script;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // getline takes off the line feed but leaves a carriage return, which SplitWords treats as a
  // blank. A last line without a line end is read as well.
  while (std::getline(in, line)) {
    // Counted before a line can be skipped, so that blank and comment lines count too and the
    // numbers match the file, starting at 1.
    ++number;
    std::vector<std::string> words;
    std::string message;
    if (!SplitWords(line, words, message)) {
      // Gives messages such as demo.txt:3: unclosed quote, in the same FILE:LINE: form as the
      // check further down.
      script.errors.push_back(fileName + ":" + std::to_string(number) + ": " + message);
      continue;
    }
    // Blank lines and lines holding just a comment give no words. Skipping them also makes
    // words[0] below valid.
    if (words.empty())
      continue;
    Step step;
    // Kept with the step because its place in the list is not its line number once lines have been
    // skipped.
    step.line = number;
    step.command = words[0];
    // The arguments leave out the command itself, which is why the table counts only the words
    // after it.
    step.args.assign(words.begin() + 1, words.end());
    // message is still empty here after a successful split, and the result of the check replaces
    // it.
    message = CheckStep(step);
    if (!message.empty())
      script.errors.push_back(fileName + ":" + std::to_string(number) + ": " + message);
    else
      script.steps.push_back(std::move(step));
  }
  return script;
}

// Returns a string literal, which lives as long as the program, so the caller must not free it.
// Nothing ties the text to the table or to the limits in CheckStep: a new command or a changed
// range has to be entered here by hand.
const char* LanguageHelp()
{
  // A raw string, so quotes and line breaks stand as they are printed. It ends at the first
  // closing bracket followed directly by a double quote, so that pair must not occur in the text.
  return R"(usage: kestora run SESSION [--addin PATH] [--revision TEXT] [--language FOLDER]
       kestora --help

Plays SESSION in the headless Kestora host. Exit code 0 only when every step
succeeded; the first failing step stops the session with FILE:LINE: message,
the message the host or the add-in gave and the result code's name (E_FAIL).
Messages the add-in shows the user print as "message: TEXT".

Options:
  --addin PATH       register and connect the add-in library PATH before the first step
  --revision TEXT    the host's revision text (default 31.2)
  --language FOLDER  the host's language folder (default english)

Session language: one command a line; '#' starts a comment; words are
separated by blanks, "double quotes" group a word, and two quotes inside them
stand for one ("say ""hi"""). Paths are relative to the folder of the session
file; they may hold any characters (UTF-8).

  addin PATH|registered   register the add-in library PATH (looked for beside
                          the session, then beside this program) and connect
                          it, or connect every add-in registered with the host
  new-part                a new part document, made active
  new-assembly, new-drawing  a new assembly or drawing document, made active
  insert-component PATH   place the part file PATH in the active assembly
  open PATH [active-part|new-part]  File > Open through the add-in's
                          file-open item.  A scan opens in a new part; with
                          active-part the Open dialog's Options choose the
                          active part and the scan joins the part that is
                          open.  The add-in keeps that choice for later
                          opens until new-part chooses a new part again
  open-part PATH          open a part (or assembly) file, made active
  save [PATH]             save the active document (to PATH: saved there)
  save-as PATH            File > Save As through the add-in's save-as item
                          chosen by the extension of PATH (export)
  close                   close the active document
  command NAME            run the add-in's command callback NAME (fails when
                          disabled or when the add-in answers S_FALSE)
  commands                print the command group entries: callback, and
                          enabled/disabled as their enable callbacks answer
  page set CONTROL VALUE  set a control of the open page as a user would:
                          a number, a check box 0/1, an option 1, a list or
                          combo item (text or index), a selection box the
                          name of a feature picked for it, or NAME/K (K from
                          1) or NAME/* for segments of a sketch or faces of
                          a body, NAME/vK for the K-th vertex of a body;
                          a group box 1 to open it, 0 to close it
  page press CONTROL      press a button of the open page
  page ok|cancel|next|back  close or step the open page
  page undo               the open page's undo button
  page help               the open page's help button
  page remove CONTROL K   take item K (from 1) out of a selection box, as
                          the box's Delete does
  page show               print the open page's title, its message and its
                          controls: id, kind, "caption", value, and enabled,
                          disabled or hidden; the items of a list (the holes
                          of the hole step, for one) follow it, the chosen
                          item marked '>'
                          A number box or slider keeps its range: a number
                          set outside it becomes the nearer end, and the
                          step prints so; a length box shows and takes
                          lengths in the document's unit
  answer N                the answer to the next message box; boxes without
                          a scripted answer take their default, and every
                          box is printed
  select NAME             select a feature of the tree by name (adds to the
                          selection); NAME ending in * takes the first
                          feature whose name starts with the rest
  clear-selection         clear the selection
  undo                    take back the newest step: a deletion in the
                          feature tree, or an add-in's named step (an import)
                          with what it inserted; prints the step's name
  delete                  delete the selected features (as the Delete key)
  rename NAME NEW-NAME    rename a feature in the tree
  suppress NAME, unsuppress NAME  suppress or restore a feature
  configuration NAME      make NAME the active configuration (made when new)
  delete-configuration NAME  delete an inactive configuration
  state WHAT VALUE        set a document state: edit 0-4, blocking 0|1,
                          locked 0|1, modified 0|1, unit 0-4 (mm, cm, m,
                          inch, foot), page CLASS (- for none)
  setting N 0|1           set the host's preference switch N
  menu TEXT               choose a context or classic menu item by its text
  sketch PLANE            start editing a sketch on the reference plane PLANE
  end-sketch              leave the sketch
  click X Y [KEY]         click the left mouse button in the active view;
                          KEY held: shift (toggle), ctrl (add) or alt
                          (subtract).  Picks what lies under the cursor.
                          A click, drag, move, stroke or navigation that
                          starts outside the window reaches nothing and is
                          printed as such
  drag X0 Y0 X1 Y1 [KEY]  drag with the left button held in the active view;
                          with the rectangle tool, left to right selects the
                          faces and points wholly inside, right to left
                          what the rectangle touches
  move X Y                move the mouse over the active view (hover)
  rclick X Y              click the right mouse button (closes a polygon)
  stroke X0 Y0 X1 Y1 ... [KEY]  press at the first point, move through the
                          others, release at the last (freehand outline)
  key NAME                press and release alt, shift, ctrl, escape, delete
                          or return over the active view
  section off|PLANES      the section view: up to three planes, each a point
                          and a normal (six numbers); what lies on the
                          normal's side of every plane stays; off: whole
  selection               print the add-in's selection: selected features,
                          then faces and points selected per mesh and cloud
                          and the model point of the last click, and what
                          the last click picked (kind, name, element)
  tool NAME               the add-in's selection tool: rect, freehand,
                          polygon or brush
  pick-filter NAME        what a click picks: entities, faces, points or
                          elements (faces and points); visible: elements,
                          and regions take only what the viewer sees; all:
                          every kind; edges, vertices (of half-edge
                          meshes), curve-ends; off: nothing
  preview KIND NUMBERS    a shape in the view: sphere CX CY CZ R, cylinder
                          and cone OX OY OZ AX AY AZ R [R2] LENGTH, plane,
                          bsurface and hemesh X0 Y0 X1 Y1 Z, arc CX CY CZ R
                          A0 A1, ellipse CX CY CZ A B A0 A1, segment and
                          axis X0 Y0 Z0 X1 Y1 Z1, curve and scanline
                          X Y Z ...; preview clear takes them away
  selection-box on|off    on: the next rectangle selection leaves a box in
                          the view, whose near and far faces can be dragged
                          by their handles to pick again; off: no box
  features                print the feature tree: name, kind, shown/hidden,
                          suppressed
  view ORIENTATION        turn the active view: front, back, left, right,
                          top, bottom or isometric
  fit                     zoom the active view to fit the model (the host's
                          geometry and the box of the add-in's scan data)
  render PNG [W H]        draw the active view (host and add-in) into PNG,
                          640x480 unless given
  lumaview install        register the scanning application beside this
                          program (its COM servers, its installation folder)
  lumaview scan PATH      the scanning application finishes the scan PATH and
                          hands it over; the host runs its messages until the
                          add-in has taken it
  expect-features N       fail unless the tree holds N features made by the
                          add-in
  expect-page TITLE|none  fail unless the open page has the title TITLE
                          (quoted when it has spaces); none: no page is open
  expect-feature NAME [KIND]  fail unless the tree holds the feature NAME
                          (of the kind KIND, as `features` prints it)
  display MODE            show the active view as wireframe, hidden (hidden
                          lines removed), hidden-grey, shaded or shaded-edges
  zoom FACTOR             zoom the active view about its centre (2 doubles
                          the size on screen)
  pan DX DY               move the picture by window pixels (right, down)
  projection perspective|parallel
                          show the active document's views with the eye
                          at a finite distance, or in parallel projection
  rotate DV DH            turn the active view by DV degrees about its
                          vertical axis, then DH about its horizontal axis
  navigate KIND X0 Y0 X1 Y1 [hold]
                          drag with the middle button in the active view:
                          KIND rotate turns it (half a degree a pixel), pan
                          moves it, zoom zooms it (twice per 100 pixels up);
                          with hold the button stays down, so that a render
                          shows the view while it moves
  navigate release        let go of a held middle button (the view redraws)
  new-window              open a second view of the active document
  planes show|hide        show or hide the reference planes of the active
                          document
  call METHOD [ARGS...]   call a method of the add-in's automation interface
                          as a macro does (numbers go as numbers, the rest as
                          text) and print what it returns; fails when the
                          method answers a failure
  context-menu            right-click over the selection: print the items of
                          the context menu (run one with menu TEXT)
  register PATH           register an in-process server library (an ActiveX
                          control such as TalvexListBox.so)
  list ACTION CONTROL [INDEX]  the mouse or keys on a list control of the
                          page: click, ctrl-click, shift-click, right-click
                          item INDEX, delete (the Delete key), command N (a
                          menu command chosen)

Host geometry (model coordinates; a planar sketch projects onto its plane):
  plane-3pts X0 Y0 Z0 X1 Y1 Z1 X2 Y2 Z2  a reference plane through three points
  axis-2pts X0 Y0 Z0 X1 Y1 Z1            a reference axis through two points
  sketch-3d               start editing a new 3D sketch
  sketch-line X0 Y0 Z0 X1 Y1 Z1          a line in the sketch being edited
  sketch-arc CX CY CZ X0 Y0 Z0 X1 Y1 Z1  an arc about the centre from the
                          start to the end, counter-clockwise
  sketch-circle CX CY CZ R               a circle
  sketch-point X Y Z      a point
  extrude DEPTH [surface] extrude the sketch being edited (or the selected
                          one) into a solid, or with "surface" into a sheet
  box X Y Z DX DY DZ      a box body from a corner and its sizes
  select-face NAME N      pick face N (from 1) of the feature NAME's shape
                          (a box is the feature "Body"; "shapes" lists them)
  sketch-face             start a sketch on the picked planar face (or the
                          selected reference plane)
  shapes                  print the features with geometry: name, kind,
                          solids, faces, edges, sketch segments, valid,
                          area of the faces, volume of the solids, shown or
                          hidden in the active configuration
  save-as PATH.step|.stp|.igs|.iges  writes the part's bodies through the
                          STEP or IGES writer (other extensions go to the
                          add-in's save-as items)
  import PATH.step|.stp|.igs|.iges  reads the file's faces into the active
                          part, one surface feature a face
  coordsys OX OY OZ XX XY XZ YX YY YZ    a coordinate system at the origin
                          with its x axis and a vector of its xy plane
  triad                   print where the page's triad stands, its size and
                          whether it is visible
  triad drag H X0 Y0 Z0 X1 Y1 Z1 ...     drag triad handle H (0 centre, 1-3
                          the X, Y, Z arrows, 4-6 the XY, YZ, XZ planes, 7-9
                          the rings about Z, X, Y) through the model points

Answers to the add-in's own dialogs (queued, one per dialog):
  dialog [ID ...] ok|cancel  the next modal dialog: click the controls ID in
                          turn, then end it with OK or Cancel (a dialog with
                          no answer queued ends with OK)
  choose-file PATH        the next file chooser answers PATH (one with no
                          answer queued is cancelled)
  choose-colour R G B     the next colour chooser answers that colour (0-255
                          each; one with no answer queued is cancelled)

The add-in's progress dialog and pop-up menus (queued, one per dialog or menu):
  progress cancel-at PERCENT  press Cancel in the next progress dialog as
                          soon as its bar shows PERCENT or more, while the
                          work runs; prints the dialog's text and where it
                          stood
  popup TEXT              choose the item TEXT in the next pop-up menu (a
                          list's right-button menu); every pop-up menu is
                          printed, and one without a queued choice is
                          dismissed
  page-menu ID|TEXT       pick an entry of the open page's own menu (as from
                          the view's right-click menu); fails when the page
                          does not offer it now

CONTROL is the control's id or its caption. A progress bar is drawn on
stderr while the host's status-bar progress runs.
)";
}

}  // namespace kestora::runner
