#include "programs/check_out.h"

#include <new>

#include "platform/directory.h"
#include "platform/turn.h"
#include "platform/whole_file.h"
#include "programs/time_resolver.h"
#include "store/files/file_services.h"
#include "store/storage.h"

namespace rq {
namespace {

using platform::file;

constexpr platform::lookup user_file = platform::lookup::unambiguous;

// A check-out whose text goes to a pipe, a device or standard output reaches its reader after the
// turn, so that a slow reader or none at all holds up only this check-out. It happens when the text
// arrives: what it records and says is what the first turn read, whatever the store holds by then,
// and a lock, which waits for the text as it does for a file, is taken only on that very version.
struct late_delivery {
  platform::whole_file stream;  // not open for standard output, which the turn holds
  std::string module;
  version_node node;
  bool wants_lock = false;
  // For the lock. The storage file stays open, so that no file made since can pass for it.
  file storage;
  std::optional<std::uint64_t> digest;  // of the text as it is stored, for a tip
};

// Tells texts apart: FNV-1a over the bytes.
class text_digest final : public platform::byte_sink {
 public:
  [[nodiscard]] bool write(std::string_view bytes) override {
    for (const char byte : bytes) {
      value_ = (value_ ^ static_cast<unsigned char>(byte)) * 0x100000001B3U;
    }
    return true;
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325U;
};

// The output's open failed: with the system's reason, then which file it was.
result_code report_unopened_output(const run_state& run, const module_request& request) {
  complain_with_cause(run, "Unable to open %s file %s", request.redirect_name ? "redirect" : "work",
                      (request.redirect_name ? *request.redirect_name : request.name).c_str());
  return result_work_file;
}

// Says what a check-out did, once it has done it.
void record_check_out(const run_state& run, const std::string& module, const version_node& node,
                      std::uint32_t time, bool locked) {
  const std::string number = to_text(node.version);
  write_log_record(run, locked ? "OL" : "OU",
                   {module, number, log_owner(run), node.text_size, node.line_count}, time);
  announce(run, "Module %s, version %s extracted%s", module.c_str(), number.c_str(),
           locked ? " and locked" : "");
}

// The check-out of one version.
class check_out {
 public:
  check_out(run_state& run, const module_request& request, open_module& module,
            const located_version& version)
      : run_(run), request_(request), module_(module), version_(version) {}

  // Whatever must wait for the end of the turn is left in `delivery`.
  result_code perform(std::optional<late_delivery>& delivery) {
    // A file that standard output already writes, such as /dev/stdout of a run whose output goes
    // to a file, is written as standard output is: replaced, it would lose what follows the text.
    const bool to_standard_output =
        request_.redirect_name && (request_.redirect_name->starts_with('-') ||
                                   platform::is_standard_output_file(*request_.redirect_name));
    if (!to_standard_output && run_.has(option::newer_only) && !is_newer_than_output()) {
      announce(run_, "Module %s, isn't newer than work file", name());
      return result_ok;
    }
    platform::whole_file stream;
    const result_code result =
        to_standard_output ? extract_for_standard_output() : write_to_file(stream);
    if (result != result_ok) return result;

    if (to_standard_output || stream) {
      delivery = remember_delivery(std::move(stream));
      return result_ok;
    }
    const bool is_work_file = !request_.redirect_name;
    finish(is_work_file ? written_time_ : platform::current_time(), will_lock_);
    return result_ok;
  }

  // The lock of a version whose text was delivered late: it must still be the text that went.
  bool lock_delivered(std::uint32_t time, std::optional<std::uint64_t> digest) {
    if (!may_lock()) return false;
    if (!digest || digest != digest_of_text()) {
      complain(run_, "Unable to lock %s", name());
      return false;
    }
    return lock(time);
  }

 private:
  // Locks if it should, records the check-out and says so.
  void finish(std::uint32_t time, bool wants_lock) {
    const bool is_work_file = !request_.redirect_name;
    const bool locked = wants_lock && lock(time);
    if (is_work_file && wants_lock && !locked) put_work_file_away(request_.name, false);
    record_check_out(run_, module_.name(), version_.node, time, locked);
  }

  late_delivery remember_delivery(platform::whole_file stream) {
    late_delivery late{std::move(stream),
                       module_.name(),
                       version_.node,
                       run_.has(option::work_file_access_write),
                       file(),
                       std::nullopt};
    if (late.wants_lock) {
      late.storage = file::open(module_.names().path, platform::open_mode::read);
      if (!late.storage) platform::clear_error();  // the lock is refused later
      if (version_.is_tip()) late.digest = digest_of_text();
    }
    return late;
  }

  // Of the text as it is stored, keywords and all; nothing if it cannot be read.
  std::optional<std::uint64_t> digest_of_text() {
    const quiet_scope quiet(run_);
    text_digest digest;
    if (extract_version_text(context(), expansion_mode::off, module_.file(), version_, digest) !=
        result_ok) {
      return std::nullopt;
    }
    return digest.value();
  }

  const char* name() const { return module_.name().c_str(); }
  const std::string& output_path() const {
    return request_.redirect_name ? *request_.redirect_name : request_.name;
  }
  keyword_context context() const { return {run_, module_.name(), &request_}; }

  bool is_newer_than_output() const {
    const auto status = platform::status_of(output_path(), user_file);
    platform::clear_error();
    return !status || platform::to_file_time(version_.node.check_in_time) > status->time;
  }

  // The text is made whole in a temporary, and joins standard output only then: a failure
  // leaves nothing of it. Standard output takes no old version that must be rebuilt through a
  // temporary file.
  result_code extract_for_standard_output() {
    std::string place;
    file text = file::temporary(".", &place);
    if (!text) return report_no_temporary(place);
    function_sink sink([&](std::string_view bytes) { return text.write(bytes); });
    const result_code result =
        extract_version_text(context(), selected_expansion(run_), module_.file(), version_, sink,
                             text_destination::standard_output);
    if (result != result_ok) return result;
    if (!text.flush() || !platform::standard_output().write_whole(text)) {
      return report_copy_error(run_, module_.name());
    }
    return result_ok;
  }

  result_code report_unopened_output() const { return rq::report_unopened_output(run_, request_); }

  result_code report_no_temporary(const std::string& place) const {
    complain_with_cause(run_, "Unable to create a temporary file in %s", place.c_str());
    return result_work_file;
  }

  // What the output is now, if it is anything. A name that fits two files, or cannot be looked
  // up for another reason, is reported and gives false.
  bool look_at_output(std::optional<platform::file_status>& existing) const {
    existing = platform::status_of(output_path(), user_file);
    if (!existing && platform::last_error() != platform::error_not_found) {
      static_cast<void>(report_unopened_output());
      return false;
    }
    platform::clear_error();
    return true;
  }

  // The text is made whole before the output is touched, and the output then holds either what
  // it held or all of the text. A pipe or a device is left to `stream`.
  result_code write_to_file(platform::whole_file& stream) {
    // Writing over a file of the store would lose every version it keeps.
    if (leads_into_store(run_, output_path())) {
      platform::clear_error();
      return report_unopened_output();
    }
    std::optional<platform::file_status> existing;
    if (!look_at_output(existing)) return result_work_file;
    if (existing && existing->is_directory) {
      platform::set_error(EISDIR);
      return report_unopened_output();
    }
    // A writable work file may hold changes; a read-only one is only an earlier copy.
    if (!request_.redirect_name && existing && !existing->read_only &&
        !run_.has(option::overwrite_work_file)) {
      complain(run_, "Writeable work file %s already exists", request_.name.c_str());
      return result_work_file;
    }
    if (request_.redirect_name && existing && existing->is_regular && existing->read_only) {
      platform::set_error(EACCES);
      return report_unopened_output();
    }

    platform::whole_file output = platform::whole_file::prepare(output_path(), user_file);
    if (!output) {
      return output.lacks_temporary() ? report_no_temporary(output.temporary_place())
                                      : report_unopened_output();
    }
    const result_code result = extract_to_file(context(), selected_expansion(run_), module_.file(),
                                               version_, output.text());
    if (result != result_ok) return result;
    if (output.method() == platform::write_method::stream) {
      stream = std::move(output);
      return result_ok;
    }
    // Known before the output is put in place, since it sets the work file's mode.
    will_lock_ = run_.has(option::work_file_access_write) && may_lock();
    // A work file is read-only unless it is locked, and has the time of its version; a redirect
    // file keeps its mode and has the time of its writing.
    platform::whole_file::finish wanted;
    if (!request_.redirect_name) {
      wanted.read_only = !will_lock_;
      if (!run_.has(option::work_file_date_current)) wanted.time = version_.node.check_in_time;
    }
    switch (output.install(wanted)) {
      case platform::install_result::installed: break;
      case platform::install_result::unopened: return report_unopened_output();
      case platform::install_result::no_temporary:
        return report_no_temporary(output.temporary_place());
      default: return report_copy_error(run_, module_.name());
    }
    if (output.time_refused()) {
      complain_with_cause(run_, "Unable to set time of work file %s", request_.name.c_str());
    }
    written_time_ = output.written_time();
    return result_ok;
  }

  bool may_lock() const {
    const std::optional<sequence_view> main = sequence_view::of_main(module_.file());
    if (!main) {
      static_cast<void>(report_backup_failure(run_, module_.names()));
      complain(run_, "Unable to lock %s", name());
    } else if (main->has(trailer_obsolete)) {
      complain(run_, "Module %s is obsolete", name());
    } else if (version_.sequence.has(trailer_merged)) {
      complain(run_, "Requested version of module %s has been merged", name());
    } else if (!version_.is_tip() || version_.sequence.has(trailer_locked)) {
      report_checked_out(run_, module_.name(), version_.sequence);
    } else {
      return true;
    }
    return false;
  }

  bool lock(std::uint32_t time) {
    storage_change change(run_, module_);
    if (change.begin(lock_journal(version_)) == result_ok &&
        write_lock(module_.file(), version_, *run_.owner_name, time) && change.finish()) {
      module_.apply_storage_access(run_);
      return true;
    }
    complain_with_cause(run_, "Unable to lock %s", name());
    return false;
  }

  run_state& run_;
  const module_request& request_;
  open_module& module_;
  const located_version& version_;
  bool will_lock_ = false;
  std::uint32_t written_time_ = 0;
};

// Sends a text that is whole to its pipe or device, which is only opened now. One for standard
// output has gone with the turn.
result_code deliver(const run_state& run, const module_request& request, late_delivery& late) {
  if (!late.stream) {
    return platform::standard_output().flush() ? result_ok : report_copy_error(run, late.module);
  }
  switch (late.stream.install({})) {
    case platform::install_result::installed: return result_ok;
    case platform::install_result::unopened: return report_unopened_output(run, request);
    default: return report_copy_error(run, late.module);
  }
}

// Opens the module, finds the version that the request names, and hands both to `step`.
template <typename Step>
result_code with_version(run_state& run, module_request& request, storage_access access,
                         Step&& step) {
  open_module module(run, request.name, access);
  if (!module) return module.report_failure(run);
  if (request.names_range()) return report_illegal_range(run, module.name());

  const std::optional<located_version> version =
      resolve_time_versions(module.file(), request)
          ? load_version_node(module.file(), request.version)
          : std::nullopt;
  if (!version) {
    complain(run, "Unable to check-out module %s", module.name().c_str());
    return result_version_not_found;
  }
  try {
    check_out work(run, request, module, *version);
    return step(work);
  } catch (const std::bad_alloc&) {
    complain(run, "Not enough memory for file input buffers");
    return result_no_memory;
  }
}

// Whether `found` is the version that was delivered. The number alone does not tell: a version
// may have been purged and another checked in under its number since.
bool is_same_version(const version_node& delivered, const version_node& found) {
  return found.version == delivered.version && found.check_in_time == delivered.check_in_time &&
         found.text_size == delivered.text_size && found.line_count == delivered.line_count &&
         found.author == delivered.author;
}

// In a turn of its own: the storage file must be the one that was read, never one deleted and made
// again or renamed into its place, and the version must be the same text.
bool lock_after_delivery(run_state& run, module_request& request, late_delivery& late,
                         std::uint32_t time) {
  open_module module(run, request.name, storage_access::write);
  std::optional<located_version> version;
  if (module && late.storage && late.storage.is_same_file(module.names().path)) {
    version = load_version_node(module.file(), late.node.version);
  }
  if (!version || !is_same_version(late.node, version->node)) {
    complain_with_cause(run, "Unable to lock %s", late.module.c_str());
    return false;
  }
  check_out work(run, request, module, *version);
  return work.lock_delivered(time, late.digest);
}

// After its text has arrived. A check-out that could not lock leaves a work file read-only.
void finish_delivery(run_state& run, module_request& request, late_delivery& late,
                     platform::turn_kind kind) {
  const std::uint32_t time = platform::current_time();
  bool locked = false;
  if (late.wants_lock) {
    const platform::turn turn(run.storage_directory, kind);
    locked = lock_after_delivery(run, request, late, time);
    late.storage = file();
  }
  if (!request.redirect_name && late.wants_lock && !locked) {
    put_work_file_away(request.name, false);
  }
  record_check_out(run, late.module, late.node, time, locked);
}

// A text for a pipe, a device or standard output goes to its reader with the turn let go; the
// check-out is then finished after it.
result_code check_out_module(run_state& run, module_request& request, storage_access access,
                             platform::turn_kind kind) {
  std::optional<late_delivery> delivery;
  const result_code result =
      with_version(run, request, access, [&](check_out& work) { return work.perform(delivery); });
  if (result != result_ok || !delivery) return result;
  platform::leave_turn();
  if (const result_code delivered = deliver(run, request, *delivery); delivered != result_ok) {
    return delivered;
  }
  try {
    finish_delivery(run, request, *delivery, kind);
  } catch (const std::bad_alloc&) {
    complain(run, "Not enough memory for file input buffers");
    return result_no_memory;
  }
  return result_ok;
}

result_code check_out_modules(run_state& run) {
  if (!require_owner(run)) return result_lock_refused;
  const bool locks = run.has(option::work_file_access_write);
  const auto turn = locks ? platform::turn_kind::exclusive : platform::turn_kind::shared;
  return for_each_module(run, run.module_list, turn, [&](module_request& request) {
    return check_out_module(run, request, locks ? storage_access::write : storage_access::read,
                            turn);
  });
}

}  // namespace

int run_check_out_program(const command_line& command, build_profile profile) {
  return run_module_program(command, {mode_check_out, profile}, check_out_modules);
}

}  // namespace rq
