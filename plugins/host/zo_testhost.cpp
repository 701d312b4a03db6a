// zo_testhost: plays the photo editor for a filter plug-in on one layer.
//
//   zo_testhost filter --plugin P --layer F|synthetic [--depth 16] [--mode grey|lab]
//                      [--rect x,y,w,h]
//
// Loads the plug-in module P, makes a layer from the image file F (its alpha channel becomes the
// transparency) or the synthetic layer, runs the filter once as from the menu and prints
// "mask-changed: N" (samples of the mask plane that changed), "colors-changed: N" (samples of
// the colour planes that changed; 0 when none) and "result: <code>". Exits 0 only
// for result 0, 2 for a usage error or a layer or plug-in that cannot be loaded.
//
//   zo_testhost session --automation A --filter F --layer L|synthetic [--pref KEY=VALUE]...
//                       [--fail duplicate|mask]
//
// Plays a host session: writes the preferences given (as the application writes them), starts
// the automation plug-in A, then runs the filter F once from the menu on a layer "Layer 1", and
// prints "layers: N", "history: <states joined by " | ">", "result: <code>", "prepared: <code>"
// (what the automation plug-in's work inside its history state answered, 0 for success) and
// "filter replays: N". --fail makes the editor fail to duplicate the layer or to add its mask.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "pellix_event_id.h"
#include "test_host.h"
#include "zo_prefs.h"

namespace {

int usage()
{
  std::fprintf(stderr,
               "usage: zo_testhost filter --plugin P --layer F|synthetic [--depth 16] "
               "[--mode grey|lab] [--rect x,y,w,h]\n"
               "       zo_testhost session --automation A --filter F --layer L|synthetic "
               "[--pref KEY=VALUE]... [--fail duplicate|mask]\n");
  return 2;
}

int session(int argc, char** argv)
{
  std::string automation;
  std::string plugin;
  std::string layerName;
  std::vector<std::uint32_t> failing;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (option == "--fail") {
      if (value == "duplicate") {
        failing.push_back(kHostEventDuplicate);
      } else if (value == "mask") {
        failing.push_back(kHostEventMake);
      } else {
        return usage();
      }
    } else if (option == "--automation") {
      automation = value;
    } else if (option == "--filter") {
      plugin = value;
    } else if (option == "--layer") {
      layerName = value;
    } else if (option == "--pref") {
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) return usage();
      const std::string key = value.substr(0, equals);
      const std::string text = value.substr(equals + 1);
      char* end = nullptr;
      const long number = std::strtol(text.c_str(), &end, 10);
      if (!text.empty() && *end == '\0') {
        zo::prefs::writeInt(key.c_str(), static_cast<int>(number));
      } else {
        zo::prefs::writeText(key.c_str(), text.c_str());
      }
    } else {
      return usage();
    }
  }
  if (automation.empty() || plugin.empty() || layerName.empty()) return usage();
  try {
    zo::host::TestHost host;
    host.loadPlugin(plugin);
    for (const std::uint32_t event : failing) host.failPlayOf(event);
    host.setLayer(layerName == "synthetic" ? zo::host::makeSyntheticLayer(8)
                                           : zo::host::loadLayer(layerName, 8));
    const std::int32_t started = host.startAutomation(automation);
    if (started != 0)
      std::fprintf(stderr, "zo_testhost: automation start-up answered %d\n", started);
    const int result = host.runMenu();
    std::printf("layers: %d\n", host.layerCount());
    std::string history;
    for (const std::string& state : host.history()) {
      if (!history.empty()) history += " | ";
      history += state;
    }
    std::printf("history: %s\n", history.c_str());
    std::printf("result: %d\n", result);
    std::printf("prepared: %d\n", static_cast<int>(host.lastSuspendedResult()));
    const std::uint32_t filterEvent = host.typeIDOf(kPellixEventID);
    const auto& played = host.playedEvents();
    std::printf("filter replays: %d\n",
                static_cast<int>(std::count(played.begin(), played.end(), filterEvent)));
    return result == 0 && host.lastSuspendedResult() == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zo_testhost: %s\n", error.what());
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc >= 2 && std::strcmp(argv[1], "session") == 0) return session(argc, argv);
  if (argc < 2 || std::strcmp(argv[1], "filter") != 0) return usage();
  std::string plugin;
  std::string layerName;
  std::string mode;
  int depth = 8;
  bool hasRect = false;
  int rx = 0, ry = 0, rw = 0, rh = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (option == "--plugin") {
      plugin = value;
    } else if (option == "--layer") {
      layerName = value;
    } else if (option == "--depth") {
      depth = std::atoi(value);
      if (depth != 8 && depth != 16) return usage();
    } else if (option == "--mode") {
      mode = value;
      if (mode != "grey" && mode != "lab") return usage();
    } else if (option == "--rect") {
      if (std::sscanf(value, "%d,%d,%d,%d", &rx, &ry, &rw, &rh) != 4) return usage();
      hasRect = true;
    } else {
      return usage();
    }
  }
  if (plugin.empty() || layerName.empty()) return usage();

  try {
    zo::host::TestHost host;
    host.loadPlugin(plugin);
    zo::host::Layer layer = layerName == "synthetic" ? zo::host::makeSyntheticLayer(depth)
                                                     : zo::host::loadLayer(layerName, depth);
    if (mode == "grey") zo::host::makeGrey(layer);
    if (mode == "lab") layer.imageMode = kHostModeLab;
    const zo::host::Layer before = layer;
    host.setLayer(std::move(layer));
    if (hasRect) host.setFilterRect(HostRect32{ry, rx, ry + rh, rx + rw});
    const int result = host.runFilter();
    std::printf("mask-changed: %ld\n", zo::host::countMaskChanges(before, host.layer()));
    std::printf("colors-changed: %ld\n", zo::host::countColourChanges(before, host.layer()));
    std::printf("result: %d\n", result);
    return result == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zo_testhost: %s\n", error.what());
    return 2;
  }
}
