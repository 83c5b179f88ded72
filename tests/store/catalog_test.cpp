/*
 * Calls the store's functions for group files (.grp), release files (.rel) and the log directly,
 * with a hand-made run_state, and compares the bytes they leave in a scratch directory. The
 * fixture wraps adding, removing and reading, so that a test states little more than names and
 * expected results; a removal also leaves its batch for the test to look at. Steps within a test
 * build on the files of the steps before, so their order matters.
 */
#include <cstdlib>

#include "platform/error.h"
#include "store/catalog/group_file.h"
#include "store/catalog/log_file.h"
#include "tests/support/fixture.h"

namespace rq::test {
namespace {

// Dereferences without a check, so the text must parse. Empty text gives the empty version, with
// which an addition works on a group instead of a release.
version_number v(const char* text) { return *parse_version_number(text); }

class catalog : public testing::Test {
 protected:
  catalog() {
    ::setenv("TZ", "UTC0", 1);  // for the times in the log, as in the programs that tests run
    run.storage_directory = s.path("rq") + "/";
    run.owner_name = "ann";
    run.log_file = s.path("rq/rq.log");
    run.logging = true;
    s.write("rq/rq.log", "");
  }

  group_outcome add(std::string_view name, const char* module, const char* version = "") {
    // Cleared so that a later look at last_error sees what this call set and nothing from the case
    // before.
    platform::clear_error();
    return add_module_to_group_file(run, name, {module, v(version)});
  }

  std::vector<delete_batch_entry> batch;
  group_outcome remove(std::string_view name, std::initializer_list<std::string_view> modules) {
    batch.clear();
    for (const std::string_view module : modules) batch.push_back({module});
    return remove_modules_from_group_file(run, name, batch);
  }

  // Reads into a list that already holds left.c. On success the file's members join it in name
  // order; on an I/O error the tests expect an empty list, with left.c gone too.
  std::pair<result_code, std::vector<std::string>> read(std::string_view name) {
    std::vector<group_entry> members{{"left.c", {}}};  // from a file read before
    const result_code result = read_group_file(run, name, members);
    std::vector<std::string> texts;
    for (const group_entry& member : members) {
      texts.push_back(member.name + (member.version.empty() ? "" : " " + to_text(member.version)));
    }
    return {result, texts};
  }

  scratch s;
  run_state run;
};

TEST_F(catalog, an_addition_creates_the_file_then_appends_and_logs_only_what_it_did) {
  const auto outcome_of = [](const group_outcome& got) {
    return std::tuple(got.result, got.changed, got.whole_file);
  };
  EXPECT_EQ(outcome_of(add("proj", "a.c")), std::tuple(result_ok, true, true));
  EXPECT_EQ(outcome_of(add("proj.grp", "b.c")), std::tuple(result_ok, true, false));
  // The directory part is dropped, so this is proj.grp again, where a.c already stands: a success
  // that changes nothing and leaves no log record.
  EXPECT_EQ(outcome_of(add("src/proj", "a.c")), std::tuple(result_ok, false, false));
  EXPECT_EQ(s.read("rq/proj.grp"), "a.c\r\nb.c\r\n");

  // A version selects a .rel file. 40000 does not fit a signed 16-bit number, so it would come
  // back changed if one held it.
  EXPECT_EQ(outcome_of(add("v1", "a.c", "1.40000")), std::tuple(result_ok, true, true));
  EXPECT_EQ(s.read("rq/v1.rel"), "a.c 1.40000\r\n");
  EXPECT_THAT(read("v1.rel").second, ElementsAre("a.c 1.40000", "left.c"));

  EXPECT_THAT(s.log(), ElementsAre("<GC> proj ann", "<GA> a.c proj ann", "<GA> b.c proj ann",
                                   "<RC> v1 ann", "<RA> a.c 1.40000 v1 ann"));
}

// The extension must agree with whether a version is given, and a release may not take a group's
// name. In a member's name, a blank would start the version and # a comment when the line is read
// back.
TEST_F(catalog, an_addition_refuses_names_that_would_not_read_back) {
  s.write("rq/x.grp", "");
  s.write("rq/x y.grp", "# made by hand\r\n");
  const struct {
    const char *file, *module, *version;
    int error;
  } cases[] = {
      {"x", "a.c", "1.0", platform::error_already_exists},  // a group has the name
      {"x.rel", "a.c", "", platform::error_invalid_argument},
      {"y.grp", "a.c", "1.0", platform::error_invalid_argument},
      {"y.txt", "a.c", "", platform::error_invalid_argument},
      {"ninechars", "a.c", "", platform::error_invalid_argument},
      {"ninechars.grp", "a.c", "", platform::error_invalid_argument},
      {"x y", "a.c", "", platform::error_invalid_argument},  // a log record could not hold it
      {"a b.rel", "a.c", "1.0", platform::error_invalid_argument},
      {"y", "a b", "", platform::error_invalid_argument},
      {"y", "a#b", "", platform::error_invalid_argument},
      {"y", "../a.c", "", platform::error_invalid_argument},
      {"y", "a.c=b", "", platform::error_invalid_argument},
      {"y", "", "", platform::error_invalid_argument},
  };
  for (const auto& [file, module, version, error] : cases) {
    SCOPED_TRACE(std::string(file) + " " + module);
    EXPECT_EQ(add(file, module, version).result, result_group_file);
    EXPECT_EQ(platform::last_error(), error);
  }
  EXPECT_THAT(s.list("rq"), ElementsAre("rq.log", "x y.grp", "x.grp"));
  EXPECT_EQ(s.read("rq/x y.grp"), "# made by hand\r\n");
  EXPECT_THAT(s.log(), IsEmpty());
}

// A missing line end is supplied first, and a closing Ctrl-Z (0x1A) stays last: a.c and Ctrl-Z
// become a.c, line end, b.c, line end, Ctrl-Z.
TEST_F(catalog, an_added_member_starts_a_line_of_its_own) {
  const struct {
    std::string before, after;
  } cases[] = {
      {"a.c", "a.c\r\nb.c\r\n"},
      {"a.c\r\n\x1A", "a.c\r\nb.c\r\n\x1A"},
      {"a.c\x1A", "a.c\r\nb.c\r\n\x1A"},
      {"# only a comment", "# only a comment\r\nb.c\r\n"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    s.write("rq/g.grp", before);
    EXPECT_EQ(add("g", "b.c").result, result_ok);
    EXPECT_EQ(s.read("rq/g.grp"), after);
  }
}

TEST_F(catalog, a_removal_drops_every_line_of_the_module_and_logs_once_for_each) {
  s.write("rq/g.grp", "# ours\r\na.c\r\nb.c # again\r\n\r\na.c\r\n");
  // a.c stands on two lines and both go, with one log record. z.c is on no line; that is no error,
  // and only its removed flag tells.
  group_outcome got = remove("g", {"z.c", "a.c"});
  EXPECT_EQ(std::tuple(got.result, got.changed, got.whole_file),
            std::tuple(result_ok, true, false));
  EXPECT_FALSE(batch[0].removed);
  EXPECT_TRUE(batch[1].removed);
  EXPECT_EQ(s.read("rq/g.grp"), "# ours\r\nb.c # again\r\n\r\n");

  got = remove("g", {"z.c"});
  EXPECT_EQ(std::tuple(got.result, got.changed), std::tuple(result_ok, false));
  EXPECT_THAT(s.list("rq"), ElementsAre("g.grp", "rq.log"));

  // The empty line stays, and so does the file.
  got = remove("g.grp", {"b.c"});
  EXPECT_EQ(s.read("rq/g.grp"), "# ours\r\n\r\n");
  EXPECT_FALSE(got.whole_file);

  // Comments alone do not keep a file: with its last member gone r.rel is deleted, whereas the
  // empty line above kept g.grp. The records follow the batch, c.c, a.c, b.c, not the file.
  s.write("rq/r.rel", "# shipped\r\na.c 1.0\r\nb.c 1.1\r\nc.c 1.2\r\n");
  got = remove("r", {"c.c", "a.c", "b.c"});
  EXPECT_EQ(std::tuple(got.result, got.whole_file), std::tuple(result_ok, true));
  EXPECT_FALSE(s.exists("rq/r.rel"));

  s.write("rq/g.grp", "a.c\r\n");
  got = delete_group_file(run, "g");
  EXPECT_EQ(std::tuple(got.result, got.whole_file), std::tuple(result_ok, true));
  EXPECT_EQ(remove("g", {"a.c"}).result, result_group_file);
  EXPECT_THAT(s.list("rq"), ElementsAre("rq.log"));

  EXPECT_THAT(s.log(), ElementsAre("<GR> a.c g ann", "<GR> b.c g ann", "<RR> c.c r ann",
                                   "<RR> a.c r ann", "<RR> b.c r ann", "<RD> r ann", "<GD> g ann"));
  const std::string log = s.read("rq/rq.log");
  // Date, time and the blank after them take 21 characters, as in "1991 Apr 07 09:05:03 ". The
  // records of one removal must share the same time.
  EXPECT_EQ(log.substr(log.find("<RR> c.c") - 21, 21), log.substr(log.find("<RD>") - 21, 21));
}

// A read settles the copy just as an addition does: g.gbk alone becomes g.grp, and g.gbk beside
// g.grp is discarded with its text.
TEST_F(catalog, a_copy_left_by_a_removal_is_settled_before_anything_else) {
  // Alone, the copy holds what the removal made; beside its file, it was never finished.
  s.write("rq/g.gbk", "b.c\r\n");
  EXPECT_THAT(read("g.grp").second, ElementsAre("b.c", "left.c"));
  EXPECT_THAT(s.list("rq"), ElementsAre("g.grp", "rq.log"));

  s.write("rq/g.gbk", "half a co");
  EXPECT_EQ(add("g", "c.c").result, result_ok);
  EXPECT_EQ(s.read("rq/g.grp"), "b.c\r\nc.c\r\n");
  EXPECT_THAT(s.list("rq"), ElementsAre("g.grp", "rq.log"));
}

TEST_F(catalog, reading_accepts_only_whole_lines_of_names_and_versions) {
  const std::string long_name(116, 'a');  // and the line end makes 117
  // Text after the version is ignored, and of two lines for b.c the first counts. Ten version
  // parts are refused, though the log test below uses nine, and so is 65535 as a part.
  const struct {
    std::string text;
    result_code result;
    std::vector<std::string> members;
  } cases[] = {
      {"# c\r\nb.c 1.2 # shipped\r\na.c 1.4.0 extra\r\n\r\nb.c 9\r\n",
       result_ok,
       {"a.c 1.4.0", "b.c 1.2", "left.c"}},
      {long_name + "\r\n", result_ok, {long_name, "left.c"}},
      {long_name + "a\r\n", result_io_error, {}},
      {"a.c 1.2x\r\n", result_io_error, {}},
      {"a.c 1.65535\r\n", result_io_error, {}},
      {"a.c 1.2.3.4.5.6.7.8.9.10\r\n", result_io_error, {}},
      {"a.c word\r\n", result_io_error, {}},
      {"a.c", result_io_error, {}},
      {"src\\a.c\r\n", result_io_error, {}},
  };
  for (const auto& [text, result, members] : cases) {
    SCOPED_TRACE(text);
    s.write("rq/x.rel", text);
    EXPECT_EQ(read("x.rel"), std::pair(result, members));
  }
  // x.rel is still there from the last case, yet the name without its extension finds nothing.
  EXPECT_EQ(read("x").first, result_group_file);
  EXPECT_EQ(read("none.grp").first, result_group_file);
}

TEST_F(catalog, log_records_keep_their_columns_and_cannot_be_forged) {
  write_log_record(run, "D", {"a.c", "ann"}, first_time + 28 * one_day);
  write_log_record(run, "GA", {"a.c", "g", "ann"}, first_time);
  write_log_record(run, "N", {"a.c", v("1.2.3.4.5.6.7.8.40000"), v("2.0"), "ann"}, first_time);
  // Line feed, carriage return and Ctrl-Z each become one blank, so the comment stays on its
  // record's line; the last two give the two blanks before the forged D.
  write_log_record(run, "I", {"a.c", v("1.1"), "ann", std::uint64_t{5}, std::uint64_t{1}},
                   first_time, "two\nlines\r\x1A<D> forged");
  write_log_record(run, "C", {"a.c", v("1.0"), "ann"}, first_time, "");
  EXPECT_EQ(s.read("rq/rq.log"),
            "1991 May 05 09:05:03 <D> a.c ann\r\n"
            "1991 Apr 07 09:05:03 <GA> a.c g ann\r\n"
            "1991 Apr 07 09:05:03 <N> a.c 1.2.3.4.5.6.7.8.40000 2.0 ann\r\n"
            "1991 Apr 07 09:05:03 <I> a.c 1.1 ann 5 1 two lines  <D> forged\r\n"
            "1991 Apr 07 09:05:03 <C> a.c 1.0 ann \r\n");

  // A file that ends without its line end, or with Ctrl-Z, still gets whole records.
  s.write("rq/rq.log", "1991 Apr 07 09:05:03 <D> a.c a\x1A");
  write_log_record(run, "D", {"b.c", "ann"}, first_time);
  EXPECT_EQ(s.read("rq/rq.log"),
            "1991 Apr 07 09:05:03 <D> a.c a\r\n1991 Apr 07 09:05:03 <D> b.c ann\r\n\x1A");
}

}  // namespace
}  // namespace rq::test
