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

// A text that goes to a pipe, a device or standard output once the store is let go, so that a slow
// reader or none at all holds up only this check-out. The lock, if one is wanted, waits for the
// text to be delivered, as it does for a file.
struct late_delivery {
  platform::whole_file stream;  // not open for standard output, which the turn holds
  std::string module;
  version_number version;
  bool wants_lock = false;
};

// The check-out of one version.
class check_out {
 public:
  check_out(run_state& run, const module_request& request, open_module& module,
            const located_version& version)
      : run_(run), request_(request), module_(module), version_(version) {}

  // Whatever must wait for the end of the turn is left in `delivery`.
  result_code perform(std::optional<late_delivery>& delivery) {
    const bool to_standard_output =
        request_.redirect_name && request_.redirect_name->starts_with('-');
    if (!to_standard_output && run_.has(option::newer_only) && !is_newer_than_output()) {
      announce(run_, "Module %s, isn't newer than work file", name());
      return result_ok;
    }
    late_delivery late;
    const result_code result =
        to_standard_output ? extract_for_standard_output() : write_to_file(late.stream);
    if (result != result_ok) return result;

    if (to_standard_output || late.stream) {
      late.module = module_.name();
      late.version = version_.node.version;
      late.wants_lock = run_.has(option::work_file_access_write);
      delivery = std::move(late);
      return result_ok;
    }
    const bool is_work_file = !request_.redirect_name;
    finish(is_work_file ? written_time_ : platform::current_time(), will_lock_);
    return result_ok;
  }

  // After a text was delivered late, in a turn of its own: the store may have changed meanwhile,
  // so the version is looked at again.
  void finish_delivery(bool wants_lock) {
    finish(platform::current_time(), wants_lock && may_lock());
  }

 private:
  // Locks if it should, records the check-out and says so.
  void finish(std::uint32_t time, bool wants_lock) {
    const std::string number = to_text(version_.node.version);
    const bool is_work_file = !request_.redirect_name;
    const bool locked = wants_lock && lock(time);
    if (is_work_file && wants_lock && !locked) put_work_file_away(request_.name, false);

    write_log_record(run_, locked ? "OL" : "OU",
                     {module_.name(), number, log_owner(run_), version_.node.text_size,
                      version_.node.line_count},
                     time);
    announce(run_, "Module %s, version %s extracted%s", name(), number.c_str(),
             locked ? " and locked" : "");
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

  result_code report_unopened_output() const {
    complain_with_cause(run_, "Unable to open %s file %s",
                        request_.redirect_name ? "redirect" : "work", output_path().c_str());
    return result_work_file;
  }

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

// Sends a text that is whole to its pipe or device. One for standard output has gone with the turn.
bool deliver(late_delivery& late) {
  return late.stream ? late.stream.install({}) == platform::install_result::installed
                     : platform::standard_output().flush();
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

// A text for a pipe, a device or standard output goes to its reader with the storage file closed
// and the turn let go, which sends what the turn held. The check-out is then finished in a turn
// of its own.
result_code check_out_module(run_state& run, module_request& request, storage_access access,
                             platform::turn_kind kind) {
  std::optional<late_delivery> delivery;
  const result_code result =
      with_version(run, request, access, [&](check_out& work) { return work.perform(delivery); });
  if (result != result_ok || !delivery) return result;
  platform::leave_turn();
  if (!deliver(*delivery)) return report_copy_error(run, delivery->module);

  const platform::turn turn(run.storage_directory, kind);
  request.version = delivery->version;
  return with_version(run, request, access, [&](check_out& work) {
    work.finish_delivery(delivery->wants_lock);
    return result_ok;
  });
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
