#pragma once

#include <util/error.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brv::extract {

// How a name given on the command line is compared with an entry's path.
enum class NameMatch
{
  // Byte for byte (ZIP entry names, whose case an archive may use to tell
  // two entries apart).
  Exact,
  // By path identity, full Unicode lowercasing (native archives, which
  // refuse two entries that differ only so).
  Identity,
};

// Which entries of an archive the names of a command select, decided from
// the paths alone, before anything is written. A name selects the entry of
// that path and, when it names a folder, every entry below it. Names and
// paths are compared component by component: "/" and the backslash both
// separate them, and empty and "." components are left out, so "docs/",
// "./docs" and "docs" name one folder. Every entry is selected when there
// are no names; otherwise every name that selects nothing is an error that
// names it ("Entry not found in archive: NAME", or "Entries not found in
// archive: A, B" for several).
Result<std::vector<bool>> select_entries(std::span<const std::string> names,
                                         std::span<const std::string_view> paths,
                                         NameMatch match);

} // namespace brv::extract
