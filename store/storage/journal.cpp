#include "store/storage/journal.h"

#include <algorithm>

#include "platform/error.h"
#include "store/storage/data_commands.h"

namespace rq {
namespace {

using platform::file;

struct backup_head {
  static constexpr std::string_view expected_magic = "KTMB";

  fixed_text<4> magic{expected_magic};
  std::uint32_t position = 0;

  constexpr auto fields() { return std::tie(magic, position); }
};

std::string encode_head(std::uint64_t position) {
  return encode(backup_head{.position = to_u32(position)});
}

using holder_name = fixed_text<longest_group_base_name>;

// The `node_flags` that a renumber journal keeps. Only the tip bit matters to the roll-back.
constexpr std::uint16_t node_locked = 0x0008;
constexpr std::uint16_t node_has_branch = 0x1000;
constexpr std::uint16_t node_oldest = 0x2000;
constexpr std::uint16_t node_tip = 0x4000;
constexpr std::uint16_t node_merged = 0x8000;

// Where the bytes that end a restored file are to go, and where they are in the backup.
struct file_ending {
  std::uint64_t position = 0;
  byte_range from_backup;
};

// Reads a journal into a list of things to do, checks the list, and only then does them.
class restoration {
 public:
  restoration(file& backup, std::uint64_t storage_size, const std::string& module)
      : backup_(backup), module_(module), found_size_(storage_size), size_(storage_size) {}

  template <typename Record>
  Record read() {
    return reader_.read<Record>();
  }
  void require(bool condition) { sound_ = sound_ && condition; }

  std::uint32_t read_head() {
    const auto head = read<backup_head>();
    require(head.magic.holds(backup_head::expected_magic));
    return head.position;
  }

  void read_storage_header() {
    const auto header = read<storage_header>();
    require(header.has_magic() && header.name.text() == module_);
  }

  // Passes over the journal's next bytes, and says where they are.
  byte_range take(std::uint64_t length) {
    const byte_range range{reader_.position(), length};
    require(range.end() <= backup_.size());
    reader_.skip(length);
    return range;
  }
  byte_range take_rest() { return take(rest_of(backup_, reader_.position()).length); }

  void put(std::uint64_t position, byte_range from_backup) {
    patches_.push_back({position, from_backup, {}});
  }
  void put(std::uint64_t position, std::string bytes) {
    patches_.push_back({position, {}, std::move(bytes)});
  }

  // For the bytes that ended the file, which must end with a tail: that catches a journal cut
  // short.
  void put_ending(std::uint64_t position, byte_range from_backup) {
    require(position <= found_size_ && from_backup.length >= sequence_trailer::size);
    size_ = position + from_backup.length;
    require_trailer(from_backup.end(), from_backup.length);
    put(position, from_backup);
    ending_ = {position, from_backup};
  }

  void require_trailer(std::uint64_t end_in_backup, std::uint64_t room) {
    if (!sound_) return;
    const auto trailer =
        read_record<sequence_trailer>(backup_, end_in_backup - sequence_trailer::size);
    require(trailer && trailer->word_count >= 1 &&
            trailer->word_count <= version_number::max_components && trailer->entry_count >= 1 &&
            trailer->entry_count * index_entry::size < room);
  }

  void read_holders(std::size_t count, bool are_releases) {
    for (; count > 0 && reader_.ok(); --count) {
      group_entry holder{read<holder_name>().text(), {}};
      if (are_releases) holder.version = reader_.read_words(version_number::max_components);
      require(!holder.name.empty() && holder.version.empty() != are_releases);
      holders_.push_back(std::move(holder));
    }
  }
  void restore_name() { restores_name_ = true; }

  // Whether the journal was whole, made sense, and lands inside the storage file.
  bool is_sound() const {
    return reader_.ok() && sound_ &&
           std::ranges::all_of(patches_, [&](auto& p) { return fits(p); });
  }

  bool apply(const run_state& run, file& storage) {
    if (!is_sound()) return false;
    // The groups come first: once the name is back, nothing says what they were changed to.
    if (!restore_holders(run, storage)) return false;
    if (restores_name_ && !write_record(storage, storage_header::name_offset,
                                        fixed_text<longest_module_name>(module_))) {
      return false;
    }
    for (const patch& piece : patches_) {
      if (!storage.write_at(piece.position, piece.bytes) ||
          !copy_range(backup_, piece.from_backup, storage)) {
        return false;
      }
    }
    return storage.set_size(size_) && storage.commit();
  }

  // The bytes that end the file that the journal leaves, if it puts those back.
  const std::optional<file_ending>& ending() const { return ending_; }

 private:
  struct patch {
    std::uint64_t position;
    byte_range from_backup;
    std::string bytes;
  };

  bool fits(const patch& piece) const {
    return piece.position >= storage_header::size && piece.position <= size_ &&
           piece.from_backup.length + piece.bytes.size() <= size_ - piece.position;
  }

  bool restore_holders(const run_state& run, file& storage) const {
    const auto header = read_record<storage_header>(storage, 0);
    return header && std::ranges::all_of(holders_, [&](const group_entry& holder) {
             return replace_group_member(run, holder.name, header->name.text(),
                                         {module_, holder.version});
           });
  }

  file& backup_;
  const std::string& module_;
  record_reader reader_{backup_, 0};
  std::uint64_t found_size_;  // of the storage file
  std::uint64_t size_;        // that the storage file is to have
  std::vector<patch> patches_;
  std::vector<group_entry> holders_;
  bool restores_name_ = false;
  std::optional<file_ending> ending_;
  bool sound_ = true;
};

// The storage file as a journal that ends it would leave it, read where the bytes lie: up to the
// start of the ending in the file as found, from there on in the backup.
class restored_file {
 public:
  restored_file(file& storage, file& backup, const file_ending& ending)
      : storage_(storage), backup_(backup), ending_(ending) {}

  std::uint64_t size() const { return ending_.position + ending_.from_backup.length; }
  std::uint64_t ending_start() const { return ending_.position; }

  template <typename Record>
  std::optional<Record> read(std::uint64_t position) {
    std::array<char, get_record_size<Record>()> bytes;
    if (!read_at(position, bytes)) return std::nullopt;
    Record record{};
    const char* next = bytes.data();
    decode_from(next, record);
    return record;
  }

  [[nodiscard]] bool read_at(std::uint64_t position, std::span<char> bytes) {
    if (position > size() || bytes.size() > size() - position) return false;
    const std::uint64_t start = ending_.position;
    const auto found = static_cast<std::size_t>(
        std::min<std::uint64_t>(bytes.size(), start - std::min(position, start)));
    const std::uint64_t in_backup = ending_.from_backup.position + position + found - start;
    return (found == 0 || storage_.read_at(position, bytes.first(found))) &&
           (found == bytes.size() || backup_.read_at(in_backup, bytes.subspan(found)));
  }

 private:
  file& storage_;
  file& backup_;
  file_ending ending_;
};

// Where the data of the version whose header is at `position` starts, if its record lies whole in
// front of `tail`. Gives its header too.
std::optional<std::uint64_t> find_data(restored_file& restored, std::uint64_t position,
                                       std::uint64_t tail, version_header& header) {
  const auto read = position >= storage_header::size && position < tail
                        ? restored.read<version_header>(position)
                        : std::nullopt;
  if (!read || read->version_length == 0 || read->version_length > version_number::max_components) {
    return std::nullopt;
  }
  header = *read;
  const std::uint64_t data = position + version_header::size +
                             std::uint64_t{2} * header.version_length + header.author_length +
                             header.comment_length;
  return data <= tail ? std::optional(data) : std::nullopt;
}

// Whether the main sequence of the restored file holds together: its tail lies in the ending, every
// version that its index names lies whole in front of the tail, and the last one is the tip that
// the tail describes, with its whole text. A tail with a spare slot or a merge is a branch's, which
// a file cut short at the end of that branch would show as its main one.
//
// These are the checks of `sequence_view`, `build_version_node` and `read_text_block`, over a file
// that lies in two.
bool has_sound_main_sequence(restored_file& restored) {
  const std::uint64_t end = restored.size();
  const std::uint64_t room = end - restored.ending_start();
  const auto trailer = room >= sequence_trailer::size
                           ? restored.read<sequence_trailer>(end - sequence_trailer::size)
                           : std::nullopt;
  if (!trailer || trailer->word_count == 0 ||
      trailer->word_count > version_number::max_components || trailer->entry_count == 0 ||
      (trailer->trailer_flags & (trailer_spare_slot | trailer_merged)) != 0) {
    return false;
  }
  const std::uint64_t words_length = std::uint64_t{2} * trailer->word_count;
  const std::uint64_t index_length = std::uint64_t{trailer->entry_count} * index_entry::size;
  if (sequence_trailer::size + words_length + index_length > room) return false;
  const std::uint64_t words = end - sequence_trailer::size - words_length;
  const std::uint64_t tail = words - index_length;

  version_header tip;
  std::uint64_t tip_position = 0;
  std::optional<std::uint64_t> tip_data;
  for (std::size_t index = 0; index < trailer->entry_count; ++index) {
    const auto entry = restored.read<index_entry>(tail + index * index_entry::size);
    tip_position = entry ? entry->header_position : 0;
    tip_data = find_data(restored, tip_position, tail, tip);
    if (!tip_data) return false;
  }

  // The tip's number is the one in the tail, and its text block lies in front of the tail.
  std::array<char, 2 * version_number::max_components> named{}, tip_number{};
  const auto code = restored.read<std::uint8_t>(*tip_data);
  const auto length = restored.read<std::uint32_t>(*tip_data + 1);
  if (!code || !length || (*code & 0xC0) != static_cast<std::uint8_t>(command_kind::text_block) ||
      tip.text_size != trailer->text_size || tip.version_length != trailer->word_count ||
      !restored.read_at(words, std::span(named).first(words_length)) ||
      !restored.read_at(tip_position + version_header::size,
                        std::span(tip_number).first(words_length))) {
    return false;
  }
  const bool is_packed = *length > largest_text;
  const std::uint64_t block = is_packed ? 0U - *length : *length;
  return named == tip_number && (is_packed || block == tip.text_size) &&
         *tip_data + text_block_head_size + block <= tail;
}

// Whether a copy of a storage file is one that the reader loads whole.
bool is_whole_storage_file(file& copy) {
  const std::optional<storage_info> info = load_storage_info(copy);
  return info && !info->partial;
}

// --- The marks of a merged branch, a piece of both merge journals ---

void save_merge_marks(journal& entry, const sequence_view& merged) {
  entry.head += encode(to_u32(merged.end()), merged.trailer());
  entry.saved.push_back(
      {merged.words_position(), merged.trailer_position() - merged.words_position()});
}

void undo_merge_marks(restoration& undo) {
  const std::uint64_t trailer_position = undo.read<std::uint32_t>() - sequence_trailer::size;
  const auto trailer = undo.read<sequence_trailer>();
  undo.require(trailer.word_count <= version_number::max_components);
  const byte_range words = undo.take(std::uint64_t{2} * trailer.word_count);
  undo.put(trailer_position, encode(trailer));
  undo.put(trailer_position - words.length, words);
}

// --- The groups and releases that list the module, a piece of the rename and renumber journals ---

std::uint16_t count_holders(std::span<const group_entry> holders, bool releases) {
  return static_cast<std::uint16_t>(std::ranges::count_if(
      holders, [&](const group_entry& holder) { return holder.version.empty() != releases; }));
}

std::string encode_holders(std::span<const group_entry> holders, bool releases) {
  std::string bytes;
  for (const group_entry& holder : holders) {
    if (holder.version.empty() == releases) continue;
    bytes += encode(holder_name(holder.name));
    if (releases) bytes += encode_words(holder.version, version_number::max_components);
  }
  return bytes;
}

}  // namespace

// --- Check-in and merge onto the main sequence ---

journal check_in_journal(const file& storage, std::uint64_t start, const sequence_view* merged) {
  journal entry{merged ? state_merging : state_checking_in, encode_head(start)};
  if (merged) save_merge_marks(entry, *merged);
  entry.saved.push_back(rest_of(storage, start));
  return entry;
}

static void undo_check_in(restoration& undo, bool is_merge) {
  const std::uint32_t start = undo.read_head();
  if (is_merge) undo_merge_marks(undo);
  undo.put_ending(start, undo.take_rest());
}

// --- Merge onto the tip of a branch ---

journal branch_merge_journal(const branch_checkin_context& context, const sequence_view& merged) {
  journal entry{state_branch_merging, encode_head(context.main_tip.position)};
  entry.head += encode(to_u32(context.main_tip.length), to_u32(context.tip_record.position),
                       to_u32(context.tip_record.length), to_u32(context.tail.position),
                       to_u32(context.pointer_field));
  save_merge_marks(entry, merged);
  entry.saved.insert(entry.saved.end(), {context.main_tip, context.tip_record, context.tail});
  return entry;
}

static void undo_branch_merge(restoration& undo) {
  const std::uint32_t main_tip = undo.read_head();
  const auto main_tip_length = undo.read<std::uint32_t>();
  const auto tip = undo.read<std::uint32_t>();
  const auto tip_length = undo.read<std::uint32_t>();
  const auto tail_start = undo.read<std::uint32_t>();
  const auto pointer_field = undo.read<std::uint32_t>();
  undo_merge_marks(undo);
  undo.put_ending(main_tip, undo.take(main_tip_length));
  undo.put(tip, undo.take(tip_length));
  const byte_range tail = undo.take_rest();
  undo.require_trailer(tail.end(), tail.length);
  undo.put(tail_start, tail);
  undo.put(pointer_field, encode(to_u32(tail_start + tail.length)));
}

// --- Lock and unlock ---

journal lock_journal(const located_version& tip) {
  const std::uint32_t lock_time_field =
      to_u32(tip.node.position + version_header::lock_time_offset);
  return {state_locking, encode_head(tip.sequence.trailer_position()) +
                             encode(tip.sequence.trailer(), lock_time_field)};
}

journal unlock_journal(const located_version& tip) {
  return {state_unlocking, lock_journal(tip).head + encode(tip.node.lock_time)};
}

static void undo_lock_change(restoration& undo, bool was_locked) {
  const std::uint32_t trailer_position = undo.read_head();
  undo.put(trailer_position, undo.take(sequence_trailer::size));
  const auto lock_time_field = undo.read<std::uint32_t>();
  undo.put(lock_time_field, encode(was_locked ? undo.read<std::uint32_t>() : std::uint32_t{0}));
}

// --- Compress, edit and purge ---

journal rewrite_journal(const file& storage) { return {state_rewriting, "", {rest_of(storage)}}; }

static void undo_rewrite(restoration& undo) {
  // The copy's header stays out of it: that would clear the state before the rest is back.
  undo.read_storage_header();
  undo.put_ending(storage_header::size, undo.take_rest());
}

// --- Rename ---

journal rename_journal(const std::string& module, std::span<const group_entry> holders) {
  return {state_renaming, encode(storage_header::of(module), count_holders(holders, false),
                                 count_holders(holders, true)) +
                              encode_holders(holders, false) + encode_holders(holders, true)};
}

static void undo_rename(restoration& undo) {
  undo.read_storage_header();
  const auto groups = undo.read<std::uint16_t>();
  const auto releases = undo.read<std::uint16_t>();
  undo.read_holders(groups, false);
  undo.read_holders(releases, true);
  undo.restore_name();
}

std::optional<std::string> renamed_module(file& backup) {
  constexpr std::uint64_t group_size = longest_group_base_name;
  constexpr std::uint64_t release_size = group_size + 2 * version_number::max_components;
  record_reader reader(backup, 0);
  const auto header = reader.read<storage_header>();
  const auto groups = reader.read<std::uint16_t>();
  const auto releases = reader.read<std::uint16_t>();
  const std::uint64_t size =
      reader.position() + groups * group_size + std::uint64_t{releases} * release_size;
  if (!reader.ok() || !header.has_magic() || size != backup.size()) return std::nullopt;
  return header.name.text();
}

// --- Renumber ---

journal renumber_journal(const located_version& version, std::span<const group_entry> holders) {
  const version_node& node = version.node;
  std::uint16_t node_flags = 0;
  if (node.lock_time != 0) node_flags |= node_locked;
  if (node.branch_pointer != 0) node_flags |= node_has_branch;
  if (version.index == 0) node_flags |= node_oldest;
  if (is_named_in_tail(version)) node_flags |= node_tip;
  if (version.sequence.has(trailer_merged)) node_flags |= node_merged;

  const std::string words = encode_words(node.version);
  journal entry{state_renumbering, encode_head(node.number_position())};
  entry.head += encode(static_cast<std::uint16_t>(words.size())) + words + encode(node_flags);
  if (is_named_in_tail(version)) entry.head += encode(to_u32(version.sequence.words_position()));
  entry.head += encode(count_holders(holders, true)) + encode_holders(holders, true);
  return entry;
}

static void undo_renumber(restoration& undo) {
  const std::uint32_t number_position = undo.read_head();
  const byte_range words = undo.take(undo.read<std::uint16_t>());
  undo.require(words.length <= 2 * version_number::max_components);
  undo.put(number_position, words);
  if ((undo.read<std::uint16_t>() & node_tip) != 0) undo.put(undo.read<std::uint32_t>(), words);
  undo.read_holders(undo.read<std::uint16_t>(), true);
}

// --- All of them ---

byte_range journal::find(byte_range original) const {
  std::uint64_t offset = head.size();
  for (const byte_range& range : saved) {
    if (original.position >= range.position && original.end() <= range.end()) {
      return {offset + original.position - range.position, original.length};
    }
    offset += range.length;
  }
  return {offset, original.length};  // beyond the end, where reading fails
}

bool fit_in_journal(std::span<const group_entry> holders) {
  return holders.size() <= UINT16_MAX &&
         std::ranges::all_of(holders, [](const group_entry& holder) {
           return !holder.name.empty() && holder.name.size() <= longest_group_base_name;
         });
}

bool is_journalled(std::uint8_t state) {
  return (state >= state_checking_in && state <= state_renumbering) || state == state_merging ||
         state == state_branch_merging;
}

// Reads the journal of the state into `undo`. False for a state that has no journal.
static bool read_journal(restoration& undo, storage_state state) {
  switch (state) {
    case state_checking_in:
    case state_merging: undo_check_in(undo, state == state_merging); return true;
    case state_branch_merging: undo_branch_merge(undo); return true;
    case state_locking:
    case state_unlocking: undo_lock_change(undo, state == state_unlocking); return true;
    case state_rewriting: undo_rewrite(undo); return true;
    case state_renaming: undo_rename(undo); return true;
    case state_renumbering: undo_renumber(undo); return true;
    default: return false;
  }
}

bool is_sound_journal(file& backup, storage_state state, const std::string& module, file& storage) {
  restoration undo(backup, storage.size(), module);
  if (!read_journal(undo, state) || !undo.is_sound()) return false;
  // A journal that was cut short can still end in bytes that look like a tail.
  if (undo.ending()) {
    restored_file restored(storage, backup, *undo.ending());
    if (!has_sound_main_sequence(restored)) return false;
  }
  return state != state_rewriting || is_whole_storage_file(backup);
}

bool roll_back(const run_state& run, storage_state state, const std::string& module, file& backup,
               file& storage) {
  restoration undo(backup, storage.size(), module);
  return read_journal(undo, state) && undo.apply(run, storage) &&
         commit_state(storage, state_clean);
}

bool commit_state(file& storage, storage_state state) {
  return write_record<std::uint8_t>(storage, storage_header::state_offset, state) &&
         storage.commit();
}

}  // namespace rq
