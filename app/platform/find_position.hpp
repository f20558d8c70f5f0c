#pragma once

// Where the find bar stands among the matches of its text, as "2/5": the
// engine counts the matches and moves the selection, but does not say which
// match is selected, so the backends keep the place themselves. A new search
// selects the first match; stepping wraps around at either end, as the
// engine's own stepping does.

#include <cstddef>
#include <optional>
#include <string>

namespace corvane::platform {

class FindPosition {
 public:
  // A new text is searched for, or none: nothing is counted yet.
  void restart() {
    count_.reset();
    index_ = 1;
  }
  // The engine has counted the matches of the current text.
  void counted(std::size_t count) {
    count_ = count;
    if (index_ > count) index_ = 1;
  }
  void next() {
    if (count_.value_or(0) != 0) index_ = index_ % *count_ + 1;
  }
  void previous() {
    if (count_.value_or(0) != 0) index_ = index_ == 1 ? *count_ : index_ - 1;
  }
  // Nothing before the count, "无结果" without a match, else "<index>/<count>".
  std::string text() const {
    if (!count_) return {};
    if (*count_ == 0) return "无结果";
    return std::to_string(index_) + "/" + std::to_string(*count_);
  }

 private:
  std::optional<std::size_t> count_;
  std::size_t index_ = 1;
};

}  // namespace corvane::platform
