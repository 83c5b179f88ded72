/*
 * Settles the whole layout before it writes a byte. First the records and branch tails are put in
 * order, then each gets its place from the sizes before it, and last they are written in that same
 * order. Positions and branch pointers go out inside the records and are not patched later, so the
 * sizes counted must equal the bytes written. The tail of the main sequence is handled apart, at
 * the very end.
 */
#include "maintain/rebuild/storage_layout.h"

#include "platform/error.h"
#include "store/base/messages.h"

namespace rq {
namespace {

constexpr std::uint64_t room_for_words = 2 * version_number::max_components;

// Must count exactly what write_record() puts out. A number of 2 words, an author of 5 bytes, a
// comment of 10 and 100 bytes of data make 119 bytes on top of the fixed header.
std::uint64_t record_size(const planned_version& version) {
  const version_node& node = version.node;
  return version_header::size + std::uint64_t{2} * node.version_length + node.author_length +
         node.comment_length + version.data.size();
}

// The room that a branch's tail takes among the others, whatever its word count.
std::uint64_t tail_room(const planned_sequence& sequence) {
  // The room for words is that of the longest number, so 3 versions take 8 * 3 + 62 = 86 bytes.
  return sequence.versions.size() * index_entry::size + room_for_words + sequence_trailer::size;
}

// Takes the positions from the nodes, so it may run only after place_everything().
std::string encode_tail(const planned_sequence& sequence) {
  std::string bytes;
  for (const planned_version& version : sequence.versions) {
    bytes += encode(index_entry{to_u32(version.node.position)});
  }
  return bytes + encode_words(sequence.stored_number, sequence.trailer.word_count) +
         encode(sequence.trailer);
}

class layout_writer {
 public:
  layout_writer(const run_state& run, const std::string& module, platform::file& storage,
                rebuild_plan& plan)
      : run_(run), module_(module), storage_(storage), plan_(plan) {}

  result_code write() {
    order_records(0);
    order_tails(0);
    if (!place_everything()) return report_tail_error();
    storage_.seek(storage_header::size);
    for (const piece& next : pieces_) {
      const result_code result = next.is_tails ? write_tails() : write_record(*next.version);
      if (result != result_ok) return result;
    }
    const bool is_written =
        storage_.write(encode_tail(plan_.sequences[0])) && storage_.set_size(storage_.position());
    return is_written ? result_ok : report_tail_error();
  }

 private:
  // Either one record or, with a null version, the block of all branch tails. The pointers lead
  // into the plan's vectors, which must not grow or shrink while pieces exist.
  struct piece {
    planned_version* version = nullptr;
    bool is_tails = false;
  };

  // For main versions A and B with a branch x, y at A, the order is x, y, A, tails, B. A branch at
  // the main tip also has its records in front of the tails.
  void order_records(std::size_t sequence) {
    std::vector<planned_version>& versions = plan_.sequences[sequence].versions;
    for (planned_version& version : versions) {
      if (version.branch) order_records(*version.branch);
      if (sequence == 0 && &version == &versions.back()) pieces_.push_back({nullptr, true});
      pieces_.push_back({&version, false});
    }
  }

  // Leaves out sequence 0, whose tail write() puts behind the main tip.
  void order_tails(std::size_t sequence) {
    for (const planned_version& version : plan_.sequences[sequence].versions) {
      if (version.branch) order_tails(*version.branch);
    }
    if (sequence != 0) tail_order_.push_back(sequence);
  }

  // Every size is known beforehand, so no record needs to be written twice.
  bool place_everything() {
    std::uint64_t position = storage_header::size;
    std::vector<std::uint64_t> ends(plan_.sequences.size());
    for (const piece& next : pieces_) {
      if (next.is_tails) {
        for (const std::size_t sequence : tail_order_) {
          const planned_sequence& branch = plan_.sequences[sequence];
          // The end of the trailer, not of the room, since the padding follows it. With 3 versions
          // and 4 words the end is 24 + 8 + 44 = 76 bytes in, while the next tail starts at 86.
          ends[sequence] = position + branch.versions.size() * index_entry::size +
                           std::uint64_t{2} * branch.trailer.word_count + sequence_trailer::size;
          position += tail_room(branch);
        }
      } else {
        fit_version_header(next.version->node);
        next.version->node.position = position;
        position += record_size(*next.version);
      }
    }
    // Needs its own loop, because a branch point in front of the tails is placed before the end of
    // its branch's tail is known.
    for (planned_sequence& sequence : plan_.sequences) {
      for (planned_version& version : sequence.versions) {
        if (version.branch) version.node.branch_pointer = to_u32(ends[*version.branch]);
      }
    }
    // The main tail has no padding, so the fixed room for words is swapped for the real count: 18
    // bytes become 4 for a number of 2 words.
    position += tail_room(plan_.sequences[0]) - room_for_words +
                std::uint64_t{2} * plan_.sequences[0].trailer.word_count;
    return position <= largest_storage_file || platform::fail(platform::error_too_large);
  }

  // The source is dereferenced even for an empty range, so each planned version needs a file.
  result_code write_record(planned_version& version) {
    if (!write_version_header(storage_, version.node) || !storage_.write(version.data.head)) {
      return report_copy_error(run_, module_);
    }
    return copy_file_bytes(run_, module_, *version.data.source, version.data.bytes, storage_);
  }

  result_code write_tails() {
    for (const std::size_t sequence : tail_order_) {
      const planned_sequence& branch = plan_.sequences[sequence];
      std::string bytes = encode_tail(branch);
      // Fills up to the place counted for the next tail. This only lengthens the bytes while the
      // word count is at most `max_components`; a larger one would cut into the trailer.
      bytes.resize(tail_room(branch), '\0');
      if (!storage_.write(bytes)) return report_tail_error();
    }
    return result_ok;
  }

  result_code report_tail_error() const {
    complain_with_cause(run_, "I/O error while reconstructing %s", module_.c_str());
    return result_io_error;
  }

  const run_state& run_;
  const std::string& module_;
  platform::file& storage_;
  rebuild_plan& plan_;
  std::vector<piece> pieces_;
  std::vector<std::size_t> tail_order_;
};

}  // namespace

result_code write_rebuilt_file(const run_state& run, const std::string& module,
                               platform::file& storage, rebuild_plan& plan) {
  return layout_writer(run, module, storage, plan).write();
}

}  // namespace rq
