// merge: joins the tip of a branch with the tip of the sequence that it started from. The union of
// the two goes to standard output, or with -j becomes that sequence's next version; a redirect file
// is checked in in the union's place.

#include <new>

#include "checkin/engine.h"
#include "checkin/union_text.h"
#include "store/base/characters.h"
#include "store/difference/delta_writer.h"
#include "store/files/file_services.h"
#include "store/options.h"
#include "store/storage.h"

namespace rq {
namespace {

using platform::file;

// Merges one module. `read_module` fills the tree, the new version number and, where needed, the
// two texts; after that the union is either checked in or printed. An object serves a single
// request, since its members hold what was found for that one.
class branch_merge {
 public:
  branch_merge(run_state& run, const module_request& request, comparison_memory& memory)
      : run_(run), request_(request), name_(get_base_name(request.name)), memory_(memory) {}

  result_code perform(spooled_input spooled) {
    if (request_.has(request_time_range)) return report_unacceptable_version(run_, name_);
    {
      // One turn from loading the tree to storing the result, because the tree holds positions.
      const platform::turn turn(run_.storage_directory, stores() ? platform::turn_kind::exclusive
                                                                 : platform::turn_kind::shared);
      // Its failures are already reported in full, so they do not go through `end`, which would
      // announce the abort twice.
      if (const result_code result = read_module(); result != result_ok) return result;
      if (stores()) return end(check_in(std::move(spooled)));
    }
    // Both texts are in files of their own by now, so the turn has been given back and slow output
    // keeps nobody waiting.
    return end(print_union());
  }

 private:
  bool stores() const { return run_.has(option::rejoin_branch) || request_.redirect_name; }

  result_code abort() const {
    complain_with_cause(run_, "Merging of %s aborted", name_.c_str());
    return result_merge_aborted;
  }

  // A shortage of memory has been reported where it happened, and keeps its result.
  result_code end(result_code result) const {
    // Other failures become `result_merge_aborted`, whatever they were; a caller can tell only a
    // memory shortage apart.
    if (result == result_ok) return result;
    if (result != result_no_memory) return abort();
    platform::clear_error();
    complain(run_, "Merging of %s aborted", name_.c_str());
    return result_no_memory;
  }

  // `reason` completes the sentence, as in "is not a branch".
  result_code refuse_version(const char* reason) const {
    complain(run_, "Version number of %s is not %s", name_.c_str(), reason);
    return result_bad_version;
  }

  // Complains as well as tests, so call it only where a checked-out tip really stops the merge.
  bool is_free(const located_version& tip) const {
    if (tip.node.lock_time != 0) report_checked_out(run_, name_, tip.sequence);
    return tip.node.lock_time == 0;
  }

  // The number names the branch point, but the tree has the last word: numbers can be changed.
  std::optional<std::size_t> find_parent(std::optional<version_place> requested) const {
    const std::optional<version_place> start = find_version_node(*tree_, request_.version.prefix());
    // A branch version has more parts than the first version of the first sequence; a shorter or
    // equal number cannot name a branch.
    if (!start || request_.version.size() <= tree_->at({0, 0}).version.size()) return std::nullopt;
    // If the requested version exists, its sequence's recorded branch point decides. The prefix
    // serves only for a version that is not in the tree. A sequence without a branch point has no
    // parent and gives nothing.
    const auto actual = requested ? tree_->sequences[requested->sequence].branch_point : start;
    return actual ? std::optional(actual->sequence) : std::nullopt;
  }

  // Makes the checks and, unless a redirect file takes their place, fetches the two texts.
  result_code read_module() {
    open_module module(run_, request_.name, storage_access::read);
    if (module) tree_ = load_storage_info(module.file());
    // A partial tree is refused too, because the positions and tips below are taken from it.
    if (!tree_ || tree_->partial) return abort();

    const std::optional<version_place> requested = find_version_node(*tree_, request_.version);
    const std::optional<std::size_t> parent = find_parent(requested);
    if (!parent) return refuse_version("a branch");
    const located_version parent_tip = tree_->locate(tree_->tip_of(*parent));
    // There may be no successor, which matters only if a version is to be stored; printing goes on
    // without one.
    new_version_ = parent_tip.node.version.successor();
    if (stores() && !new_version_) return report_unacceptable_version(run_, name_);
    // A checked-out parent stops only a merge that stores. The branch tip below must be free even
    // for printing.
    if (stores() && !is_free(parent_tip)) return result_lock_refused;

    // The parent was found through the prefix, but the branch version itself is missing, so there
    // is nothing to merge.
    if (!requested) {
      if (!request_.redirect_name) report_comparison_error(run_);
      return abort();
    }
    const located_version branch_tip = tree_->locate(*requested);
    if (!branch_tip.is_tip()) return refuse_version("the end of a sequence");
    if (!is_free(branch_tip)) return result_lock_refused;
    branch_ = requested->sequence;
    // A redirect file supplies the result itself, so no texts are fetched. The refusals of binary
    // and already merged branches are then skipped as well.
    return request_.redirect_name ? result_ok
                                  : end(extract_merge_texts(module, branch_tip, parent_tip));
  }

  result_code extract_merge_texts(open_module& module, const located_version& branch_tip,
                                  const located_version& parent_tip) {
    if (branch_tip.sequence.has(trailer_binary)) {
      complain(run_, "Unable to automatically merge binary module %s", name_.c_str());
      return result_merge_aborted;
    }
    if (branch_tip.sequence.has(trailer_merged)) {
      complain(run_, "Branch of %s already merged", name_.c_str());
      return result_merge_aborted;
    }
    // Expansion is off for both, so that the union is made from text as it is stored and can be
    // stored again.
    for (auto [tip, text] : {std::pair{&branch_tip, &branch_text_}, {&parent_tip, &parent_text_}}) {
      extracted_text extracted =
          extract_for_comparison({run_, name_}, expansion_mode::off, module.file(), *tip);
      if (extracted.result != result_ok) return extracted.result;
      *text = std::move(extracted.text);
    }
    return result_ok;
  }

  result_code print_union() {
    platform::standard_stream& output = platform::standard_output();
    // Puts "\n" in place of each line's own end, and also behind a last line that has none. A
    // piece must therefore not stop in the middle of a line, or the line would be broken there.
    function_sink printer([&](std::string_view lines) {
      while (!lines.empty()) {
        if (!output.write(without_line_end(take_line(lines))) || !output.write("\n")) return false;
      }
      return true;
    });
    const result_code result =
        write_union(run_, name_, parent_text_, branch_text_, printer, memory_);
    // A full disk or closed pipe may show up only at the flush, so success is not certain before
    // it.
    if (result != result_ok || output.flush()) return result;
    return report_hunk_error(run_, name_);
  }

  // The union is stored text, so a first line that looks like a "$change:" header is not one.
  std::optional<check_in_input> make_union(result_code& result) {
    file text = file::temporary(run_.storage_directory);
    result = text ? write_union(run_, name_, parent_text_, branch_text_, text, memory_)
                  : result_io_error;
    if (result != result_ok) return std::nullopt;
    // Taken before the file is moved into the result: the braces are evaluated from left to right,
    // and afterwards `text` no longer holds the file.
    const byte_range all = rest_of(text);
    return check_in_input{std::move(text), all, run_.check_in_comment};
  }

  result_code check_in(spooled_input spooled) {
    // This value stands if the redirect file cannot be opened; `make_union` sets its own.
    result_code result = result_merge_aborted;
    std::optional<check_in_input> input =
        request_.redirect_name
            ? open_input(run_, request_, make_storage_path(run_, request_.name).path,
                         std::move(spooled))
            : make_union(result);
    if (!input) return result;
    module_request next = request_;
    // Present whenever this is reached, because `read_module` refuses a storing merge without a
    // successor.
    next.version = *new_version_;
    // The tree and the branch's index are still valid, as the caller holds the exclusive turn in
    // which they were read.
    return check_in_merge(run_, next, *input, {*tree_, branch_});
  }

  run_state& run_;
  const module_request& request_;
  std::string name_;
  comparison_memory& memory_;
  // Its positions hold only during the turn in which it was loaded.
  std::optional<storage_info> tree_;
  std::size_t branch_ = 0;
  std::optional<version_number> new_version_;
  // Both texts stay unopened when a redirect file takes the union's place.
  file branch_text_;
  file parent_text_;
};

// The comparison memory is allocated once and lent to one module after the other.
result_code merge_modules(run_state& run) {
  const std::unique_ptr<comparison_memory> memory = allocate_comparison_memory(run);
  if (!memory) return result_no_memory;
  return for_each_input(run, [&](const module_request& request, spooled_input spooled) {
    // Caught for each module, so the shortage becomes that module's result instead of leaving the
    // loop as an exception.
    try {
      return branch_merge(run, request, *memory).perform(std::move(spooled));
    } catch (const std::bad_alloc&) {
      complain(run, "Not enough memory for merge");
      return result_no_memory;
    }
  });
}

int run_merge_program(const command_line& command) {
  return run_module_program(command, {mode_merge, standard_profile}, merge_modules);
}

}  // namespace
}  // namespace rq

int main(int count, char** arguments) { return rq::run_merge_program({count, arguments}); }
