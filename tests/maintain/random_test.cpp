// Long seeded mixes of everyday work and maintenance on text and binary modules with nested and
// merged branches. A plain model says what each step must do; after every step each surviving
// version must read back as the model has it, and so must every group and release.

#include <set>

#include "tests/maintain/stored_file.h"
#include "tests/support/random_text.h"

namespace rq::test {
namespace {

// --- Version numbers as the model keeps them ---

std::vector<unsigned> components(const std::string& number) {
  // Parts are compared as numbers, which puts 1.10 above 1.9. For "1.12" the loop reads 1, then
  // 12, and ends with `start` at 5, past the end. An empty number or part makes stoul throw.
  std::vector<unsigned> parts;
  for (std::size_t start = 0; start <= number.size();) {
    const std::size_t dot = std::min(number.find('.', start), number.size());
    parts.push_back(static_cast<unsigned>(std::stoul(number.substr(start, dot - start))));
    start = dot + 1;
  }
  return parts;
}

std::string number_of(const std::vector<unsigned>& parts) {
  std::string number;
  for (const unsigned part : parts) number += (number.empty() ? "" : ".") + std::to_string(part);
  return number;
}

// A proper prefix is the lower.
bool is_below(const std::string& a, const std::string& b) { return components(a) < components(b); }

std::string with_last(const std::string& number, unsigned last) {
  std::vector<unsigned> parts = components(number);
  parts.back() = last;
  return number_of(parts);
}

// --- The model ---

struct version_place {
  // `sequence` stays valid, as the model never erases a sequence; `index` shifts when drop_range
  // erases versions in front of it.
  std::size_t sequence = 0, index = 0;
};

struct model_version {
  std::string number, text, comment;
  // Index in the module's `sequences` of the branch that starts here; drop_range resets it when
  // that branch is emptied.
  std::optional<std::size_t> branch;
};

struct model_sequence {
  std::vector<model_version> versions;
  std::string merged_into;  // a version of the parent; empty when not merged
  bool locked = false;
};

struct model_module {
  std::string name;
  bool binary = false;
  std::vector<model_sequence> sequences;  // the main one first; a purged branch stays, unreached

  // Every reachable sequence in the order in which the file's branch pointers lead to them.
  std::vector<std::size_t> order(std::size_t sequence = 0) const {
    // Depth first: the sequence itself, then for its versions in turn the branch and what hangs
    // below it. With branches at 1.1 and 1.2 and one nested in the first, the order is main,
    // 1.1's, the nested one, 1.2's. Nothing points at a purged branch, so it drops out.
    std::vector<std::size_t> found{sequence};
    for (const model_version& version : sequences[sequence].versions) {
      if (!version.branch) continue;
      const std::vector<std::size_t> below = order(*version.branch);
      found.insert(found.end(), below.begin(), below.end());
    }
    return found;
  }
  std::vector<version_place> places() const {
    std::vector<version_place> all;
    for (const std::size_t sequence : order()) {
      for (std::size_t i = 0; i < sequences[sequence].versions.size(); ++i) {
        all.push_back({sequence, i});
      }
    }
    return all;
  }
  model_version& at(version_place place) { return sequences[place.sequence].versions[place.index]; }
  std::optional<version_place> find(const std::string& number) const {
    for (const version_place place : places()) {
      if (sequences[place.sequence].versions[place.index].number == number) return place;
    }
    return std::nullopt;
  }
  // Finds the version that a branch starts from. There is none for the main sequence, as index 0
  // is never stored in `branch`, nor for a purged branch, so callers must check or know better.
  std::optional<version_place> branch_point(std::size_t sequence) const {
    for (const version_place place : places()) {
      if (sequences[place.sequence].versions[place.index].branch == sequence) return place;
    }
    return std::nullopt;
  }
  bool any_locked() const {
    return std::ranges::any_of(order(), [&](std::size_t s) { return sequences[s].locked; });
  }
  std::string path() const { return fixture(name).path(); }
};

// Sorts the fixture's versions into sequences by branch point. A branch point has to come before
// its branch in `versions`, as the result of find is used unchecked. The {{}} supplies the main
// sequence at index 0, to which the empty branch point maps.
model_module model_of(const fixture& built) {
  model_module module{built.name, built.binary, {{}}};
  std::map<std::string, std::size_t> sequence_of{{"", 0}};
  for (const fixture_version& version : built.versions) {
    if (!sequence_of.contains(version.branch_point)) {
      const std::size_t branch = module.sequences.size();
      module.sequences.emplace_back();
      module.at(*module.find(version.branch_point)).branch = branch;
      sequence_of[version.branch_point] = branch;
    }
    model_sequence& sequence = module.sequences[sequence_of[version.branch_point]];
    sequence.versions.push_back({version.number, version.text, version.comment});
    // Overwritten with each version, so the last one, the tip, decides both link and lock.
    sequence.merged_into = version.merged_to;
    sequence.locked = !version.locked_by.empty();
  }
  return module;
}

// A group maps to module names, a release to one version per module. change_holders erases a
// holder that has no members left.
struct model_store {
  std::vector<model_module> modules;
  std::map<std::string, std::set<std::string>> groups;
  std::map<std::string, std::map<std::string, std::string>> releases;

  // Whether a release holds a version of the module from `low` up to `high`.
  bool is_held(const std::string& module, const std::string& low, const std::string& high) const {
    // Both ends count. By number 1.2.1 also lies between 1.2 and 1.3, though on a branch; purge
    // expects 109 for a branch point in the range as well, so the result is the same.
    return std::ranges::any_of(releases, [&](const auto& release) {
      const auto line = release.second.find(module);
      return line != release.second.end() && !is_below(line->second, low) &&
             !is_below(high, line->second);
    });
  }
};

// --- Reading the store back ---

std::string structure_of(const model_module& module) {
  // The wording must match that of the overload for stored bytes, since the two strings are
  // compared whole. Sequences come in pointer order, so their order in the file is checked too.
  std::string made;
  for (const std::size_t s : module.order()) {
    const model_sequence& sequence = module.sequences[s];
    made += sequence.merged_into.empty() ? "sequence" : "merged into " + sequence.merged_into;
    made += sequence.locked ? " locked:" : ":";
    for (const model_version& version : sequence.versions) {
      made += ' ' + version.number + " '" + version.comment + "'";
    }
    made += '\n';
  }
  return made;
}

std::string structure_of(const std::string& bytes) {
  std::string made;
  for (const stored_sequence& sequence : read_sequences(bytes)) {
    const bool is_merged = (sequence.flags & 0x20000000) != 0;
    made += is_merged ? "merged into " + sequence.words : "sequence";
    made += (sequence.flags & 0x40000000) != 0 ? " locked:" : ":";
    for (const stored_header& version : sequence.versions) {
      made += ' ' + version.number + " '" + version.comment + "'";
    }
    made += '\n';
  }
  return made;
}

// `extension` must have three letters, as four characters are cut off with the dot. Group lines
// carry no version and get an empty one. Blank lines and lines with just a # note are skipped;
// without a # the line is taken whole.
std::map<std::string, std::string> read_holders(const scratch& s, const std::string& extension) {
  std::map<std::string, std::string> lines;  // "holder module" to the version
  for (const std::string& file : s.list("rq")) {
    if (!file.ends_with("." + extension)) continue;
    std::istringstream text(s.read("rq/" + file));
    for (std::string line; std::getline(text, line);) {
      std::istringstream words(line.substr(0, line.find('#')));
      std::string module, version;
      if (words >> module) {
        words >> version;
        lines[file.substr(0, file.size() - 4) + ' ' + module] = version;
      }
    }
  }
  return lines;
}

// Compares structure, texts, groups and releases with the model. One shell script does the
// checkouts with standard output thrown away. The echo after || makes the status 0 again, so a
// failed checkout shows as text on the error output, and an empty outcome means that none failed.
void expect_store_as_modelled(const scratch& s, const model_store& model) {
  std::string script = "mkdir -p out && exec >/dev/null || exit 1\n";
  for (const model_module& module : model.modules) {
    EXPECT_EQ(structure_of(s.read(module.path())), structure_of(module)) << module.name;
    for (const version_place place : module.places()) {
      const std::string& number = module.sequences[place.sequence].versions[place.index].number;
      script += "checkout -q -r -1 " + module.name + "=out/" + module.name + '_' + number + " -v" +
                number + " || echo >&2 failed " + module.name + ' ' + number + "\n";
    }
  }
  EXPECT_EQ(s.shell(script), outcome{});
  for (const model_module& module : model.modules) {
    for (const version_place place : module.places()) {
      const model_version& version = module.sequences[place.sequence].versions[place.index];
      const std::string file = "out/" + module.name + '_' + version.number;
      // EXPECT_TRUE keeps the texts, which can be 3000 random bytes, out of the failure message.
      EXPECT_TRUE(s.read(file) == version.text) << module.name << ' ' << version.number;
    }
  }
  // A file left here could pass for the result of a later step's checkout.
  s.remove("out");

  // Flattened to the keys that read_holders makes, such as "g1 n3.c". A holder file without
  // members yields no key and so agrees with a model that has dropped the holder.
  std::map<std::string, std::string> groups, releases;
  for (const auto& [group, members] : model.groups) {
    for (const std::string& member : members) groups[group + ' ' + member] = "";
  }
  for (const auto& [release, members] : model.releases) {
    for (const auto& [member, version] : members) releases[release + ' ' + member] = version;
  }
  EXPECT_EQ(read_holders(s, "grp"), groups);
  EXPECT_EQ(read_holders(s, "rel"), releases);
  for (const std::string& file : s.list("rq")) EXPECT_THAT(file, Not(EndsWith("bak")));
}

// --- The steps ---

class random_work {
 public:
  // Keeps a reference, so the scratch store must outlive this object. `model` has to be filled
  // before the first step, which picks from its modules.
  random_work(std::uint32_t seed, const scratch& s) : roll_(seed), s_(s) {}

  model_store model;

  void step() {
    model_module& module = roll_.pick(model.modules);
    // Of 12 rolls purge has 3, check-in 2 and the others 1 each. A step may find nothing to do;
    // the store must then still match the model.
    switch (roll_.below(12)) {
      case 0:
      case 1: return check_in(module);
      case 2: return lock_or_unlock(module);
      case 3: return merge(module);
      case 4:
      case 5:
      case 6: return purge(module);
      case 7: return compress(module);
      case 8: return edit(module);
      case 9: return renumber(module);
      case 10: return rename(module);
      default: return change_holders(module);
    }
  }

 private:
  outcome maintain(const std::string& word, const std::string& rest) {
    // Kept for the failure message. With -q the error output must be empty even for a refusal, as
    // expect demands.
    last_command_ = "maintain " + word + " -q " + rest;
    return s_.run(last_command_);
  }
  void expect(const outcome& result, int status, const std::string& out) {
    EXPECT_EQ(result, (outcome{status, out, ""})) << last_command_;
  }
  std::string new_text(const model_module& module, const std::string& old) {
    if (module.binary) return roll_.bytes(roll_.one_in(5) ? 3000 : roll_.below(40), 4);
    return roll_.edited(old, false);
  }

  // Adds to the main sequence by way of a locking checkout, so it does nothing when that is locked
  // already. An unchanged text makes no version, but the lock must be gone all the same, as
  // `locked` stays false in the model. Otherwise the last part goes up by one: 1.9 is followed by
  // 1.10.
  void check_in(model_module& module) {
    model_sequence& main = module.sequences[0];
    if (main.locked) return;
    ASSERT_EQ(s_.run("checkout -q -m " + module.name).status, 0);
    // A text that goes back to an earlier one gives a purge an equal neighbour to join with.
    const std::size_t count = main.versions.size();
    const std::string text = count >= 2 && roll_.one_in(3)
                                 ? main.versions[count - 2].text
                                 : new_text(module, main.versions.back().text);
    const std::string comment = roll_.one_in(3) ? "" : "change " + std::to_string(roll_.below(99));
    s_.write(module.name, text);
    const outcome result =
        s_.run("checkin -q -1 " + module.name + (comment.empty() ? "" : " '-c" + comment + "'"));
    ASSERT_EQ(result.status, 0) << result;
    s_.remove(module.name);
    if (text == main.versions.back().text) return;
    const std::string number =
        with_last(main.versions.back().number, components(main.versions.back().number).back() + 1);
    main.versions.push_back({number, text, comment});
  }

  static std::vector<std::size_t> open_tips(const model_module& module, bool locked) {
    std::vector<std::size_t> found;
    for (const std::size_t s : module.order()) {
      const model_sequence& sequence = module.sequences[s];
      if (sequence.merged_into.empty() && sequence.locked == locked) found.push_back(s);
    }
    return found;
  }

  void lock_or_unlock(model_module& module) {
    // Unlocking is twice as likely as locking. A lock on the main sequence stops check_in, and one
    // on any sequence makes compress and rename fail.
    const bool unlocks = !roll_.one_in(3);
    std::vector<std::size_t> tips = open_tips(module, unlocks);
    if (tips.empty()) return;
    model_sequence& sequence = module.sequences[roll_.pick(tips)];
    const std::string tip = " -v" + sequence.versions.back().number;
    if (unlocks) {
      expect(maintain("u", module.name + tip), 0,
             "maintain: Module " + module.name + " unlocked\n");
    } else {
      ASSERT_EQ(s_.run("checkout -q -m " + module.name + tip).status, 0);
      s_.remove(module.name);
    }
    sequence.locked = !unlocks;
  }

  // The merged text is the merge program's business; the model takes it as it comes out.
  void merge(model_module& module) {
    if (module.sequences.size() < 2) return;
    // Index 0 is the main sequence, so with 3 sequences this gives 1 or 2. A purged branch may be
    // picked too and then has no branch point.
    const std::size_t branch = roll_.below(module.sequences.size() - 1) + 1;
    const std::optional<version_place> point = module.branch_point(branch);
    if (!point || !module.sequences[branch].merged_into.empty() ||
        module.sequences[point->sequence].locked) {
      return;
    }
    const std::string tip = module.sequences[branch].versions.back().number;
    const outcome result = s_.run("merge -q -j " + module.name + " -v" + tip + " -cjoined");
    // The check after the step then requires that the failed merge left the store as it was.
    if (result.status != 0) return;
    const std::size_t at = result.out.find("version ");
    ASSERT_NE(at, std::string::npos) << result;
    // The number stands between "version ", 8 characters long, and the next comma.
    const std::string number = result.out.substr(at + 8, result.out.find(',', at) - at - 8);
    model_sequence& parent = module.sequences[point->sequence];
    parent.versions.push_back({number, s_.text_of(module.name, number), "joined"});
    module.sequences[branch].merged_into = number;
  }

  // `first` and `last` are inclusive indices into the sequence. `is_range` tells whether the
  // report names two versions, even if they are the same one.
  struct purge_choice {
    std::string argument;
    std::size_t sequence = 0, first = 0, last = 0;
    bool is_range = false;
  };

  static std::vector<version_place> equal_neighbours(const model_module& module) {
    std::vector<version_place> found;
    for (const version_place place : module.places()) {
      const std::vector<model_version>& versions = module.sequences[place.sequence].versions;
      // Binary versions are not joined, and the first and last of a sequence lack a neighbour on
      // one side.
      if (!module.binary && place.index > 0 && place.index + 1 < versions.size() &&
          versions[place.index - 1].text == versions[place.index + 1].text) {
        found.push_back(place);
      }
    }
    return found;
  }

  purge_choice choose_purge(const model_module& module) {
    const std::vector<std::size_t> reached = module.order();
    purge_choice choice;
    // Where a check-in went back to an older text, a version may lie between two equal ones.
    if (const std::vector<version_place> joinable = equal_neighbours(module);
        !joinable.empty() && roll_.one_in(2)) {
      const version_place place = roll_.pick(joinable);
      return {"-v" + module.sequences[place.sequence].versions[place.index].number, place.sequence,
              place.index, place.index};
    }
    choice.sequence = roll_.pick(reached);
    const std::vector<model_version>& versions = module.sequences[choice.sequence].versions;
    choice.first = roll_.below(versions.size());
    // Covers at most 3 versions and never runs past the tip: with 5 versions and `first` 3,
    // below(2) adds 0 or 1.
    choice.last =
        choice.first + roll_.below(std::min<std::size_t>(3, versions.size() - choice.first));
    const std::string& first = versions[choice.first].number;
    const std::string& last = versions[choice.last].number;
    // With an open end, the request names a last version even when it is the first.
    choice.is_range = true;
    if (choice.first == 0 && roll_.one_in(3)) {
      choice.argument = "-v-" + last;
    } else if (choice.sequence == 0 && choice.last + 1 == versions.size() && roll_.one_in(2)) {
      // Asked for on the main sequence alone; the purge tests show an open end on a branch,
      // 1.2.1-, being refused.
      choice.argument = "-v" + first + "-";
    } else {
      choice.is_range = choice.last > choice.first;
      choice.argument = "-v" + first + (choice.is_range ? "-" + last : "");
    }
    return choice;
  }

  // Predicts from the model whether the purge is refused and, if not, which range is reported. The
  // model changes in drop_range, after the predicted result has been compared.
  void purge(model_module& module) {
    const purge_choice choice = choose_purge(module);
    model_sequence& sequence = module.sequences[choice.sequence];
    const std::vector<model_version>& versions = sequence.versions;
    const std::string first = versions[choice.first].number;
    std::string last = versions[choice.last].number;
    const outcome result = maintain("p", module.name + ' ' + choice.argument);

    const bool to_tip = choice.last + 1 == versions.size();
    // The refusals with 109 could be tested in any order among themselves, but they have to come
    // before the lock's 104, which applies when none of them does.
    if (model.is_held(module.name, first, last)) return expect(result, 109, "");
    if (choice.sequence == 0 && choice.first == 0 && to_tip) return expect(result, 109, "");
    for (std::size_t i = choice.first; i <= choice.last; ++i) {
      if (versions[i].branch) return expect(result, 109, "");
    }
    // The lock counts for the whole sequence, so a range that leaves the tip alone is refused as
    // well.
    if (sequence.locked) return expect(result, 104, "");
    std::size_t end = choice.last;
    // Equal texts on both sides would become neighbours, so the one behind the range goes too.
    // With texts A B C A D, purging the second and third also takes the fourth, and the first is
    // joined to D.
    if (!module.binary && choice.first > 0 && !to_tip &&
        versions[choice.first - 1].text == versions[end + 1].text) {
      ++end;
      if (versions[end].branch ||
          model.is_held(module.name, versions[end].number, versions[end].number)) {
        return expect(result, 109, "");
      }
      last = versions[end].number;
    }
    const bool shows_range = choice.is_range || end > choice.last;
    expect(result, 0,
           "maintain: Version " + first + (shows_range ? "-" + last : "") + " of " + module.name +
               " purged\n");
    drop_range(module, choice.sequence, choice.first, end);
  }

  // Applies a granted purge to the model. Links into the range from branches of this sequence pass
  // to the version behind it, or are cleared when the tip goes; this sequence's own link goes with
  // its tip. The numbers are copied first, because the erase shifts the versions.
  static void drop_range(model_module& module, std::size_t sequence, std::size_t first,
                         std::size_t last) {
    std::vector<model_version>& versions = module.sequences[sequence].versions;
    const bool to_tip = last + 1 == versions.size();
    const std::string after = to_tip ? "" : versions[last + 1].number;
    std::set<std::string> gone;
    for (std::size_t i = first; i <= last; ++i) gone.insert(versions[i].number);
    for (std::size_t other = 1; other < module.sequences.size(); ++other) {
      const std::optional<version_place> point = module.branch_point(other);
      std::string& target = module.sequences[other].merged_into;
      if (point && point->sequence == sequence && gone.contains(target)) target = after;
    }
    if (to_tip) module.sequences[sequence].merged_into.clear();
    versions.erase(versions.begin() + static_cast<std::ptrdiff_t>(first),
                   versions.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    // An emptied branch is cut off from its branch point but keeps its slot, so the other sequence
    // indices stay right. The main sequence has no branch point, but purge expects a refusal
    // before it could be emptied.
    if (versions.empty()) module.at(*module.branch_point(sequence)).branch.reset();
  }

  void compress(model_module& module) {
    const outcome result = maintain("c", module.name);
    if (module.any_locked()) return expect(result, 117, "");
    expect(result, 0, "maintain: Module " + module.name + " compressed\n");
  }

  void edit(model_module& module) {
    const std::vector<version_place> places = module.places();
    const version_place place = roll_.pick(places);
    // 60 times "long " makes 300 characters, of which the model keeps 255. The empty choice sends
    // no -c and clears the comment.
    const std::string comments[] = {"", "edited", "two words", repeated("long ", 60)};
    const std::string& comment = roll_.pick(comments);
    const outcome result = maintain("e", module.name + " -v" + module.at(place).number +
                                             (comment.empty() ? "" : " '-c" + comment + "'"));
    expect(result, 0, "maintain: Module " + module.name + " comment changed\n");
    module.at(place).comment = comment.substr(0, 255);
  }

  // Which numbers the renumber allows is its own business; the model takes what it did.
  void renumber(model_module& module) {
    const std::vector<version_place> places = module.places();
    model_version& version = module.at(roll_.pick(places));
    const unsigned last = components(version.number).back();
    // 0 asks for one lower, 1 and 2 for that much higher: 1.3 becomes 1.2, 1.4 or 1.5. A last part
    // of 0 can't be lowered, so 1.0 is then asked to become itself.
    const unsigned shift = static_cast<unsigned>(roll_.below(3));
    const std::string number =
        with_last(version.number, shift == 0 && last > 0 ? last - 1 : last + shift);
    const outcome result = maintain("n", module.name + " -v" + version.number + '=' + number);
    if (result.status != 0) return;
    EXPECT_EQ(result.out, "maintain: Version " + version.number + " of " + module.name +
                              " renumbered to " + number + "\n");
    // Checked before the model changes, so it shows that the number was free.
    EXPECT_FALSE(module.find(number)) << last_command_;
    for (auto& [release, members] : model.releases) {
      auto line = members.find(module.name);
      if (line != members.end() && line->second == version.number) line->second = number;
    }
    version.number = number;
  }

  void rename(model_module& module) {
    // The counter goes up even when the rename is refused, so no name is tried twice.
    std::string name = "n" + std::to_string(++renames_) + (module.binary ? ".bin" : ".c");
    const outcome result = maintain("r", module.name + ' ' + name);
    if (module.any_locked()) return expect(result, 117, "");
    expect(result, 0, "maintain: Module " + module.name + " renamed to " + name + "\n");
    for (auto& [group, members] : model.groups) {
      if (members.erase(module.name) > 0) members.insert(name);
    }
    for (auto& [release, members] : model.releases) {
      if (const auto line = members.find(module.name); line != members.end()) {
        // Inserting into a map leaves `line` valid, so the version can be copied before the old
        // entry goes.
        members[name] = line->second;
        members.erase(line);
      }
    }
    // Comes last, as the loops above look up the old name.
    module.name = name;
  }

  void change_holders(model_module& module) {
    const bool is_release = roll_.one_in(2);
    const std::string holder = (is_release ? "r" : "g") + std::to_string(roll_.below(3));
    const std::string option = (is_release ? " -fr" : " -fg") + holder + ' ';
    const bool deletes = roll_.one_in(3);
    if (is_release) {
      // operator[] creates a missing holder; the erase further down removes it again if it stays
      // empty.
      std::map<std::string, std::string>& members = model.releases[holder];
      const bool is_member = members.contains(module.name);
      if (deletes && is_member) {
        maintain("rd", option + module.name);
        members.erase(module.name);
      } else if (!deletes) {
        const std::vector<version_place> places = module.places();
        const std::string number = module.at(roll_.pick(places)).number;
        EXPECT_EQ(maintain("ra", option + module.name + " -v" + number).status, 0);
        // emplace keeps an entry that is already there: adding a module again succeeds but leaves
        // the release at its old version.
        members.emplace(module.name, number);
      }
      if (members.empty()) model.releases.erase(holder);
    } else {
      std::set<std::string>& members = model.groups[holder];
      if (deletes && members.contains(module.name)) {
        maintain("gd", option + module.name);
        members.erase(module.name);
      } else if (!deletes) {
        EXPECT_EQ(maintain("ga", option + module.name).status, 0);
        members.insert(module.name);
      }
      if (members.empty()) model.groups.erase(holder);
    }
  }

  dice roll_;
  const scratch& s_;
  std::string last_command_;
  int renames_ = 0;
};

fixture binary_fixture() {
  fixture built("b.bin");
  built.binary = true;
  for (const std::string number : {"1.0", "1.1", "1.1.1", "1.1.1.1", "1.1.2", "1.2"}) {
    built.add(number, "\0binary "s + number + std::string(number.size(), '\xFF'));
  }
  built["1.1.1.1"].merged_to = "1.1.2";
  return built;
}

// Runs 4 seeds of up to 80 steps on a text and a binary module. The steps end at the first
// failure, since store and model may disagree from there on; the remaining seeds then take no
// steps either. The trace names seed and step, which is enough to repeat the run.
TEST(maintain, random_mixes_keep_every_version_group_and_release) {
  for (std::uint32_t seed = 0; seed < 4; ++seed) {
    const scratch s;
    random_work work(seed, s);
    fixture text = branched_fixture();
    text["1.1.1.2"].merged_to = "1.1.2";
    text["1.2"].comment = "from the start";
    for (fixture& built : std::vector{text, binary_fixture()}) {
      built.install(s);
      s.set_mode(built.path(), 0644);
      work.model.modules.push_back(model_of(built));
    }
    for (int step = 0; step < 80 && !testing::Test::HasFailure(); ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step));
      work.step();
      expect_store_as_modelled(s, work.model);
    }
  }
}

}  // namespace
}  // namespace rq::test
