/*
 * Checks the rule-based cleanup in two ways: tables pair an input and a tone with the exact text
 * expected, and the corpus tests demand properties of the result for recognised transcripts. The
 * properties are judged on words, not on raw text: words() and contains_phrase() ignore case and
 * outer punctuation, while facts() picks from the input the numbers and names that should still be
 * there afterwards. The corpus is loaded once, before the first test of its suite, and the tests
 * share it and only read it. Cases that must stay untouched weigh as much here as those that must
 * change.
 */
#include "cleanup/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cleanup/corpus.h"

namespace sorrelvane {
namespace {

struct Case {
  const char* raw;  // as whisper.cpp gives it
  // A name the rules do not know is no error: the last case uses one and still loses its filler.
  const char* tone;
  const char* clean;
};

// Recognised texts from the corpus (tiny.en on text-to-speech voices,
// bench/cleanup/transcripts.tsv), then shorter ones for single rules.
const Case CASES[] = {
    {"HMM, I think that that is the best option we have, I like it.", "auto",
     "I think that that is the best option we have, I like it."},
    {"Please, but can table 4 6 people at 7 30, scratch that at 8 o'clock.", "auto",
     "Please, but can table 4 6 people at 8 o'clock."},
    {"Hey team, the launch is moving to the 14th. No wait, the 21st of May. Please update your calendars. Cheers, Alex.",
     "email", "Hey team,\n\nThe launch is moving to the 21st of May. Please update your calendars.\n\nCheers,\nAlex"},
    {"Good morning, Laura, I wanted to follow up on the invoice we sent on the 8th new paragraph the total was $320, "
     "kind regards mark.",
     "email",
     "Good morning Laura,\n\nI wanted to follow up on the invoice we sent on the 8th.\n\nThe total was $320.\n\n"
     "Kind regards,\nMark"},
    {"Hi Sam, I'm just wanted to let you know that the contract is ready for review. Could you take a look before "
     "Friday, thanks Jordan?",
     "email",
     "Hi Sam,\n\nI'm just wanted to let you know that the contract is ready for review. Could you take a look before "
     "Friday?\n\nThanks,\nJordan"},
    {"Hi Chris Kamu I will be about 10 minutes late to the call period sorry about that period thanks Kamu Ben.", "email",
     "Hi Chris Kamu,\n\nI will be about 10 minutes late to the call. Sorry about that.\n\nThanks,\nKamu Ben"},
    {"Dear Dr. Patel, thank you for seeing me on Wednesday, I have attached the lab results from March 2nd Best Regards, "
     "Elinugarcia.",
     "email",
     "Dear Dr. Patel,\n\nThank you for seeing me on Wednesday, I have attached the lab results from March 2nd.\n\n"
     "Best Regards,\nElinugarcia"},
    {"running about 15 minutes late see you soon", "message", "Running about 15 minutes late see you soon"},
    {"You add, I'll be there at 6, no wait, 7.", "message", "You add, I'll be there at 7"},
    {"Umm, we're going to be hind schedule, but we'll catch up by the end of March.", "formal",
     "We are going to be hind schedule, but we will catch up by the end of March."},
    {"Again, the four-month day. First, quarterly numbers. second, hiring plan, third, the office moving to life.",
     "notes", "- Again, the four-month day\n- Quarterly numbers\n- Hiring plan\n- The office moving to life"},
    {"Notes for the meeting, the budget is approved and then we need two more designers also. The launch moves to my "
     "fifth.",
     "notes",
     "Notes for the meeting:\n- The budget is approved\n- We need two more designers also\n- The launch moves to my "
     "fifth"},
    {"Shopping list, X, Milk, Bread and 2 pounds on apples.", "notes",
     "Shopping list:\n- X\n- Milk\n- Bread and 2 pounds on apples"},
    {"um, camel case user ID is held when the session expires.", "code", "userId is held when the session expires."},
    {"But this is a workaround for the bug in parse_ header.cpp, remove it after version 2.4.", "code",
     "But this is a workaround for the bug in parse_header.cpp, remove it after version 2.4."},
    {"to do new snake case max retry count into settings.jso n", "code", "To do new max_retry_count into settings.jso n"},
    // Fillers, with the commas whisper sets around them.
    {"So, um, I think we should, uh, meet on Tuesday.", "auto", "So, I think we should meet on Tuesday."},
    {"Um, the budget is approved.", "auto", "The budget is approved."},
    {"Hey, um, are you free for lunch tomorrow?", "auto", "Hey, are you free for lunch tomorrow?"},
    {"That's all, um.", "auto", "That's all."},
    {"Ideas for the blog, uh, a post about remote work.", "auto", "Ideas for the blog, a post about remote work."},
    {"Hmm. I think so.", "auto", "I think so."},
    // Stutters of short function words; never of "that".
    {"The the report is on my desk and I I will send it.", "auto", "The report is on my desk and I will send it."},
    {"I, I will call the-the bank.", "auto", "I will call the bank."},
    // Spoken punctuation.
    {"Buy milk comma eggs comma and bread period then call David new line ask him about the car period", "auto",
     "Buy milk, eggs, and bread. Then call David\nAsk him about the car."},
    {"Can you send me the slides from Monday's meeting question mark", "auto",
     "Can you send me the slides from Monday's meeting?"},
    {"I will be late to the call period. Sorry about that period.", "auto",
     "I will be late to the call. Sorry about that."},
    {"We sent it on the 8th new paragraph, the total was $320.", "auto", "We sent it on the 8th.\n\nThe total was $320."},
    // Self-corrections whose repair clearly stands for the retracted words.
    {"Meet on Tuesday at three, no wait, four p.m.", "auto", "Meet on Tuesday at four p.m."},
    {"Please book a table for 6 people at 7.30, scratch that at 8 o'clock.", "auto",
     "Please book a table for 6 people at 8 o'clock."},
    {"The launch is moving to the 14th, no wait, the 21st of May.", "auto", "The launch is moving to the 21st of May."},
    {"It is due on June 3rd, I mean June 4th.", "auto", "It is due on June 4th."},
    {"I'll be there at 6. No wait, 7.", "auto", "I'll be there at 7."},
    {"Send it to John, no wait, Mary.", "auto", "Send it to Mary."},
    {"Buy bread. Scratch that. Get rice.", "auto", "Get rice."},
    {"Send it to John, I mean Mary.", "auto", "Send it to Mary."},
    {"Tell Sarah, no wait, tell Mike.", "auto", "Tell Mike."},
    {"Let's meet Monday. Scratch that, let's meet Tuesday.", "auto", "Let's meet Tuesday."},
    {"It costs 5 dollars, no wait, 6 dollars.", "auto", "It costs 6 dollars."},
    {"I'll do that period", "auto", "I'll do that."},
    {"We meet on Tuesday, no wait, Wednesday at 5.", "auto", "We meet on Wednesday at 5."},
    // Tones.
    {"Hi Sam, um, the contract is ready. Could you, uh, take a look before Friday? Thanks, Jordan.", "email",
     "Hi Sam,\n\nThe contract is ready. Could you take a look before Friday?\n\nThanks,\nJordan"},
    {"Dear Doctor Patel, thank you for seeing me. Best regards, Elena Garcia.", "email",
     "Dear Doctor Patel,\n\nThank you for seeing me.\n\nBest regards,\nElena Garcia"},
    {"Good morning, Laura, the total was $320. Kind regards, Mark.", "email",
     "Good morning Laura,\n\nThe total was $320.\n\nKind regards,\nMark"},
    {"The total was $320.", "email", "The total was $320."},
    {"Running about 15 minutes late, see you soon.", "message", "Running about 15 minutes late, see you soon"},
    {"Can you grab some milk? The oat milk.", "message", "Can you grab some milk? The oat milk."},
    {"I don't think it's gonna take 2 weeks, and I'd like to check its logs.", "formal",
     "I do not think it is going to take 2 weeks, and I would like to check its logs."},
    {"Yeah, let's review the client's data. It's been a long quarter, we won't wait.", "formal",
     "Yes, let us review the client's data. It has been a long quarter, we will not wait."},
    {"That's been fixed, that's why there's no error.", "formal", "That has been fixed, that is why there is no error."},
    {"Notes for the meeting. Um, the budget is approved. And then, we need two more designers.", "notes",
     "Notes for the meeting:\n- The budget is approved\n- We need two more designers"},
    {"Shopping list, eggs, milk, bread, and two pounds of apples.", "notes",
     "Shopping list:\n- Eggs\n- Milk\n- Bread\n- Two pounds of apples"},
    {"The server was down for 3 hours. We lost about 200 orders. Next time we need an alert.", "notes",
     "- The server was down for 3 hours\n- We lost about 200 orders\n- Next time we need an alert"},
    {"The server was down for 3 hours on Sunday.", "notes", "The server was down for 3 hours on Sunday."},
    {"This reads the config from auth underscore service dot py and returns the token.", "code",
     "This reads the config from auth_service.py and returns the token."},
    {"Um, camel case user id is null when the session expires.", "code", "userId is null when the session expires."},
    {"To do, move snake case max retry count into settings dot json.", "code",
     "TODO: move max_retry_count into settings.json."},
    {"So, Pascal case request handler owns the socket.", "code", "RequestHandler owns the socket."},
    {"Um, it works.", "no such tone", "It works."},
};

// The tone shapes the layout as well as the words. In the cases, email puts greeting and sign-off
// on lines of their own, formal writes contractions out, and notes makes a list where there are
// several items but leaves a lone sentence as it is. Message drops the full stop of a single
// sentence and keeps it in "Can you grab some milk? The oat milk."
TEST(Rules, CleanRecognisedTextInEachTone) {
  for (const Case& c : CASES) {
    // The loop is one test for the whole table, so this trace is what tells which case failed.
    SCOPED_TRACE(std::string(c.tone) + ": " + c.raw);
    EXPECT_EQ(clean_with_rules(c.raw, c.tone), c.clean);
  }
}

// Sentences that look like something the rules remove, and are not.
const char* const UNCHANGED[] = {
    "The trial period ends on March 15th.",
    "Do you know what time it is?",
    "I like it.",
    "There is no wait time at the clinic on Fridays.",
    "I think that that is the best option.",
    "I'll let you know that it works.",
    "The grace period is 30 days.",
    "Over that period of time, sales grew.",
    "We came to a full stop at the light.",
    "Put a comma after the name.",
    "We launched a new line of products.",
    "Add a new paragraph about pricing.",
    "Is there a question mark over the budget?",
    "I mean it.",
    "What I mean is that we need more time.",
    "It's fine, I mean, it works.",
    "Call me at 5, I mean it.",
    "Do you want the red one? I mean the blue one is nicer.",
    "I had to scratch that off the list.",
    "So, I think we should meet on Tuesday at free, no wait, 4 p.m.",  // "free" is no number
    "So, I think we should meet on Tuesday at 3, no wait for a PM.",
    "Let's go to the park, no wait, the weather is bad.",
    "Talk to Sam. No wait, I'll do it.",
    "It was Tuesday, I mean, it felt like a Monday.",
    "I want to go to the store, no wait, let's order online.",
    "Thank you, you are great.",
    "Period.",
    "I got my period.",
    "This period was hard.",
    "I have maths 3rd period on Mondays.",
    "Export it as comma separated values.",
    "Add a newline character.",
    "She went to the ER last night.",
    "It costs 5 dollars, no wait, 2 people were ahead.",
    "She said no, wait until Monday.",
    "Please stop. No, wait for me at the door.",
    "No wait, that's wrong.",
    "She had had enough.",
    "It was so so good.",
    "Look at at least three options.",
    "Dr. Smith will see you at 4 p.m. tomorrow.",
    "Revenue grew 4.5% to $1,250,000 in Q3, e.g. in the U.S. market.",
    "Um.",
    "Ah-ha, I see.",
};

// A marker alone is not enough to take words back. "It costs 5 dollars, no wait, 6 dollars." is
// corrected in the table above, but with "2 people were ahead" after the marker there is no like
// for like, and the sentence stays whole. "Um." stays too, although it is nothing but a filler.
TEST(Rules, LeaveAloneWhatOnlyLooksLikeAFillerOrAMarker) {
  // The input is its own expected result, so a new entry must already be tidy: single spaces, a
  // capital at the start and its closing mark in place.
  for (const char* text : UNCHANGED) EXPECT_EQ(clean_with_rules(text, "auto"), text);
}

TEST(Rules, FormalKeepsPossessivesAndOClock) {
  // The endings of "o'clock" and "Sam's" resemble the contractions this tone writes out, such as
  // "that's" to "that is"; writing these out would spoil them.
  EXPECT_EQ(clean_with_rules("The company and its partners meet at 8 o'clock at Sam's.", "formal"),
            "The company and its partners meet at 8 o'clock at Sam's.");
}

TEST(Rules, BlankStaysBlankAndSpacesAreTidied) {
  EXPECT_EQ(clean_with_rules("", "auto"), "");
  // Blank input must not turn into a list with an empty item.
  EXPECT_EQ(clean_with_rules("  \n ", "notes"), "");
  // Outer spaces go, runs shrink to one space, and the space before a comma or full stop is
  // dropped.
  EXPECT_EQ(clean_with_rules("  Hello ,  world .  ", "auto"), "Hello, world.");
}

// ---- properties over the corpus ----

const std::set<std::string> FILLERS = {"um", "umm", "uh", "uhh", "uhm", "er", "erm", "ah", "hmm", "hm"};

std::string lowered(std::string text) {
  // The parameter is an unsigned char because std::tolower is undefined for negative values, which
  // bytes of non-ASCII text have where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Whole words, lower case, punctuation around them removed (inner kept:
// "7:30", "don't", "auth_service.py").
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::string word;
  // The added space ends the last word, which would otherwise never be pushed.
  for (char c : text + " ") {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      word += c;
      continue;
    }
    // Trims at the ends only. For "7:30," first is 0 and last is 3, so the colon inside survives
    // and the comma does not.
    const size_t first = word.find_first_not_of(",.?!:;\"()-");
    const size_t last = word.find_last_not_of(",.?!:;\"()-");
    // A token made of punctuation alone, such as the "-" that opens a list item, has no first
    // character to keep and is dropped.
    if (first != std::string::npos) result.push_back(lowered(word.substr(first, last - first + 1)));
    word.clear();
  }
  return result;
}

// Tells whether the words of the phrase stand next to each other in the text. Whole words are
// compared, so "no wait" is not found in "no waiting", but it is found in "No, wait", as case and
// commas are gone by then.
bool contains_phrase(const std::string& text, const std::string& phrase) {
  const auto all = words(text), wanted = words(phrase);
  // The test for an empty phrase is needed because std::search finds an empty sequence at the very
  // start, which would count as a match in a text that has words.
  return !wanted.empty() && std::search(all.begin(), all.end(), wanted.begin(), wanted.end()) != all.end();
}

// Numbers and names as they stand in the input: every word with a digit,
// and capitalised words that do not start a sentence.
std::vector<std::string> facts(const std::string& text) {
  // From "Send it to Mary at 7:30. Thanks" this gathers "mary" and "7:30": "Send" and "Thanks"
  // start sentences, where a capital says nothing about a name.
  std::vector<std::string> found;
  bool sentence_start = true;
  std::string word;
  std::istringstream stream(text);
  while (stream >> word) {
    const size_t end = word.find_last_not_of(",.?!:;");
    // A token of these marks alone becomes an empty string, which has no digit and is barred from
    // being a name before bare[0] is read.
    const std::string bare = end == std::string::npos ? "" : word.substr(0, end + 1);
    const bool has_digit = std::any_of(bare.begin(), bare.end(), [](unsigned char c) { return std::isdigit(c); });
    // Words with an apostrophe are left out since the formal tone may write them out: "It's"
    // becomes "It is" and would then seem lost. "I" is capitalised anywhere and so is no sign of a
    // name.
    const bool name = !sentence_start && !bare.empty() && std::isupper(static_cast<unsigned char>(bare[0])) &&
                      bare != "I" && bare.find('\'') == std::string::npos;
    if (has_digit || name) found.push_back(lowered(bare));
    // Looks at the word with its punctuation still on, as bare has lost the mark that ends the
    // sentence. An abbreviation such as "Dr." counts as an end too, so the name after it is not
    // gathered; the result is a fact fewer, not a false one.
    sentence_start = word.back() == '.' || word.back() == '?' || word.back() == '!';
  }
  return found;
}

// Holds the transcripts for the whole suite, so that the file is read once and not again for each
// test.
class Corpus : public testing::Test {
 protected:
  // The vector's element type is deduced from what read() returns. The suite owns this object, and
  // it is freed after the last test.
  static void SetUpTestSuite() { transcripts = new std::vector(corpus::read(CORPUS)); }
  static void TearDownTestSuite() { delete transcripts; }
  static std::vector<corpus::Transcript>* transcripts;
};
std::vector<corpus::Transcript>* Corpus::transcripts = nullptr;

// The loops below would pass without checking anything if the corpus were empty, so this sets a
// lower bound on its size.
TEST_F(Corpus, IsThere) { EXPECT_GE(transcripts->size(), 30u); }

// The markers the rules remove where the structure is clear are counted by
// bench/cleanup_bench.py; what must hold for every transcript is here.
TEST_F(Corpus, EveryFactSurvivesAndNoFillerRemains) {
  for (const auto& t : *transcripts) {
    const std::string clean = clean_with_rules(t.recognised, t.tone);
    SCOPED_TRACE(t.id + ": " + t.recognised + "\n-> " + clean);
    EXPECT_FALSE(clean.empty());
    for (const std::string& fact : t.keep) {
      // Entries that are empty or begin with '?' make no demand on the result.
      if (!fact.empty() && fact[0] != '?') {
        // Whole words are required here, so a listed "7" is not satisfied by "17".
        EXPECT_TRUE(contains_phrase(clean, fact)) << fact;
      }
    }
    // Comparing whole words keeps "umbrella" or "her" from being taken for a filler.
    for (const std::string& word : words(clean)) EXPECT_EQ(FILLERS.count(word), 0u) << word;
  }
}

// Tells whether the rules acted on a correction: the marker is in the input and gone from the
// result. "Send it to John, no wait, Mary." becomes "Send it to Mary." and gives true; "No wait,
// that's wrong." is left as it is and gives false.
bool corrected(const std::string& raw, const std::string& clean) {
  for (const char* marker : {"no wait", "wait no", "scratch that", "i mean"}) {
    if (contains_phrase(raw, marker) && !contains_phrase(clean, marker)) return true;
  }
  return false;
}

// Beyond the facts listed for each transcript: every number and
// capitalised word, unless a correction took it back or it named a mark
// ("New Line").
TEST_F(Corpus, NoNumberOrNameOfTheInputIsLost) {
  // In lower case, because facts() returns its words that way.
  const std::set<std::string> spoken_marks = {"new", "line", "paragraph", "period", "comma", "question", "mark"};
  for (const auto& t : *transcripts) {
    const std::string clean = clean_with_rules(t.recognised, t.tone);
    // The whole transcript is passed over, as the words alone do not show which names or numbers
    // the correction took back. The listed facts are still checked for it in the test above.
    if (corrected(t.recognised, clean)) continue;
    SCOPED_TRACE(t.id + ": " + t.recognised + "\n-> " + clean);
    const auto kept = words(clean);
    for (const std::string& fact : facts(t.recognised)) {
      const bool survives = std::any_of(kept.begin(), kept.end(), [&](const std::string& w) {
        // A part of a word is enough because the code tone joins words. This is looser than the
        // check of listed facts: "7" would be found in "17".
        return w.find(fact) != std::string::npos;  // "service" in "auth_service.py"
      });
      if (!spoken_marks.count(fact)) {
        EXPECT_TRUE(survives) << fact;
      }
    }
  }
}

// Output has to be stable under its own tone: a list item must not get a second dash, nor a
// greeting on its own line another break, when cleaned text goes through again.
TEST_F(Corpus, CleaningTwiceChangesNothingMore) {
  for (const auto& t : *transcripts) {
    const std::string once = clean_with_rules(t.recognised, t.tone);
    EXPECT_EQ(clean_with_rules(once, t.tone), once) << t.id;
  }
}

}  // namespace
}  // namespace sorrelvane
