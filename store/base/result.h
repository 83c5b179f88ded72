// What an operation answers. In quiet mode these become the exit status.
#pragma once

namespace rq {

enum [[nodiscard]] result_code : int{
    result_ok = 0,
    result_usage_listed = -1,     // the usage listing was asked for; the program exits with 0
    result_errors_reported = -2,  // option errors were reported, and the run goes on
    result_option_value = 1,
    result_config_file = 100,
    result_storage_directory = 101,
    result_no_memory = 102,
    result_usage_error = 103,
    result_lock_refused = 104,
    result_io_error = 105,
    result_storage_damaged = 106,
    result_group_file = 107,
    result_work_file = 108,
    result_bad_version = 109,
    result_not_controlled = 110,
    result_not_created = 111,
    result_check_in_refused = 112,
    result_backup_failed = 113,
    result_buffer_overrun = 114,
    result_version_not_found = 115,
    result_too_big = 116,
    result_maintenance_refused = 117,
    result_no_log = 118,
    result_report_failed = 119,
    result_compare_aborted = 120,
    result_merge_aborted = 121,
};

}  // namespace rq
