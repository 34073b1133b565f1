#pragma once

#include <util/error.hpp>

#include <filesystem>
#include <string_view>

namespace brv::extract {

// Checks that writing `relative_path` (components separated by the
// platform's separators, "/" everywhere) below
// `destination` stays inside it, whatever links already exist there: every
// partial path that exists (the final link not followed) must resolve,
// links included, to a place inside the canonical destination. Fails with
// "Extraction path escapes destination", or with the system's error when a
// canonical form cannot be had (a dangling link, a loop).
Status check_contained(const std::filesystem::path& destination, std::string_view relative_path);

} // namespace brv::extract
