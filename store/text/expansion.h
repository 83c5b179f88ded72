// Expands the keywords in a version's text on its way to the output.
#pragma once

#include "platform/file.h"
#include "store/storage/version_tree.h"
#include "store/text/keyword_values.h"

namespace rq {

enum class expansion_mode {
  off,
  expanded,     // $name: value$
  bare_values,  // the value alone; such a text is never checked in again
};

expansion_mode selected_expansion(const run_state& run);

// Must be given whole lines only.
class keyword_expander final : public platform::byte_sink {
 public:
  keyword_expander(const keyword_context& context, expansion_mode mode, platform::file& storage,
                   const located_version& version, platform::byte_sink& output)
      : context_(context), mode_(mode), storage_(storage), version_(version), output_(output) {}

  [[nodiscard]] bool write(std::string_view lines) override;

 private:
  bool write_line(std::string_view line);
  bool write_history_block(std::string_view line, const keyword_occurrence& log);
  std::string replacement_for(std::string_view line, const keyword_occurrence& keyword) const;

  const keyword_context& context_;
  expansion_mode mode_;
  platform::file& storage_;
  const located_version& version_;
  platform::byte_sink& output_;
};

}  // namespace rq
