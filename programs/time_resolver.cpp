#include "programs/time_resolver.h"

#include "store/storage/version_tree.h"

namespace rq {
namespace {

// What the search of one request has found so far. A time of 0 is an end that was not given.
struct time_search {
  std::uint32_t low_time = 0;
  std::uint32_t high_time = 0;
  const version_node* low = nullptr;   // checked in nearest after the low time
  const version_node* high = nullptr;  // checked in nearest before the high time
  std::uint64_t low_distance = UINT64_MAX;
  std::uint64_t high_distance = UINT64_MAX;

  bool is_in_window(std::uint32_t time) const {
    return time >= low_time && (high_time == 0 || time <= high_time);
  }
};

// Depth first: a version, the branch that starts at it, then the next version. A later version
// takes a slot only when it is strictly nearer, so of several with one time the first met wins.
void search_sequence_by_time(const storage_info& info, std::size_t sequence, time_search& search) {
  for (const tree_node& version : info.sequences[sequence].versions) {
    const std::uint32_t time = version.check_in_time;
    if (search.is_in_window(time)) {
      if (search.low_time != 0 && time - search.low_time < search.low_distance) {
        search.low_distance = time - search.low_time;
        search.low = &version;
      }
      if (search.high_time != 0 && search.high_time - time < search.high_distance) {
        search.high_distance = search.high_time - time;
        search.high = &version;
      }
    }
    if (version.branch) search_sequence_by_time(info, *version.branch, search);
  }
}

}  // namespace

bool resolve_time_versions(platform::file& storage, module_request& request) {
  if (!request.has(request_time_range)) return true;
  const std::optional<storage_info> info = load_storage_info(storage);
  if (!info) return false;

  time_search search{request.from.time, request.to.time};
  search_sequence_by_time(*info, 0, search);
  if ((search.low_time != 0 && search.low == nullptr) ||
      (search.high_time != 0 && search.high == nullptr)) {
    return false;
  }
  if (search.low != nullptr) request.version = search.low->version;
  if (search.high != nullptr) request.second_version = search.high->version;
  request.request_flags &= static_cast<std::uint16_t>(~request_time_range);
  return true;
}

}  // namespace rq
