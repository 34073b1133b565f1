#pragma once

namespace brv::extract {

// Runs `action`, a step of an entry's turn, and once more when it fails
// while files of later entries written ahead of their turn were there to
// withdraw (`ahead.withdraw()` removes them and says whether there were
// any): what they take, a name or room on the disk, must never be what
// fails an earlier entry.
template<class Ahead, class Action>
auto retried(Ahead& ahead, const Action& action)
{
  auto result = action();
  if (!result && ahead.withdraw()) {
    result = action();
  }
  return result;
}

} // namespace brv::extract
