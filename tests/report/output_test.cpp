#include "report/output.h"

#include "tests/support/scratch.h"

namespace rq::test {
namespace {

std::string wrapped(std::size_t column, std::size_t indent, std::string_view text,
                    std::size_t* end_column = nullptr) {
  report_text out{indent, column, {}};
  print_wrapped_text(out, text);
  if (end_column != nullptr) *end_column = out.column;
  return out.text;
}

TEST(report_output, wraps_before_column_78) {
  const std::string nine = "aaaaaaaaa";
  const std::string eight_words = nine + ' ' + nine + ' ' + nine + ' ' + nine + ' ' + nine + ' ' +
                                  nine + ' ' + nine + ' ' + "bbbbbbbbb";
  const std::string long_word = std::string(77, 'x') + "yz" + std::string(21, 'w');
  const struct {
    std::size_t column, indent;
    std::string text, expected;
    std::size_t end_column;
  } cases[] = {
      {0, 0, "  short", "short", 5},
      {0, 0, eight_words, eight_words.substr(0, 69) + "\n  bbbbbbbbb", 11},
      {0, 4, eight_words, eight_words.substr(0, 69) + "\n      bbbbbbbbb", 15},
      // A word that ends in the last column stays on its line.
      {0, 0, std::string(78, 'a') + " bb", std::string(78, 'a') + "\n  bb", 4},
      {1, 0, std::string(77, 'a') + " bb", std::string(77, 'a') + "\n  bb", 4},
      // A word too long for any line is split, with a "+" in the last column.
      {0, 0, long_word, std::string(77, 'x') + "+\n  yz" + std::string(21, 'w'), 25},
      {70, 0, long_word,
       std::string(7, 'x') + "+\n  " + std::string(70, 'x') + "yzwww+\n  " + std::string(18, 'w'),
       20},
      // Held-back text may have filled the line up to the last column: the "+" takes it alone.
      {77, 0, long_word, "+\n  " + std::string(75, 'x') + "+\n  xxyz" + std::string(21, 'w'), 27},
      // A shorter one moves to the next line.
      {70, 0, std::string(20, 'b'), "\n  " + std::string(20, 'b'), 22},
      {70, 0, "abc " + std::string(20, 'b'), "abc\n  " + std::string(20, 'b'), 22},
      {80, 2, "x", "\n    x", 5},
      {80, 2, "  ", "", 80},
  };
  for (const auto& [column, indent, text, expected, end_column] : cases) {
    SCOPED_TRACE(text);
    std::size_t column_after = 0;
    EXPECT_EQ(wrapped(column, indent, text, &column_after), expected);
    EXPECT_EQ(column_after, end_column);
  }
}

TEST(report_output, holds_back_literal_text_for_a_field_with_text) {
  const auto code = [](unsigned char c) { return std::string(1, static_cast<char>(c)); };
  const std::string a = code(field_kind), b = code(field_module), empty = code(field_owner);
  const std::string marked_comma = code(',' + marked_character);
  const struct {
    std::string pattern;
    empty_field_rule rule;
    std::size_t indent;
    std::string expected;
  } cases[] = {
      {a + "," + empty + "," + b, empty_field_rule::keeps_held_text, 0, "A,,B\n"},
      {a + "," + empty + ";" + b, empty_field_rule::drops_held_text, 0, "A;B\n"},
      {a + ", " + empty, empty_field_rule::keeps_held_text, 0, "A\n"},
      {a + marked_comma + empty, empty_field_rule::keeps_held_text, 0, "A,\n"},
      {empty + marked_comma + b, empty_field_rule::drops_held_text, 0, ",B\n"},
      {a + "\n" + b, empty_field_rule::keeps_held_text, 3, "A\n     B\n"},
      // A newline in dropped text still breaks the line, but the text after it is not printed.
      {a + "\n" + empty + "," + b, empty_field_rule::drops_held_text, 0, "A\n  B\n"},
      {a + "\n" + empty + "," + b, empty_field_rule::keeps_held_text, 0, "A\n  ,B\n"},
      // Tabs stop at every fifth column.
      {a + "\t" + b, empty_field_rule::keeps_held_text, 0, "A    B\n"},
      {a + a + a + a + a + a + a + "\t" + b, empty_field_rule::keeps_held_text, 0, "AAAAAAA   B\n"},
      {a + a + a + a + a + "\t" + b, empty_field_rule::keeps_held_text, 5, "AAAAA     B\n"},
  };
  for (const auto& [pattern, rule, indent, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(pattern));
    report_text out{indent, 0, {}};
    walk_pattern(out, pattern, rule, [](field_code field) -> std::optional<field_text> {
      if (field == field_kind) return text_field("A");
      if (field == field_module) return text_field("B");
      return std::nullopt;
    });
    EXPECT_EQ(out.text, expected);
  }
}

}  // namespace
}  // namespace rq::test
