// What File does the same way on every system: it owns one handle, -1 when
// it holds none, and closes it when it goes.
#include <platform/file.hpp>

#include <utility>

namespace brv::platform {

File::File(File&& other) noexcept
  : m_handle(std::exchange(other.m_handle, -1))
  , m_direct(std::exchange(other.m_direct, 0))
{
}

File& File::operator=(File&& other) noexcept
{
  if (this != &other) {
    close();
    m_handle = std::exchange(other.m_handle, -1);
    m_direct = std::exchange(other.m_direct, 0);
  }
  return *this;
}

File::~File()
{
  close();
}

} // namespace brv::platform
