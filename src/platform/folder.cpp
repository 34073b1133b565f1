// What Folder does the same way on every system: it owns one handle, -1
// when it holds none, and closes it when it goes.
#include <platform/folder.hpp>

#include <utility>

namespace brv::platform {

Folder::Folder(Folder&& other) noexcept
  : m_handle(std::exchange(other.m_handle, -1))
{
}

Folder& Folder::operator=(Folder&& other) noexcept
{
  if (this != &other) {
    close();
    m_handle = std::exchange(other.m_handle, -1);
  }
  return *this;
}

Folder::~Folder()
{
  close();
}

} // namespace brv::platform
