// A coverage-guided target for the storage reader and the roll-back. The first byte of an input
// chooses: even, the rest is a storage file, which is validated, its tree loaded and every version
// extracted; odd, the rest is the backup of a sound storage file whose state byte is that byte
// divided by two, which is validated and so rolled back. Built only on request, with clang.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/storage/naming.h"
#include "store/storage/validation.h"
#include "store/storage/version_tree.h"
#include "store/text/extraction.h"

namespace {

class discarding_sink final : public rq::platform::byte_sink {
 public:
  bool write(std::string_view) override { return true; }
};

const std::string& scratch_directory() {
  static const std::string directory = [] {
    std::string name = "/dev/shm/rq-fuzz-XXXXXX";
    std::filesystem::create_directories(std::string(::mkdtemp(name.data())) + "/rq");
    return name + "/rq/";
  }();
  return directory;
}

// A storage file of three versions, checked in by the programs and kept beside the target.
std::string sound_storage() {
  static const std::string bytes = [] {
    const char* path = std::getenv("RQ_FUZZ_SOUND_STORAGE");
    std::ifstream file(path != nullptr ? path : "sound.storage", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }();
  return bytes;
}

void put(const std::string& path, std::string_view bytes) {
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
}

void read_everything(const rq::run_state& run, const rq::storage_names& names) {
  rq::checked_file checked = rq::check_storage_file(run, names);
  if (checked.status != rq::storage_status::sound) return;
  const std::optional<rq::storage_info> info = rq::load_storage_info(checked.file);
  if (!info) return;
  info->for_each_version([&](rq::version_place place) {
    const std::optional<rq::located_version> version =
        rq::load_version_node(checked.file, info->at(place).version);
    discarding_sink sink;
    if (version) {
      (void)rq::extract_version_text({run, names.module}, rq::expansion_mode::expanded,
                                     checked.file, *version, sink);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  rq::run_state run;
  run.storage_directory = scratch_directory();
  run.option_flags |= rq::option::quiet;
  run.program_name = "fuzz";
  const rq::storage_names names = rq::make_storage_path(run, "a.c");
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::filesystem::remove(names.backup_path);
  if (data[0] % 2 == 0) {
    put(names.path, rest);
  } else {
    std::string storage = sound_storage();
    if (storage.size() > 4) storage[4] = static_cast<char>(data[0] / 2);
    put(names.path, storage);
    put(names.backup_path, rest);
  }
  read_everything(run, names);
  return 0;
}
