#pragma once

// The per-system listing under walk_names (fs.cpp). Only the platform's
// implementation files include this header.

#include <platform/fs.hpp>
#include <util/error.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brv::platform::detail {

// One folder's listing, in the order the system lists it, with every name
// in one buffer, so that a folder of many items costs a few allocations
// and not one per item. Names are stored as UTF-8 text (utf8_of), each
// followed by a NUL.
class NameListing
{
public:
  struct Item
  {
    std::size_t begin = 0; // the name is names[begin, begin + size)
    std::size_t size = 0;
    bool is_dir = false;
    bool is_symlink = false;
    std::optional<FileStatus> status; // as DirectoryItem::status
  };

  NameListing() = default;
  NameListing(NameListing&& other) noexcept;
  NameListing& operator=(NameListing&& other) noexcept;
  NameListing(const NameListing&) = delete;
  NameListing& operator=(const NameListing&) = delete;
  ~NameListing();

  std::string_view name(const Item& item) const
  {
    return std::string_view(names).substr(item.begin, item.size);
  }

  std::string names;
  std::vector<Item> items;
  // The folder itself, still open when the listing was asked to keep it
  // (POSIX: its DIR*), so that the folders in it are opened relative to it;
  // 0 when closed or when the system keeps none.
  std::intptr_t handle = 0;
};

// Lists the folder at `path` (UTF-8 text of a path, any length; followed
// when it is a link, as list_directory does). When `parent` is still open
// and `path` is its item `index`, the folder is opened relative to it,
// which looks up one name instead of every component of `path`. With
// `keep_open` the folder stays open in the result's handle. Failures read
// as list_directory's.
Result<NameListing> list_names(const NameListing* parent,
                               std::size_t index,
                               std::string_view path,
                               WithStatus with_status,
                               bool keep_open);

} // namespace brv::platform::detail
