#include "dictation/replacements.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorrelvane {
namespace {

const std::vector<Replacement> RULES = {
    {"sorrel vane", "Sorrelvane"},
    {"new york", "New York"},
    {"new york city", "NYC"},
    {"gonna", "going to"},
    {"AI", "AI assistant"},
    {"strasse", "Straße"},
    {"müller", "Mueller"},
    {"c++", "C++"},
    {"  ", "ignored: a blank rule"},
};

struct Case {
  const char* heard;
  const char* written;
};

// One table for every boundary and case rule: each line is what recognition
// heard and what the user gets.
TEST(ReplacementsTest, WholeWordsCaseInsensitiveAndCasePreserving) {
  const Case cases[] = {
      {"sorrel vane", "Sorrelvane"},
      {"Sorrel Vane", "Sorrelvane"},
      {"SORREL VANE", "Sorrelvane"},                       // a `to` with capitals is written as it is
      {"I use sorrel  vane daily.", "I use Sorrelvane daily."},  // any run of white space
      {"sorrel\nvane", "Sorrelvane"},
      {"(sorrel vane), sorrel vane!", "(Sorrelvane), Sorrelvane!"},
      {"sorrel vane's menu", "Sorrelvane's menu"},
      {"sorrel vanes", "sorrel vanes"},                    // not inside a longer word
      {"asorrel vane", "asorrel vane"},
      {"sorrel vane2", "sorrel vane2"},
      {"We're gonna win.", "We're going to win."},
      {"Gonna win.", "Going to win."},                      // a capital first letter kept
      {"GONNA WIN", "GOING TO WIN"},                       // all capitals kept
      {"new york", "New York"},
      {"new york city", "NYC"},                            // the longest of overlapping rules
      {"new york cityscape", "New York cityscape"},
      {"AI", "AI assistant"},
      {"the AI assistant", "the AI assistant"},           // its own result is left alone
      {"Hauptstrasse", "Hauptstrasse"},                    // a Unicode word is one word
      {"die strasse", "die Straße"},
      {"Herr MÜLLER", "Herr Mueller"},                    // Unicode capitals fold
      {"Müllers", "Müllers"},
      {"c++ code", "C++ code"},                           // punctuation in a rule
      {"", ""},
      {"nothing to do", "nothing to do"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_replacements(c.heard, RULES), c.written) << c.heard;
}

// The cleaned text gets the rules again: what they already made stays.
TEST(ReplacementsTest, ApplyingTwiceGivesWhatApplyingOnceGave) {
  for (const char* heard : {"sorrel vane and new york city", "AI", "Gonna say AI assistant twice: AI."}) {
    const std::string once = apply_replacements(heard, RULES);
    EXPECT_EQ(apply_replacements(once, RULES), once) << heard;
  }
}

TEST(ReplacementsTest, TextThatIsNotUtf8IsKeptAndStillReplacedAround) {
  EXPECT_EQ(apply_replacements("\xff sorrel vane \xfe", RULES), "\xff Sorrelvane \xfe");
  EXPECT_EQ(apply_replacements("sorrel vane", {}), "sorrel vane");
}

}  // namespace
}  // namespace sorrelvane
