#include "programs/time_resolver.h"

#include "store/storage/version_tree.h"

namespace rq {

bool resolve_time_versions(platform::file& storage, module_request& request) {
  if (!request.has(request_time_range)) return true;
  const std::optional<storage_info> info = load_storage_info(storage);
  if (!info) return false;

  const std::uint32_t latest_allowed = request.to.time != 0 ? request.to.time : UINT32_MAX;
  const version_node* earliest = nullptr;
  const version_node* latest = nullptr;
  info->for_each_version([&](version_place place) {
    const version_node& node = info->at(place);
    if (node.check_in_time < request.from.time || node.check_in_time > latest_allowed) return;
    // Of several with the same time, the first one met wins.
    if (earliest == nullptr || node.check_in_time < earliest->check_in_time) earliest = &node;
    if (latest == nullptr || node.check_in_time > latest->check_in_time) latest = &node;
  });
  if (earliest == nullptr) return false;

  if (request.from.time != 0) request.version = earliest->version;
  if (request.to.time != 0) request.second_version = latest->version;
  request.request_flags &= static_cast<std::uint16_t>(~request_time_range);
  return true;
}

}  // namespace rq
