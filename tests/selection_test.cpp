// The tag screen, the operation menu, the amount prompt, the confirmation
// and FormatMoney, driven by scripted keys on the headless console.
#include <gtest/gtest.h>

#include "app/amount_dialog.h"
#include "app/main_sequence.h"
#include "core/balance_rules.h"
#include "tests/support/test_support.h"
#include "ui/operation_menu.h"
#include "ui/screen.h"
#include "ui/tag_screen.h"

namespace tallyman {
namespace {

using testing::Char;
using testing::Harness;
using testing::Key;

// Builds a table of `count` untagged levels, LEVEL01 upwards. The three fields must agree: one tag
// per entry, and `last_index` zero-based, so an empty table gets -1. Call it before
// TagSecurityLevels, which works on this table.
void FillLevels(ProgramContext& ctx, int count) {
  ctx.session.Levels = SecurityLevelTable{};
  for (int i = 1; i <= count; ++i) {
    std::string name = "LEVEL" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    // Padding to ten characters after the four of "( )-" makes each entry 14 wide, exactly the
    // width of columns 33 to 46. "LEVEL01" thus gets three trailing spaces, the same three that
    // Name() appends.
    name.resize(10, ' ');
    ctx.session.Levels.entries.push_back("( )-" + name);
  }
  ctx.session.Levels.tags.assign(static_cast<std::size_t>(count), false);
  ctx.session.Levels.last_index = static_cast<int16_t>(count - 1);
}

struct ListView {
  std::vector<std::string> rows;  // the eight list rows, columns 33-46
  int highlighted = 0;            // 1 to 8
};

// Reads the list back from the painted screen, not from the session, so it checks what the user
// would see. List row r is screen row 10 + r. The highlight is judged by column 33 alone;
// `highlighted` stays 0 if no row has it, and the lowest row wins if several do.
ListView ViewTagList(const Harness& h) {
  ListView view;
  for (int r = 1; r <= 8; ++r) {
    view.rows.push_back(h.console.screen.Text(10 + r, 33, 46));
    if (h.console.screen.AttrAt(10 + r, 33) == 0x70) view.highlighted = r;
  }
  return view;
}

// Runs the tag screen on `count` levels with the keys, then Enter.
std::unique_ptr<Harness> TagWith(int count, const std::vector<KeyStroke>& keys) {
  // The harness is returned by pointer so that its screen and session outlive the screen loop. In
  // ViewTagList(*TagWith(...)) it lives until the end of that full expression, which is long
  // enough because the view holds copies of the text.
  auto h = std::make_unique<Harness>();
  PaintBanner(h->ctx);
  FillLevels(h->ctx, count);
  for (const KeyStroke& k : keys) h->console.AddKey(k);
  h->console.AddKey(Char('\r'));
  TagSecurityLevels(h->ctx);
  return h;
}

// The expected row of an untagged level. The three fixed spaces fill the 14 columns for one- and
// two-digit levels only.
std::string Name(int level) { return "( )-LEVEL" + std::string(level < 10 ? "0" : "") + std::to_string(level) + "   "; }

TEST(TagScreen, LayoutFrameAndHelpBars) {
  auto run = TagWith(3, {});
  Harness& h = *run;
  const VirtualScreen& s = h.console.screen;
  EXPECT_EQ(h.Trimmed(8), "Please tag security levels to include");
  EXPECT_EQ(s.Text(10, 32, 47), "\xC9" + std::string(14, '\xCD') + "\xBB");
  EXPECT_EQ(s.Text(19, 32, 47), "\xC8" + std::string(14, '\xCD') + "\xBC");
  EXPECT_EQ(s.Text(22, 2, 78), "          Arrow  = Scroll           [S] = Set All           [C] = Clear All  ");
  EXPECT_EQ(s.Text(23, 2, 78), "                [SPACE]=Toggle                 [ENTER]=Done                  ");
  EXPECT_EQ(s.AttrAt(22, 2), 0x70);
  ListView view = ViewTagList(h);
  EXPECT_EQ(view.rows[0], Name(1));
  EXPECT_EQ(view.highlighted, 1);
  // The second level is not under the cursor, so it has the plain list colour instead of the
  // highlight. With three levels, the fourth row must be blank across its full width.
  EXPECT_EQ(s.AttrAt(12, 33), 0x1E);
  EXPECT_EQ(view.rows[3], std::string(14, ' '));
}

// Two Downs reach level 3; the third has no next level and turns the page so that level 3 stands
// alone on top. Up from there turns back a page, but fewer than eight levels lie above, so the
// page starts at level 1 with the cursor on it, not on level 2.
TEST(TagScreen, ScrollingWithThreeLevels) {
  KeyStroke down = Key(NamedKey::Down), up = Key(NamedKey::Up);
  ListView view = ViewTagList(*TagWith(3, {down, down, down}));
  EXPECT_EQ(view.rows[0], Name(3)) << "the last level alone on the first row";
  EXPECT_EQ(view.highlighted, 1);
  for (int r = 1; r < 8; ++r) EXPECT_EQ(view.rows[r], std::string(14, ' '));
  view = ViewTagList(*TagWith(3, {down, down, down, up}));
  EXPECT_EQ(view.rows[0], Name(1));
  EXPECT_EQ(view.rows[2], Name(3));
  EXPECT_EQ(view.highlighted, 1);
}

TEST(TagScreen, ScrollingWithTwentyLevels) {
  KeyStroke down = Key(NamedKey::Down), up = Key(NamedKey::Up), end = Key(NamedKey::End);
  // Seven Downs reach level 8 on the bottom row; the eighth turns a whole page, to levels 9 to 16,
  // with the cursor on the top row. The list does not slide by one.
  ListView view = ViewTagList(*TagWith(20, std::vector<KeyStroke>(8, down)));
  EXPECT_EQ(view.rows[0], Name(9));
  EXPECT_EQ(view.rows[7], Name(16));
  EXPECT_EQ(view.highlighted, 1);

  // End shows a full last page: 20 - 8 + 1 = 13 is its first level, and the cursor is on level 20
  // at the bottom.
  view = ViewTagList(*TagWith(20, {end}));
  EXPECT_EQ(view.rows[0], Name(13));
  EXPECT_EQ(view.rows[7], Name(20));
  EXPECT_EQ(view.highlighted, 8);

  std::vector<KeyStroke> keys = {end};
  // Seven Ups climb from level 20 to level 13 on the top row; the eighth turns back a page to
  // levels 5 to 12 and puts the cursor on the bottom row, level 12.
  for (int i = 0; i < 8; ++i) keys.push_back(up);  // the cursor passes level 13
  view = ViewTagList(*TagWith(20, keys));
  EXPECT_EQ(view.rows[0], Name(5));
  EXPECT_EQ(view.rows[7], Name(12));
  EXPECT_EQ(view.highlighted, 8);
  // `keys` keeps growing and each run replays it from a fresh screen, so these Ups follow the End
  // and eight Ups above. Only four levels lie above level 5, too few for a page, hence the jump to
  // level 1.
  for (int i = 0; i < 7; ++i) keys.push_back(up);  // to level 5 on the first row
  keys.push_back(up);
  view = ViewTagList(*TagWith(20, keys));
  EXPECT_EQ(view.rows[0], Name(1)) << "one Up from level 5 jumps to level 1";
  EXPECT_EQ(view.highlighted, 1);

  view = ViewTagList(*TagWith(20, {end, Key(NamedKey::CtrlHome)}));
  EXPECT_EQ(view.rows[0], Name(1));
  // Five levels fit on one page, so going to the end moves only the cursor, to row 5, and level 1
  // stays on top.
  view = ViewTagList(*TagWith(5, {Key(NamedKey::CtrlEnd)}));
  EXPECT_EQ(view.rows[0], Name(1));
  EXPECT_EQ(view.highlighted, 5);
}

TEST(TagScreen, SetClearAndToggle) {
  KeyStroke space = Char(' '), down = Key(NamedKey::Down);
  {
    // 'S' tags all five, Down moves to level 2 and Space takes that one tag off, leaving four. The
    // row text must follow the tags: the mark replaces the blank between the brackets.
    auto h_run = TagWith(5, {Char('S'), down, space});
    Harness& h = *h_run;
    EXPECT_EQ(h.ctx.session.Levels.TaggedCount(), 4);
    EXPECT_EQ(h.ctx.session.Levels.tags, (std::vector<bool>{true, false, true, true, true}));
    EXPECT_EQ(ViewTagList(h).rows[0], "(\x04)-LEVEL01   ");
    EXPECT_EQ(ViewTagList(h).rows[1], Name(2));
  }
  {
    // The lower-case letters work as the capitals do, and clearing must leave a vector of five
    // false values, not an empty one.
    auto h_run = TagWith(5, {Char('s'), Char('c')});
    Harness& h = *h_run;
    EXPECT_EQ(h.ctx.session.Levels.TaggedCount(), 0);
    EXPECT_EQ(h.ctx.session.Levels.tags, std::vector<bool>(5, false));
  }
  {
    auto h_run = TagWith(5, {down, space, space});
    Harness& h = *h_run;
    EXPECT_EQ(h.ctx.session.Levels.TaggedCount(), 0) << "Space twice leaves the tag as it was";
    auto g_run = TagWith(1, {Char('S')});
    Harness& g = *g_run;
    EXPECT_EQ(g.ctx.session.Levels.TaggedCount(), 1);
  }
  {
    // Ignored keys change nothing and repaint nothing.
    Harness h;
    PaintBanner(h.ctx);
    FillLevels(h.ctx, 3);
    h.console.AddKey(Char('x'));
    h.console.AddKey(Char('8'));
    h.console.AddKey(Char('\r'));
    TagSecurityLevels(h.ctx);
    EXPECT_EQ(h.ctx.session.Levels.TaggedCount(), 0);
    EXPECT_EQ(ViewTagList(h).highlighted, 1);
  }
}

// With no entries `last_index` is -1, so a move or a toggle that trusted the cursor would index
// outside the vectors. The highlight still shows on the blank first row.
TEST(TagScreen, AnEmptyTableIgnoresDownEndAndSpace) {
  auto h_run = TagWith(0, {Key(NamedKey::Down), Key(NamedKey::End), Char(' '), Char('S'),
                          Key(NamedKey::Up)});
    Harness& h = *h_run;
  EXPECT_EQ(h.ctx.session.Levels.TaggedCount(), 0);
  EXPECT_TRUE(h.ctx.session.Levels.entries.empty());
  ListView view = ViewTagList(h);
  EXPECT_EQ(view.rows[0], std::string(14, ' '));
  EXPECT_EQ(view.highlighted, 1);
}

// Keeps the harness beside the rows read from it, so a test can check both the painted menu and
// the operation left in the context. `highlighted` counts from 1, while `rows` is indexed from 0
// like OperationMenu().
struct MenuRun {
  Harness h;
  std::vector<std::string> rows;
  int highlighted = 0;
};

// Plays the keys and a closing Enter, then copies the nine menu rows, each 28 columns wide. The
// banner is painted first, as in TagWith.
std::unique_ptr<MenuRun> MenuWith(const std::vector<KeyStroke>& keys) {
  auto run = std::make_unique<MenuRun>();
  PaintBanner(run->h.ctx);
  for (const KeyStroke& k : keys) run->h.console.AddKey(k);
  run->h.console.AddKey(Char('\r'));
  ChooseOperation(run->h.ctx);
  for (int r = 1; r <= 9; ++r) {
    run->rows.push_back(run->h.console.screen.Text(10 + r, 25, 52));
    if (run->h.console.screen.AttrAt(10 + r, 25) == 0x70) run->highlighted = r;
  }
  return run;
}

TEST(OperationMenu, LayoutAndItems) {
  auto run = MenuWith({});
  EXPECT_EQ(run->h.Trimmed(8), "Please select balance operations");
  EXPECT_EQ(run->rows[7], "( )-Decrease NetMail Balance");
  EXPECT_EQ(run->rows[8], "( )-REPORT  Current Balances");
  EXPECT_EQ(run->h.console.screen.Text(10, 24, 53), "\xC9" + std::string(28, '\xCD') + "\xBB");
  EXPECT_EQ(run->h.console.screen.Text(23, 2, 78),
            "      Arrows = Scroll           [SPACE] = Toggle          [ENTER] = Done     ");
  EXPECT_EQ(run->h.Trimmed(22), "") << "row 22 stays blank";
  // Enter alone marks nothing: moving the highlight and marking an operation are separate, and
  // only the mark counts as a choice.
  EXPECT_FALSE(run->h.ctx.OperationMarked);
}

TEST(OperationMenu, CursorWrapsDownAndStopsAtTheTop) {
  KeyStroke down = Key(NamedKey::Down), up = Key(NamedKey::Up), space = Char(' ');
  EXPECT_EQ(MenuWith({up})->highlighted, 1);
  // Eight Downs reach REPORT on row 9 and the ninth wraps to row 1. Up on row 1 stays put, so the
  // two directions are not symmetrical.
  EXPECT_EQ(MenuWith(std::vector<KeyStroke>(9, down))->highlighted, 1) << "down from REPORT wraps to the first";
  EXPECT_EQ(MenuWith({Key(NamedKey::End)})->highlighted, 9);
  EXPECT_EQ(MenuWith({Key(NamedKey::End), Key(NamedKey::Home)})->highlighted, 1);

  // Marks behave like radio buttons. The first Space marks row 3; four Downs later the second
  // marks row 7, Increase of Netmail, and must also clear the mark on row 3.
  auto radio = MenuWith({down, down, space, down, down, down, down, space});
  EXPECT_TRUE(radio->h.ctx.OperationMarked);
  EXPECT_EQ(radio->h.ctx.Operation.kind, OperationKind::Increase);
  EXPECT_EQ(radio->h.ctx.Operation.field, BalanceField::Netmail);
  EXPECT_EQ(radio->rows[2][1], ' ');
  EXPECT_EQ(radio->rows[6][1], '\x04');

  // A second Space on the marked row removes the mark, so the menu can be left with no operation
  // after one was chosen.
  auto cleared = MenuWith({space, space});
  EXPECT_FALSE(cleared->h.ctx.OperationMarked);
  auto report = MenuWith({Key(NamedKey::CtrlEnd), space});
  EXPECT_TRUE(report->h.ctx.Operation.report);
  auto letters = MenuWith({Char('s'), Char('4')});
  EXPECT_FALSE(letters->h.ctx.OperationMarked) << "letters and digits do nothing";
}

TEST(OperationSummary, TextsOfEachOperation) {
  // `operation` is the zero-based menu index. The entries run Remove, Set, Increase, Decrease for
  // Account at 0 to 3, then the same for Netmail at 4 to 7, with the report at 8. The report also
  // carries Remove and Account, so kind and field alone cannot tell it from entry 0.
  struct Case {
    int16_t operation;
    const char* text;
    OperationKind kind;
    BalanceField field;
  } cases[] = {
      {0, "TALLYMAN will remove any amount from the Account balance.", OperationKind::Remove, BalanceField::Account},
      {1, "TALLYMAN will set a specific value in the Account balance.", OperationKind::Set, BalanceField::Account},
      {3, "TALLYMAN will decrease the value of the Account balance.", OperationKind::Decrease, BalanceField::Account},
      {4, "TALLYMAN will remove any amount from the Netmail balance.", OperationKind::Remove, BalanceField::Netmail},
      {6, "TALLYMAN will increase the value of the Netmail balance.", OperationKind::Increase, BalanceField::Netmail},
      {7, "TALLYMAN will decrease the value of the Netmail balance.", OperationKind::Decrease, BalanceField::Netmail},
      {8, "TALLYMAN will report current balances in TALLYMAN.RPT", OperationKind::Remove, BalanceField::Account},
  };
  for (const Case& c : cases) {
    Harness h;
    h.ctx.Operation = OperationMenu()[static_cast<std::size_t>(c.operation)].operation;
    ShowOperationSummary(h.ctx);
    // The end column comes from the expected text: 53 characters starting at column 10 end at
    // column 62. Anything to the right of that is not compared.
    EXPECT_EQ(h.console.screen.Text(10, 10, 9 + static_cast<int>(std::string(c.text).size())), c.text);
    EXPECT_EQ(h.ctx.Operation.kind, c.kind);
    EXPECT_EQ(h.ctx.Operation.field, c.field);
    // Remove, at 0 and 4, needs no amount and neither does the report at 8; the other listed
    // entries do.
    EXPECT_EQ(h.ctx.Operation.TakesAmount(), c.operation % 4 != 0 && c.operation != 8);
  }
}

TEST(AskAmount, TypedLinesGiveCents) {
  // Only digits count and they are read as cents: "12.5" gives 125 and "-5.00" gives 500. The
  // limit is seven digits, leading zeros included, so "0001234" is accepted and "00001234" refused
  // although both mean 1234. A line without digits is accepted as 0.
  struct Case {
    const char* typed;
    bool accepted;
    int32_t cents;
  } cases[] = {
      {"99,999.99", true, 9999999}, {"$1.50", true, 150},     {"150", true, 150},     {"12", true, 12},
      {"12.5", true, 125},          {"-5.00", true, 500},     {"0001234", true, 1234}, {"00001234", false, 0},
      {"123456.78", false, 0},      {"", true, 0},            {"0.00", true, 0},      {"abc", true, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows whether an accepted line really stored its result, even when that
    // result is 0. The value after a refusal is not checked.
    int32_t cents = -1;
    EXPECT_EQ(AmountFromTypedLine(c.typed, cents), c.accepted) << c.typed;
    if (c.accepted) {
      EXPECT_EQ(cents, c.cents) << c.typed;
    }
  }
}

TEST(AskAmount, TheLimitMessageThenAFreshPrompt) {
  Harness h;
  PaintBanner(h.ctx);
  // Eight digits are refused, so the prompt must come back and take the line that arrives at
  // second 10. Elapsed time of exactly 10 shows that no further wait follows, and the intact
  // "25.00" that the error message swallowed no key of it.
  h.console.AddText("12345678\r");
  h.console.AddText("25.00\r", 10);
  ASSERT_FALSE(h.Run([&] { EndOnStepResult(h.ctx, AskAmount(h.ctx)); }));
  EXPECT_EQ(h.ctx.Amount, 2500);
  EXPECT_NEAR(h.console.elapsed(), 10, 1e-6);
  EXPECT_EQ(h.console.screen.Text(12, 10, 60), "Enter amount in dollars & cents: [DD,DDD.CC]: 25.00");
  EXPECT_EQ(h.Trimmed(14), "") << "the error line was cleared for the new prompt";

  Harness g;
  PaintBanner(g.ctx);
  g.console.AddText("123456789\r");
  g.console.AddText("1\r", 30);
  ASSERT_FALSE(g.Run([&] { EndOnStepResult(g.ctx, AskAmount(g.ctx)); }));
  EXPECT_NEAR(g.console.elapsed(), 30, 1e-6);
}

// Each of these lines parses to zero cents, "none" because it has no digits. Zero is not refused
// as too long a number is: it ends the run with status 0 instead of asking again.
TEST(AskAmount, NoAmountEndsWithoutChanges) {
  for (const char* typed : {"\r", "0\r", "$0.00\r", "none\r"}) {
    Harness h;
    PaintBanner(h.ctx);
    h.console.AddText(typed);
    std::optional<RunEnded> end = h.Run([&] { EndOnStepResult(h.ctx, AskAmount(h.ctx)); });
    ASSERT_TRUE(end) << typed;
    EXPECT_EQ(end->exit_status, 0);
    EXPECT_EQ(h.Trimmed(13), "NO AMOUNT CHOSEN - EXITING WITH NO CHANGES");
  }
}

TEST(ConfirmProceed, KeysThatProceedCancelOrAreIgnored) {
  struct Case {
    std::vector<KeyStroke> keys;
    bool proceeds;
    char echo;
  } cases[] = {
      {{Char('y')}, true, 'Y'},
      {{Char('Y')}, true, 'Y'},
      {{Char('\r')}, true, ' '},
      {{Char('n')}, false, 'N'},
      {{Char('N')}, false, 'N'},
      {{Char(27)}, false, ' '},
      {{Char('q'), Char('5'), Key(NamedKey::Down), Char('y')}, true, 'Y'},
  };
  for (const Case& c : cases) {
    Harness h;
    PaintBanner(h.ctx);
    h.console.AddKey(Char('n'));  // typed ahead: discarded
    // The answers arrive from second 1, one second apart, after the typed-ahead 'n' has been
    // thrown away. If that 'n' were kept, every case that should proceed would be cancelled. In
    // the last case 'q', '5' and Down are passed over and 'y' at second 4 decides.
    double at = 1;
    for (const KeyStroke& k : c.keys) h.console.AddKey(k, at++);
    std::optional<RunEnded> end = h.Run([&] { EndOnStepResult(h.ctx, ConfirmProceed(h.ctx)); });
    EXPECT_EQ(!end.has_value(), c.proceeds);
    int row = end ? 16 : 17;  // Terminate moved the screen up by one row
    EXPECT_EQ(h.console.screen.Text(row, 26, 47), std::string("OK to proceed [Y/n]: ") + c.echo);
    if (end) {
      EXPECT_EQ(end->exit_status, 0);
      EXPECT_EQ(h.Trimmed(13), "CANCELLED BY USER - EXITING WITH NO CHANGES");
    }
  }
}

TEST(FormatMoney, ThirteenCharactersRightAligned) {
  // The width is fixed at 13, which "21,474,836.47" and "-1,234,567.89" fill completely. INT32_MIN
  // with its commas would need 14, so it is written without them and gets one leading space; it
  // also has no positive counterpart in 32 bits, so it cannot simply be negated.
  struct Case {
    int32_t cents;
    const char* body;
  } cases[] = {
      {0, "0.00"},           {5, "0.05"},         {1, "0.01"},           {99, "0.99"},
      {42, "0.42"},          {100, "1.00"},       {12345, "123.45"},     {123456, "1,234.56"},
      {9999999, "99,999.99"}, {2147483647, "21,474,836.47"}, {-300, "-3.00"}, {-5, "-0.05"},
      {-123456789, "-1,234,567.89"}, {INT32_MIN, "-21474836.48"},
  };
  for (const Case& c : cases) {
    std::string text = FormatMoney(c.cents);
    EXPECT_EQ(text.size(), 13u) << c.cents;
    // The subtraction is unsigned, so an expected body must not be longer than 13 characters.
    EXPECT_EQ(text, std::string(13 - std::string(c.body).size(), ' ') + c.body) << c.cents;
  }
}

// Increase stops at 9,999,999 and Decrease at 0, and neither moves a
// balance the wrong way; the former clamps (journals of format 1) did.
TEST(NewBalance, ClampsNeverMoveABalanceTheWrongWay) {
  constexpr OperationKind kIncrease = OperationKind::Increase, kDecrease = OperationKind::Decrease;
  // `now` is what NewBalance gives and `former` what FormerNewBalance gives; they differ only
  // where the old balance already lies past the bound. Increasing 10,000,000 by 600 formerly
  // pulled it down to 9,999,999, and decreasing -1 raised it to 0; now both stay. Each bound
  // belongs to one direction: a decrease from 12,345,678 is a plain subtraction. The INT32_MAX and
  // INT32_MIN rows need care because the plain sum or difference does not fit in 32 bits.
  struct Case {
    OperationKind kind;
    int32_t old_balance, amount, now, former;
  } cases[] = {
      {kIncrease, 100, 600, 700, 700},
      {kIncrease, 9'999'400, 600, 9'999'999, 9'999'999},     // reaches the bound
      {kIncrease, 9'999'999, 600, 9'999'999, 9'999'999},     // at it
      {kIncrease, 10'000'000, 600, 10'000'000, 9'999'999},   // past it: stays
      {kIncrease, INT32_MAX, 9'999'999, INT32_MAX, 9'999'999},
      {kIncrease, -700, 600, -100, -100},
      {kDecrease, 700, 600, 100, 100},
      {kDecrease, 600, 600, 0, 0},                           // reaches the bound
      {kDecrease, 0, 600, 0, 0},                             // at it
      {kDecrease, -1, 600, -1, 0},                           // past it: stays
      {kDecrease, INT32_MIN, 9'999'999, INT32_MIN, 0},
      {kDecrease, 12'345'678, 600, 12'345'078, 12'345'078},
      {OperationKind::Remove, -5, 0, 0, 0},
      {OperationKind::Set, 12'345'678, 500, 500, 500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewBalance(c.kind, c.old_balance, c.amount), c.now) << c.old_balance << " " << c.amount;
    EXPECT_EQ(FormerNewBalance(c.kind, c.old_balance, c.amount), c.former) << c.old_balance << " " << c.amount;
  }
}

}  // namespace
}  // namespace tallyman
