// Key services and waits on the headless console with the test clock, and
// the decoding of terminal keys into PC keystrokes.
#include <gtest/gtest.h>

#include "platform/key_decode.h"
#include "tests/support/test_support.h"
#include "ui/keyboard.h"

namespace tallyman {
namespace {

using testing::Char;
using testing::Harness;
using testing::Key;

// Each row gives the character and scan code one key must decode to. Both 127 and 8 become
// character 8 with scan 14, so either backspace byte a terminal sends counts as the same key. The
// scan code names the physical key, not the character: 'y' and 'Y' share 21, and control code 3
// keeps the 46 of 'C'. Function keys take their number as a second argument, so F1 gives 59 and
// F10 gives 68.
TEST(KeyDecode, CharactersAndNamedKeys) {
  struct Case {
    KeyStroke key;
    uint8_t character, scan;
  } cases[] = {
      {KeyForCharacter(13), 13, 28},  {KeyForCharacter(' '), 32, 57},    {KeyForCharacter(27), 27, 1},
      {KeyForCharacter(127), 8, 14},  {KeyForCharacter(8), 8, 14},       {KeyForCharacter(9), 9, 15},
      {KeyForCharacter('y'), 'y', 21}, {KeyForCharacter('Y'), 'Y', 21},  {KeyForCharacter('n'), 'n', 49},
      {KeyForCharacter('s'), 's', 31}, {KeyForCharacter('C'), 'C', 46},  {KeyForCharacter('1'), '1', 2},
      {KeyForCharacter('0'), '0', 11}, {KeyForCharacter('8'), '8', 9},   {KeyForCharacter('.'), '.', 52},
      {KeyForCharacter('$'), '$', 5},  {KeyForCharacter(3), 3, 46},      {KeyForNamed(NamedKey::Up), 0, 72},
      {KeyForNamed(NamedKey::Down), 0, 80}, {KeyForNamed(NamedKey::Home), 0, 71}, {KeyForNamed(NamedKey::End), 0, 79},
      {KeyForNamed(NamedKey::CtrlHome), 0, 119}, {KeyForNamed(NamedKey::CtrlEnd), 0, 117},
      {KeyForNamed(NamedKey::PgUp), 0, 73}, {KeyForNamed(NamedKey::PgDn), 0, 81},
      {KeyForNamed(NamedKey::Left), 0, 75}, {KeyForNamed(NamedKey::Right), 0, 77},
      {KeyForNamed(NamedKey::Insert), 0, 82}, {KeyForNamed(NamedKey::Delete), 0, 83},
      {KeyForNamed(NamedKey::F1, 1), 0, 59}, {KeyForNamed(NamedKey::F1, 10), 0, 68},
  };
  for (const Case& c : cases) {
    // The message shows the other half of the pair to identify the row, cast to int because a
    // uint8_t would print as a raw character.
    EXPECT_EQ(c.key.character, c.character) << int(c.scan);
    EXPECT_EQ(c.key.scan, c.scan) << int(c.character);
  }
}

TEST(RawKeys, PeekPollAndFlush) {
  Harness h;
  h.console.AddKey(Char('a'));
  h.console.AddKey(Key(NamedKey::Up));
  EXPECT_EQ(Keys(h.console).Peek(), Char('a'));
  EXPECT_EQ(Keys(h.console).Peek(), Char('a')) << "peeking leaves the key";
  EXPECT_EQ(Keys(h.console).Poll(), "a");
  // The explicit length 2 is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once. 'H' is 72, the scan code of Up.
  EXPECT_EQ(Keys(h.console).Poll(), std::string("\0H", 2)) << "a key without a character is 0 and its scan code";
  EXPECT_EQ(Keys(h.console).Poll(), "");
  EXPECT_EQ(Keys(h.console).Peek(), KeyStroke{});
  h.console.AddText("xyz");
  Keys(h.console).Flush();
  EXPECT_EQ(Keys(h.console).Poll(), "");
  // The key arrives 5 seconds into the test clock, so the queue is empty when Wait begins.
  h.console.AddKey(Char('q'), 5);
  EXPECT_EQ(Keys(h.console).Wait(), Char('q'));
  EXPECT_NEAR(h.console.elapsed(), 5.0, 1e-9) << "WaitKey blocks until the key comes";
}

// Choice ignores case and returns the capital. Esc ends it even though "YN\r" does not list it,
// and neither Enter nor Esc is echoed.
TEST(GetKeyChoice, AllowedKeysEchoAndEsc) {
  struct Case {
    std::vector<KeyStroke> keys;
    uint8_t result;
    std::string echo;
  } cases[] = {
      {{Char('y')}, 'Y', "Y"},
      {{Char('x'), Key(NamedKey::Down), Char('7'), Char('N')}, 'N', "N"},
      {{Char('\r')}, 13, ""},
      {{Char('x'), Char(27)}, 27, ""},
  };
  for (const Case& c : cases) {
    Harness h;
    h.console.AddKey(Char('y'));  // typed before the prompt: discarded
    // A refused key sends the prompt back to its flush, so each key comes later.
    double at = 1;
    // Keys arrive at seconds 1, 2, 3 and so on. In the second case three refused keys pass before
    // 'N' is taken at second 4.
    for (const KeyStroke& k : c.keys) h.console.AddKey(k, at++);
    h.console.screen.GotoRowColumn(17, 47);
    EXPECT_EQ(Keys(h.console).Choice("YN\r"), c.result);
    // The range is the single cell at column 47. An untouched cell reads as a blank, hence the " "
    // expected where nothing is echoed.
    std::string shown = h.console.screen.Text(17, 47, 47);
    EXPECT_EQ(shown, c.echo.empty() ? " " : c.echo);
    EXPECT_FALSE(h.console.screen.cursor_visible());
  }
}

TEST(WaitSecondsOrKey, TimesKeysAndMidnight) {
  {
    Harness h;
    h.console.AddKey(Char('k'));
    Keys(h.console).WaitSecondsOrKey(0);
    EXPECT_EQ(h.console.elapsed(), 0.0);
    EXPECT_EQ(Keys(h.console).Poll(), "k") << "0 seconds leaves waiting keys alone";
  }
  {
    Harness h;
    h.console.AddKey(Char('k'));
    Keys(h.console).WaitSecondsOrKey(3);
    EXPECT_LE(h.console.elapsed(), 0.11);
    EXPECT_EQ(Keys(h.console).Poll(), "") << "the key that ended the wait is consumed";
  }
  {
    Harness h;
    Keys(h.console).WaitSecondsOrKey(5);
    EXPECT_NEAR(h.console.elapsed(), 5.0, 0.1);
  }
  {
    Harness h;
    // The key comes between two polls, so the wait may end slightly after 2.02, but far short of
    // the full 5 seconds.
    h.console.AddKey(Char('k'), 2.02);
    Keys(h.console).WaitSecondsOrKey(5);
    EXPECT_NEAR(h.console.elapsed(), 2.05, 0.06) << "a key ends the wait within a tenth";
  }
  {
    Harness h;
    // Starting at 23:59:59, a 2-second wait runs into the next day, where the time of day drops
    // back to zero. A deadline compared with time of day alone would be missed.
    h.console.SetClock({1996, 3, 17, 23, 59, 59}, 0.42);
    Keys(h.console).WaitSecondsOrKey(2);
    EXPECT_NEAR(h.console.elapsed(), 2.0, 0.1) << "a wait across midnight lasts as long";
  }
}

// Backspace removes the 'x' and Up adds nothing, so "12x" becomes "12" and then "12.50".
TEST(StandardLineInput, EchoesTakesBackspaceAndMovesToTheNextRow) {
  Harness h;
  h.console.screen.GotoRowColumn(12, 56);
  h.console.AddText("12x");
  h.console.AddKey(Key(NamedKey::Backspace));
  h.console.AddKey(Key(NamedKey::Up));
  h.console.AddText(".50\r");
  EXPECT_EQ(Keys(h.console).ReadLine(), "12.50");
  // The text fills columns 56 to 60. The blank at 61 shows that neither Up nor Enter left a mark.
  EXPECT_EQ(h.console.screen.Text(12, 56, 61), "12.50 ");
  EXPECT_EQ(h.console.screen.cursor_row(), 13);
  EXPECT_EQ(h.console.screen.cursor_column(), 1);
}

}  // namespace
}  // namespace tallyman
