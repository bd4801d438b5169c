// Text in the window: runs split by direction, script and font; Arabic joined and right to
// left with its numbers left to right; Chinese from the CJK face; real glyphs, no boxes.
#include <gtest/gtest.h>

#include "desktop/bidi.h"
#include "desktop/text.h"
#include "tests/desktop/desktop_support.h"

namespace {

using desktop::Face;
using desktop::TextEngine;
using desktop::TextLine;

class Text : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine_ = new TextEngine(); }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  TextEngine& text() { return *engine_; }

  // Every character of every run is a glyph of the run's own font.
  void ExpectRealGlyphs(const TextLine& line, int px) {
    for (const auto& run : line.runs) {
      TTF_Font* f = text().Font(run.face, px);
      ASSERT_NE(f, nullptr);
      for (char32_t c : run.text)
        EXPECT_TRUE(TTF_GlyphIsProvided32(f, c))
            << "U+" << std::hex << static_cast<uint32_t>(c) << " missing from " << desktop::FaceName(run.face);
    }
  }
  // Pixels with ink in a rendered line.
  static int Ink(SDL_Surface* s) {
    int n = 0;
    for (int y = 0; y < s->h; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch);
      for (int x = 0; x < s->w; ++x) n += (row[x] >> 24) > 128;
    }
    return n;
  }
  static TextEngine* engine_;
};
TextEngine* Text::engine_ = nullptr;

TEST_F(Text, ArabicAndChineseLinesRenderWithTheirOwnFontsAndInk) {
  struct Case {
    const char* line;
    Face face;
    bool rtl;
  };
  const Case cases[] = {
      {"ابدأ اللعب الآن", Face::Arabic, true},
      {"开始游戏，最高分！", Face::Chinese, false},
      {"Рекорд недели", Face::Latin, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TextLine line = text().LayoutLine(c.line, 32);
    ASSERT_FALSE(line.runs.empty());
    for (const auto& run : line.runs) {
      EXPECT_EQ(run.face, c.face);
      EXPECT_EQ(run.rightToLeft, c.rtl);
    }
    ExpectRealGlyphs(line, 32);
    desktop::TextBlock block;
    block.lines.push_back(line);
    block.width = line.width;
    block.lineSkip = line.ascent + line.descent;
    block.height = block.lineSkip;
    SDL_Surface* s = text().Render(block, 32, "left");
    EXPECT_GT(s->w, 100);
    EXPECT_GT(Ink(s), 300);
    SDL_FreeSurface(s);
  }
}

TEST_F(Text, ArabicLettersAreShapedIntoJoinedForms) {
  // Joined letters take their connected forms, so a word is narrower than its letters
  // written one by one. Without HarfBuzz SDL_ttf would lay them out isolated.
  TTF_Font* f = text().Font(Face::Arabic, 40);
  ASSERT_EQ(TTF_SetFontScriptName(f, "Arab"), 0) << "SDL_ttf was built without HarfBuzz";
  TextLine word = text().LayoutLine("سلام", 40);
  int letters = 0;
  for (const char* l : {"س", "ل", "ا", "م"}) letters += text().LayoutLine(l, 40).width;
  EXPECT_LT(word.width, letters);
}

TEST_F(Text, DigitsInArabicStayLeftToRightBetweenTheWords) {
  // "Score 2048 points": read right to left, so on screen "points" is leftmost, then the
  // number in its own order, then "score" on the right.
  TextLine line = text().LayoutLine("النتيجة 2048 نقطة", 32);
  EXPECT_TRUE(line.rightToLeft);
  ExpectRealGlyphs(line, 32);
  int number = -1, first = -1, last = -1;
  for (size_t i = 0; i < line.runs.size(); ++i) {
    const auto& r = line.runs[i];
    std::string s = desktop::EncodeUtf8(r.text);
    if (s.find("2048") != std::string::npos) number = static_cast<int>(i);
    if (s.find("نقطة") != std::string::npos) first = static_cast<int>(i);
    if (s.find("النتيجة") != std::string::npos) last = static_cast<int>(i);
  }
  ASSERT_GE(number, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(last, 0);
  EXPECT_EQ(desktop::EncodeUtf8(line.runs[static_cast<size_t>(number)].text), "2048");
  EXPECT_FALSE(line.runs[static_cast<size_t>(number)].rightToLeft);
  EXPECT_TRUE(line.runs[static_cast<size_t>(first)].rightToLeft);
  EXPECT_LT(line.runs[static_cast<size_t>(first)].x, line.runs[static_cast<size_t>(number)].x);
  EXPECT_LT(line.runs[static_cast<size_t>(number)].x, line.runs[static_cast<size_t>(last)].x);
}

TEST(Bidi, ScreenOrderOfMixedLines) {
  // Each case: a line in logical order and the same characters in screen order.
  struct Case {
    const char* logical;
    const char* screen;
  };
  const Case cases[] = {
      {"Hello 42", "Hello 42"},
      {"ابج", "جبا"},
      {"ا 12", "12 ا"},                          // a number after an Arabic word goes left of it
      {"ا 1.5 ب", "ب 1.5 ا"},                    // the decimal point belongs to the number
      {"Score: بج", "Score: جب"},                // an Arabic word at the end of a Latin line
      {"ابج Tumblefern 2", "Tumblefern 2 جبا"},  // a Latin name with its number in Arabic
      {"(ا)", ")ا("},                            // the shaper mirrors the brackets back
      {"50% خصم", "مصخ 50%"},                    // a leading number is rightmost
  };
  for (const Case& c : cases) {
    std::u32string in = desktop::DecodeUtf8(c.logical);
    desktop::BidiLine b = desktop::ResolveBidi(in);
    std::u32string out;
    for (int i : b.visual) out.push_back(in[static_cast<size_t>(i)]);
    EXPECT_EQ(desktop::EncodeUtf8(out), c.screen) << c.logical;
  }
}

TEST(Bidi, MalformedUtf8BecomesReplacementCharacters) {
  std::u32string s = desktop::DecodeUtf8(std::string("a\xC3") + "b\xFF");
  EXPECT_EQ(s, (std::u32string{U'a', 0xFFFD, U'b', 0xFFFD}));
}

TEST_F(Text, LongLinesWrapToTheWidth) {
  desktop::TextBlock latin = text().Layout("Collect hearts and leaves on your way to a new best score", 28, 300);
  desktop::TextBlock chinese = text().Layout("收集爱心和叶子，创造新的最高分纪录吧", 28, 200);
  for (const auto* b : {&latin, &chinese}) {
    EXPECT_GE(b->lines.size(), 2u);
    for (const auto& l : b->lines) EXPECT_LE(l.width, b == &latin ? 300 : 200);
  }
}

}  // namespace

namespace {

TEST_F(Text, ThreeArabicLinesStandAsCloseAsThreeLatinOnes) {
  // Arabic fonts have tall line boxes for marks few lines carry; three lines spaced by them
  // would stand far apart and shrink to half size in a box made for three Latin lines.
  const int px = 44;
  desktop::TextBlock latin = text().Layout("Nice!\nTake this leafs\nthey will be useful", px, 760);
  desktop::TextBlock arabic = text().Layout("رائع!\nخذ هذه الأوراق\nستكون مفيدة", px, 760);
  ASSERT_EQ(latin.lines.size(), 3u);
  ASSERT_EQ(arabic.lines.size(), 3u);
  EXPECT_LE(arabic.height, latin.height * 5 / 4)
      << "Arabic lines " << arabic.lineSkip << " px apart, Latin " << latin.lineSkip;
}

}  // namespace
