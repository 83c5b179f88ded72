#include "programs/check_out.h"

#include <algorithm>
#include <array>
#include <new>

#include "platform/directory.h"
#include "programs/time_resolver.h"
#include "store/files/file_services.h"
#include "store/storage.h"

namespace rq {
namespace {

using platform::file;

constexpr platform::lookup user_file = platform::lookup::unambiguous;

// The check-out of one version.
class check_out {
 public:
  check_out(run_state& run, const module_request& request, open_module& module,
            const located_version& version)
      : run_(run), request_(request), module_(module), version_(version) {}

  result_code perform() {
    const bool to_standard_output =
        request_.redirect_name && request_.redirect_name->starts_with('-');
    if (!to_standard_output && run_.has(option::newer_only) && !is_newer_than_output()) {
      announce(run_, "Module %s, isn't newer than work file", name());
      return result_ok;
    }
    const result_code result = to_standard_output ? write_to_standard_output() : write_to_file();
    if (result != result_ok) return result;

    const std::string number = to_text(version_.node.version);
    const bool is_work_file = !request_.redirect_name;
    const std::uint32_t time = is_work_file ? date_work_file() : platform::current_time();
    const bool locked = run_.has(option::work_file_access_write) && may_lock() && lock(time);
    if (is_work_file && !locked) put_work_file_away(request_.name, false);

    write_log_record(run_, locked ? "OL" : "OU",
                     {module_.name(), number, log_owner(run_), version_.node.text_size,
                      version_.node.line_count},
                     time);
    announce(run_, "Module %s, version %s extracted%s", name(), number.c_str(),
             locked ? " and locked" : "");
    return result_ok;
  }

 private:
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

  result_code write_to_standard_output() {
    platform::standard_stream& output = platform::standard_output();
    const result_code result =
        extract_version_text(context(), selected_expansion(run_), module_.file(), version_, output);
    return result != result_ok || output.flush() ? result : report_copy_error(run_, module_.name());
  }

  result_code report_unopened_output() const {
    complain_with_cause(run_, "Unable to open %s file %s",
                        request_.redirect_name ? "redirect" : "work", output_path().c_str());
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

  result_code write_to_file() {
    // Emptying it would lose the only copy of every version.
    if (module_.file().is_same_file(output_path(), user_file)) {
      platform::clear_error();
      return report_unopened_output();
    }
    std::optional<platform::file_status> existing;
    if (!look_at_output(existing)) return result_work_file;
    // A writable work file may hold changes; a read-only one is only an earlier copy.
    if (!request_.redirect_name && existing && !existing->read_only &&
        !run_.has(option::overwrite_work_file)) {
      complain(run_, "Writeable work file %s already exists", request_.name.c_str());
      return result_work_file;
    }
    // A device or a pipe holds no text to keep, and a read-only redirect file is refused.
    if (existing && (!existing->is_regular || (request_.redirect_name && existing->read_only))) {
      file output = file::open(output_path(), platform::open_mode::create, user_file);
      if (!output) return report_unopened_output();
      const result_code result = extract_into(output);
      return result != result_ok || output.close() ? result
                                                   : report_copy_error(run_, module_.name());
    }

    // The text is made whole where no file of the user's can be in the way before the output is
    // touched: a failed extraction leaves the file that was there as it was, bytes and mode.
    file text = file::temporary_beside(output_path());
    if (!text) return report_unopened_output();
    const result_code result = extract_into(text);
    return result == result_ok ? copy_to_output(text, existing) : result;
  }

  result_code extract_into(file& output) const {
    return extract_to_file(context(), selected_expansion(run_), module_.file(), version_, output);
  }

  // Writes the text into the output in place, through any link, as the user would write it. When
  // that fails, a file that was not there goes again and a read-only one is made read-only again.
  result_code copy_to_output(file& text,
                             const std::optional<platform::file_status>& existing) const {
    const bool was_read_only = existing && existing->read_only;
    if (was_read_only && !platform::set_read_only(output_path(), false, user_file)) {
      return report_unopened_output();
    }
    const result_code result = write_output(text);
    if (result != result_ok) {
      platform::best_effort([&] {
        return existing ? !was_read_only || platform::set_read_only(output_path(), true, user_file)
                        : platform::remove_file(output_path(), user_file);
      });
    }
    return result;
  }

  result_code write_output(file& text) const {
    file output = file::open(output_path(), platform::open_mode::create, user_file);
    if (!output) return report_unopened_output();
    return copy_whole(text, output) && output.close() ? result_ok
                                                      : report_copy_error(run_, module_.name());
  }

  // Needs no memory, so a shortage that the extraction came through cannot stop it half way.
  static bool copy_whole(file& text, file& output) {
    std::array<char, 65536> piece;
    for (std::uint64_t done = 0; done < text.size(); done += piece.size()) {
      const std::size_t count = std::min<std::uint64_t>(piece.size(), text.size() - done);
      if (!text.read_at(done, {piece.data(), count}) || !output.write({piece.data(), count})) {
        return false;
      }
    }
    return true;
  }

  // Gives the time at which the file was written, which counts as the time of the check-out.
  std::uint32_t date_work_file() const {
    const auto status = platform::status_of(request_.name, user_file);
    platform::clear_error();
    if (!run_.has(option::work_file_date_current) &&
        !platform::set_time(request_.name, version_.node.check_in_time, user_file)) {
      complain_with_cause(run_, "Unable to set time of work file %s", request_.name.c_str());
    }
    return status ? status->time : platform::current_time();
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
};

result_code check_out_module(run_state& run, module_request& request, storage_access access) {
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
    return check_out(run, request, module, *version).perform();
  } catch (const std::bad_alloc&) {
    complain(run, "Not enough memory for file input buffers");
    return result_no_memory;
  }
}

result_code check_out_modules(run_state& run) {
  if (!require_owner(run)) return result_lock_refused;
  const bool locks = run.has(option::work_file_access_write);
  const auto turn = locks ? platform::turn_kind::exclusive : platform::turn_kind::shared;
  return for_each_module(run, run.module_list, turn, [&](module_request& request) {
    return check_out_module(run, request, locks ? storage_access::write : storage_access::read);
  });
}

}  // namespace

int run_check_out_program(const command_line& command, build_profile profile) {
  return run_module_program(command, {mode_check_out, profile}, check_out_modules);
}

}  // namespace rq
