// The word a user most likely meant, for "did you mean ...?" in olagent's messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace olagent {

// The candidate nearest to `word` by edits (a character inserted, removed, changed, or two
// neighbours swapped), when it is near enough to be a slip of the keys: at most 2 edits and
// fewer than half the word's length. "" when none is, and when `word` is a candidate itself.
std::string NearWord(std::string_view word, const std::vector<std::string_view>& candidates);

}  // namespace olagent
