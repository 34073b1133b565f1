/*
 * Leaves JSON escaping to nlohmann::json; its replace handler keeps dump from throwing on invalid
 * UTF-8.
 */
#include <util/json.hpp>

#include <nlohmann/json.hpp>

namespace brv::util {

void append_json_string(std::string& out, std::string_view text)
{
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text)
{
  std::string out;
  append_json_string(out, text);
  return out;
}

} // namespace brv::util
