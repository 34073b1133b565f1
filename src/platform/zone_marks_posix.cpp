/*
 * Supplies a stateless implementation that finds no mark and accepts writes without acting, so
 * callers need no platform branch.
 */
#include <platform/zone_marks.hpp>

namespace brv::platform {

namespace {

class NoZoneMarks final : public ZoneMarks
{
public:
  Result<std::optional<std::string>> read(const std::filesystem::path&) const override
  {
    return std::nullopt;
  }

  Status write(const Folder&, std::string_view, std::string_view) const override { return {}; }
};

} // namespace

const ZoneMarks& system_zone_marks()
{
  // Built on the first call, thread-safely; the reference stays valid until static destruction.
  static const NoZoneMarks marks;
  return marks;
}

} // namespace brv::platform
