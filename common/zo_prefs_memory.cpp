// The preferences interface of zo_prefs.h over a store in the process's memory, for builds
// without QtCore (the fuzz build): nothing is read from or written to a file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "zo_prefs.h"

namespace zo::prefs {
namespace {

std::map<std::string, std::string>& store()
{
  static std::map<std::string, std::string> values;
  return values;
}

}  // namespace

bool readBool(const char* key, bool* exists)
{
  *exists = false;
  const auto it = store().find(key);
  if (it == store().end()) return false;
  const std::string& text = it->second;
  if (text == "true" || text == "false") {
    *exists = true;
    return text == "true";
  }
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return false;
  *exists = true;
  return number != 0;
}

bool readText(const char* key, char* buffer, std::size_t size)
{
  buffer[0] = '\0';
  const auto it = store().find(key);
  if (it == store().end()) return false;
  const std::size_t length = std::min(it->second.size(), size - 1);
  std::memcpy(buffer, it->second.data(), length);
  buffer[length] = '\0';
  return true;
}

void writeBool(const char* key, bool value)
{
  store()[key] = value ? "true" : "false";
}

void writeInt(const char* key, int value)
{
  store()[key] = std::to_string(value);
}

void writeText(const char* key, const char* text)
{
  store()[key] = text ? text : "";
}

void remove(const char* key)
{
  store().erase(key);
}

bool contains(const char* key)
{
  return store().count(key) != 0;
}

}  // namespace zo::prefs
