/*
 * Runs four text functions over literal inputs and compares each result with a written-out answer.
 * Trimming and delivery are driven by tables whose rows pair an input with its expected output,
 * while UTF-8 validity and the lower-case search are asserted directly. The two tables treat some
 * input differently: U+0085 is white space to trim at an end but a control character to drop from
 * delivered text, and broken bytes survive a trim but not a delivery.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace sorrelvane {
namespace {

struct TrimCase {
  const char* input;
  const char* expected;
};

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    testing::Values(TrimCase{"", ""}, TrimCase{" Hello world.", "Hello world."},
                    TrimCase{" One. Two. ", "One. Two."}, TrimCase{"\t\n\v\f\r x \r\n", "x"},
                    TrimCase{"\u3000\u00a0text\u2003\u205f", "text"}, TrimCase{"\u0085\u1680\u2028\u2029\u202f", ""},
                    TrimCase{"a \u3000 b", "a \u3000 b"},
                    // Not White_Space: zero-width space and the byte-order mark stay.
                    TrimCase{"\u200bx\ufeff", "\u200bx\ufeff"},
                    // A broken sequence at an end is kept whole.
                    TrimCase{" \xe3\x80 ", "\xe3\x80"}));

TEST(TextTest, ValidatesUtf8) {
  EXPECT_TRUE(is_valid_utf8("plain, caf\u00e9, \u3000, \U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  // Decoded by plain bit arithmetic, C0 80 would give U+0000 in two bytes instead of one, ED A0 80
  // would give U+D800, and F4 90 80 80 would give U+110000, one past the last code point.
  EXPECT_FALSE(is_valid_utf8("\xc0\x80"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

// The needle is passed in lower case already; only the text searched is folded. KELVIN SIGN is
// three bytes that become the single byte k, so lengths may change before the search.
TEST(TextTest, FindsAsciiNeedleInLowerCaseForm) {
  EXPECT_TRUE(lower_case_contains("[BLANK_AUDIO]", "[blank_audio]"));
  EXPECT_TRUE(lower_case_contains("so [Blank_Audio] then", "[blank_audio]"));
  EXPECT_TRUE(lower_case_contains("[BLAN\u212a_AUDIO]", "[blank_audio]"));  // KELVIN SIGN lowers to k
  EXPECT_FALSE(lower_case_contains("[blank audio]", "[blank_audio]"));
  EXPECT_FALSE(lower_case_contains("[BLANK_AUD\u0130O]", "[blank_audio]"));  // lowers to i + combining dot
}

struct DeliverCase {
  const char* name;
  // A std::string because one row carries a NUL in mid-text. Its length of 7 covers d, CR, LF, e,
  // NUL, f and the literal's own terminator, so two NULs have to go.
  std::string text;
  std::string delivered;
};

class DeliverableTextTest : public testing::TestWithParam<DeliverCase> {};

TEST_P(DeliverableTextTest, KeepsOnlyWhatIsSafeToPasteOrPrint) {
  EXPECT_EQ(deliverable_text(GetParam().text), GetParam().delivered);
}

// The last two rows leave one byte free below the cap. U+2029 turns into two newlines and U+00E9
// takes two bytes, so neither fits, and neither is delivered in part.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeliverableTextTest,
    testing::Values(DeliverCase{"Plain", "Tab\tand\nnewline, caf\u00e9 \U0001F600", "Tab\tand\nnewline, caf\u00e9 \U0001F600"},
                    DeliverCase{"EscapeAndBell", "a\x1b[2Jb\x07" "c", "a[2Jbc"},
                    DeliverCase{"CarriageReturnAndNul", std::string("d\r\ne\0f", 7), "d\nef"},
                    DeliverCase{"DeleteAndC1", "g\x7fh\u009bi\u0085j", "ghij"},
                    DeliverCase{"NotUtf8", "k\xff\xc3l", "kl"},
                    DeliverCase{"BidiOverridesAndIsolates", "rm \u202e-rf\u202c \u2066x\u2069\u2067y\u2068z\u202a\u202b\u202d",
                                "rm -rf xyz"},
                    DeliverCase{"BidiMarks", "a\u200eb\u200fc\u061cd", "abcd"},
                    DeliverCase{"ZeroWidthSpaceJoinerAndBom", "\ufeffpass\u200bwo\u2060rd\ufeff", "password"},
                    DeliverCase{"JoinersNextToAsciiOrSpace", "a\u200db \u200c\u00e9\u200d", "ab \u00e9"},
                    DeliverCase{"JoinersThatSpellText", "\U0001F468\u200d\U0001F469\u200d\U0001F467 \u0645\u06cc\u200c\u062e",
                                "\U0001F468\u200d\U0001F469\u200d\U0001F467 \u0645\u06cc\u200c\u062e"},
                    DeliverCase{"LineAndParagraphSeparators", "one\u2028two\u2029three", "one\ntwo\n\nthree"},
                    DeliverCase{"SeparatorPastTheCap", std::string(MAX_DELIVERED_BYTES - 1, 'x') + "\u2029",
                                std::string(MAX_DELIVERED_BYTES - 1, 'x')},
                    DeliverCase{"CutAtTheCap", std::string(MAX_DELIVERED_BYTES - 1, 'x') + "\u00e9",
                                std::string(MAX_DELIVERED_BYTES - 1, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorrelvane
