/*
 * Builds the storage file for a module's first version and removes it again if a step fails. The
 * input is read through once to measure and classify it, since the block's head and the version
 * header need sizes before any content is written. The version goes directly behind the storage
 * header, followed by a tail with a single index entry. Commits before and after the content
 * separate the creating state from the clean one.
 */
#include "checkin/creation.h"

#include <new>

#include "checkin/huffman_packing.h"
#include "platform/directory.h"
#include "platform/error.h"
#include "store/base/messages.h"
#include "store/storage/data_commands.h"
#include "store/storage/journal.h"
#include "store/text/collapsing.h"

namespace rq {
namespace {

using platform::file;

// The text is stored as it stands, so it must not hold what a check-out would have written.
bool store_text(const run_state& run, const std::string& module, check_in_input& input,
                file& storage, version_node& node) {
  text_census census(&storage);
  // Kept outside the sink, as the scan gets the lines in several calls and this must carry over
  // from one to the next.
  bool keywords_are_on = true;
  bool is_unacceptable = false;
  function_sink scan_new_work_file([&](std::string_view lines) {
    is_unacceptable = holds_expanded_keywords(lines, keywords_are_on);
    return !is_unacceptable && census.write(lines);
  });
  if (storage.write(text_block_head(input.text.length)) &&
      copy_lines(input.source, input.text, scan_new_work_file)) {
    node.line_count = to_u32(census.newlines());
    return true;
  }
  // The scan stops the copy by returning false, just as a failed write does; `is_unacceptable`
  // tells the two apart, so that one message is given and not the other.
  if (!is_unacceptable) return report_copy_error(run, module) == result_ok;
  complain(run, "Workfile for %s contains unacceptable keywords", module.c_str());
  return false;
}

// `result_no_memory` when that was the reason, which has been reported; else `result_not_created`.
result_code write_first_version(const run_state& run, const std::string& module,
                                check_in_input& input, file& storage, version_node& node) {
  // Tested before the first pass, which would otherwise read through a file that cannot be stored.
  if (input.source.size() > largest_text) {
    platform::set_error(platform::error_too_large);
    return result_not_created;
  }
  text_census census;
  if (const result_code copied = copy_file_bytes(run, module, input.source, input.text, census);
      copied != result_ok) {
    return copied == result_no_memory ? copied : result_not_created;
  }
  const bool is_binary = census.looks_binary(run.line_buffer);
  // An empty input is refused here even when treating it as text was agreed to.
  if ((!is_binary && !treat_as_text(run, input)) || input.text.length == 0) {
    return result_not_created;
  }
  // The text has a length of its own after the copy, so passing the test on the source is not
  // enough.
  if (input.text.length > largest_text) {
    platform::set_error(platform::error_too_large);
    return result_not_created;
  }

  node.position = storage_header::size;
  node.text_size = to_u32(is_binary ? input.source.size() : input.text.length);
  // Holds the place for now: `line_count` is known only after store_text has run, so the header is
  // written again at the end.
  if (!write_version_header(storage, node)) return result_not_created;
  const result_code stored =
      is_binary ? store_binary_block(run, module, input.source, storage,
                                     node.text_size > smallest_packed_size)
                : (store_text(run, module, input, storage, node) ? result_ok : result_not_created);
  if (stored != result_ok) return stored == result_no_memory ? stored : result_not_created;
  const bool has_tail =
      storage.write(encode(index_entry{to_u32(node.position)})) &&
      write_sequence_trailer(storage, node.version,
                             make_trailer(node, 1, is_binary ? trailer_binary : 0)) &&
      rewrite_version_header(storage, node);
  return has_tail ? result_ok : result_not_created;
}

result_code fill(const run_state& run, const std::string& module, check_in_input& input,
                 file& storage, version_node& node) {
  try {
    // Committed before any content, so that an interrupted run leaves a file marked as unfinished.
    if (!write_record(storage, 0, storage_header::of(module, state_creating)) ||
        !storage.commit()) {
      return result_not_created;
    }
    const result_code written = write_first_version(run, module, input, storage, node);
    if (written != result_ok) return written;
    // The content is committed before the state changes; the other way round, a file could be
    // marked clean without its content.
    return storage.commit() && commit_state(storage, state_clean) ? result_ok : result_not_created;
  } catch (const std::bad_alloc&) {
    return report_no_memory_to_copy(run, module);
  }
}

}  // namespace

result_code create_storage_file(const run_state& run, const storage_names& names,
                                const version_number& number, check_in_input& input,
                                stored_version& stored) {
  // The failure message adds a cause, which must not be one left over from an earlier call.
  platform::clear_error();
  if (!can_be_stored(names)) return report_not_created(run, names);
  stored.what = stored_version::kind::created;
  stored.comment = input.comment;
  stored.node = make_version(run, number.empty() ? version_number{1, 0} : number, input.comment);

  // When this fails the function returns before the removal below, so a file that already had the
  // name is left alone.
  file storage = file::open(names.path, platform::open_mode::create_new);
  if (!storage) return report_not_created(run, names);
  if (const result_code filled = fill(run, names.module, input, storage, stored.node);
      filled != result_ok) {
    platform::best_effort([&] { return platform::remove_file(names.path); });
    if (filled != result_no_memory) return report_not_created(run, names);
    // The shortage has been reported, and no system call failed.
    platform::clear_error();
    static_cast<void>(report_not_created(run, names));
    return result_no_memory;
  }
  // The version is committed by now, so neither a failed time stamp nor a failed change of access
  // turns the result into an error.
  platform::best_effort([&] { return storage.set_time(platform::current_time()); });
  platform::best_effort(
      [&] { return platform::set_read_only(names.path, !run.has(option::storage_access_write)); });
  return result_ok;
}

// Returns the same code every time, so a caller can report and return in one statement; the memory
// shortage above drops it to keep its own.
result_code report_not_created(const run_state& run, const storage_names& names) {
  complain_with_cause(run, "Unable to create storage file %s for %s", names.path.c_str(),
                      names.module.c_str());
  return result_not_created;
}

}  // namespace rq
