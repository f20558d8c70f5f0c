#pragma once

// Where this run put a copy of the stored sign-in: the page bridge seeds the
// token into the local storage of the pages that need it, and a page hands
// its own over. When the sign-in is given up, every such copy must go, also
// from origins the window does not show at that moment.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace corvane {

struct SessionCopies {
  // Origin -> the server address whose token it holds.
  std::map<std::string, std::string> held;
  // Origins whose copy was given up and that drop "qm_token" and "qm_user"
  // on each load until they hold a live token again.
  std::set<std::string> to_forget;
  // Counts the sign-ins given up, so that a seed prepared before one does
  // not bring the token back after it.
  std::uint64_t forgotten = 0;
};

}  // namespace corvane
