// Placeholders: replaced file by file as the create pipeline lands.
#include <create/hash.hpp>
#include <create/solid_stream.hpp>
#include <create/writer.hpp>

namespace brv::create {

namespace {
// Shared by the functions below that return a Result: each wraps this error in std::unexpected, so
// a caller sees an ordinary failure and no input is read or archive written.
Error not_built()
{
  return Error{ErrorCategory::Other, "not implemented yet"};
}
} // namespace

Result<std::vector<format::FileMetadata>> hash_entries(const std::vector<InputEntry>&, std::uint64_t, bool)
{
  return std::unexpected(not_built());
}
// Empty, but defined ahead of the constructor and destructor: the unique_ptr member can only be
// destroyed where State is a complete type.
struct SolidInputStream::State {
};
SolidInputStream::SolidInputStream(std::vector<InputEntry>, console::ProgressBar*, bool, std::uint64_t) {}
SolidInputStream::~SolidInputStream() = default;
// Fails from the first call whatever the buffer's size, and leaves the buffer untouched.
Result<std::size_t> SolidInputStream::read(std::span<std::byte>) { return std::unexpected(not_built()); }
Result<format::BrivaneArchiveTOC> create_archive(const CreateRequest&) { return std::unexpected(not_built()); }

} // namespace brv::create
