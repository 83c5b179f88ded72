// Accounts that need no entry in the user database, and a store that they share through their
// group, each with a work directory of its own. Switching accounts needs root.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/scratch.h"

namespace rq::test {

inline constexpr unsigned team = 60000;
inline const user_account ann{60001, team}, bob{60002, team};

// Gives the store to root and the team, with `mode`, and each account its work directory.
inline void share_store(const scratch& s, unsigned mode,
                        const std::map<std::string, user_account>& accounts) {
  s.set_mode("", 0755);
  ASSERT_EQ(::chown(s.path("rq").c_str(), 0, team), 0);
  s.set_mode("rq", mode);
  for (const auto& [name, account] : accounts) {
    std::filesystem::create_directory(s.path(name));
    ASSERT_EQ(::chown(s.path(name).c_str(), account.user, account.group), 0);
  }
}

}  // namespace rq::test
