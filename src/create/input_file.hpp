#pragma once

#include <platform/file.hpp>
#include <platform/file_identity.hpp>
#include <util/error.hpp>

#include <optional>
#include <string_view>

namespace brv::create {

// The error of an input that is no longer what the walk saw: "File changed
// while being archived: <relative_path>".
Error input_changed(std::string_view relative_path);

// Opens the input file at `source` (a path as UTF-8 text, platform::utf8_of)
// for reading, when the path still leads to the regular file the walk saw
// there (`walked`, its identity); nothing when it leads to anything else
// now: a link (never followed), a FIFO or device (never waited on), a
// folder, or another file. An error is the system's, e.g. for a file
// removed meanwhile. The hashing pass and the solid stream open every input
// through here, so that neither reads what the walk did not see.
Result<std::optional<platform::File>> open_input(std::string_view source,
                                                 const platform::FileIdentity& walked);

} // namespace brv::create
