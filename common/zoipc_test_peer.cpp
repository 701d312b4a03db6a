// The second process of the channel tests. Reads one command a line from standard input and
// answers with one line on standard output:
//   create <bytes|record> <name> <count>  -> "ok" | "throw <code>" | "error <text>"
//   open <bytes|record> <name>            -> "ok <count>" | "throw <code>" | "error <text>"
//   lock|unlock|verify <name>             -> the result code
//   read <name> <offset> <length>         -> the bytes at the data offset, in hex
//   write <name> <offset> <hex>           -> "ok"
//   close <name>                          -> "ok" (destroys the channel object)
//   pid                                   -> the process id
//   quit                                  -> exits with status 0
// Anything else answers "bad command". Offsets count bytes from the first element.
#include "ipc_params.h"
#include "zoipc.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct AnyChannel {
  virtual ~AnyChannel() = default;
  virtual int lock() = 0;
  virtual int unlock() = 0;
  virtual int verify() = 0;
  virtual unsigned char* bytes() = 0;
  virtual std::uint64_t count() const = 0;
};

template <class T>
struct Channel : AnyChannel {
  Channel(const char* name, std::uint64_t count) : channel(name, count) {}
  int lock() override { return channel.lock(); }
  int unlock() override { return channel.unlock(); }
  int verify() override { return channel.verifyMem(); }
  unsigned char* bytes() override { return reinterpret_cast<unsigned char*>(channel.getDataPtr()); }
  std::uint64_t count() const override { return channel.getCount(); }
  CZOIPC<T> channel;
};

std::string toHex(const unsigned char* bytes, std::size_t length)
{
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Keys are the channel names; a channel keeps its name by address, and map keys stay put.
std::map<std::string, std::unique_ptr<AnyChannel>> channels;

std::string make(const std::string& kind, const std::string& name, std::uint64_t count)
{
  auto slot = channels.emplace(name, nullptr).first;
  try {
    if (kind == "record") {
      slot->second = std::make_unique<Channel<IPCParams2>>(slot->first.c_str(), count);
    } else {
      slot->second = std::make_unique<Channel<unsigned char>>(slot->first.c_str(), count);
    }
  } catch (int code) {
    channels.erase(slot);
    return "throw " + std::to_string(code);
  } catch (const std::exception& error) {
    channels.erase(slot);
    return std::string("error ") + error.what();
  }
  return count ? "ok" : "ok " + std::to_string(slot->second->count());
}

std::string run(const std::string& line)
{
  std::istringstream in(line);
  std::string command, first, second;
  in >> command;
  if (command == "quit") return "";
  if (command == "pid") return std::to_string(::getpid());
  if (command == "create" || command == "open") {
    std::uint64_t count = 0;
    in >> first >> second;
    if (command == "create") in >> count;
    return make(first, second, count);
  }
  in >> first;
  auto found = channels.find(first);
  if (found == channels.end()) return "no channel";
  AnyChannel& channel = *found->second;
  try {
    if (command == "lock") return std::to_string(channel.lock());
    if (command == "unlock") return std::to_string(channel.unlock());
    if (command == "verify") return std::to_string(channel.verify());
  } catch (const std::exception& error) {
    return std::string("error ") + error.what();
  }
  if (command == "close") {
    channels.erase(found);
    return "ok";
  }
  std::size_t offset = 0;
  in >> offset;
  if (command == "read") {
    std::size_t length = 0;
    in >> length;
    return toHex(channel.bytes() + offset, length);
  }
  if (command == "write") {
    std::string hex;
    in >> hex;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      channel.bytes()[offset + i / 2] =
          static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16));
    }
    return "ok";
  }
  return "bad command";
}

}  // namespace

int main()
{
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string answer = run(line);
    if (answer.empty()) break;
    std::cout << answer << std::endl;
  }
  channels.clear();
  return 0;
}
