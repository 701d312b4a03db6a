// Round trips of the built plug-in module with zo_fakeapp as the application: the module is
// loaded from build/plugins/filter/fake/, where it finds zo_fakeapp as "quarnpellix4".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_app_patterns.h"
#include "ipc_params.h"
#include "plugin_test_env.h"
#include "test_host.h"

using zo::host::Layer;
using zo::host::TestHost;

namespace {

// The plane conversions as the filter must apply them (see filter_planes.h), restated here so
// that the module is checked from outside.
std::uint8_t maskIn(std::uint16_t v, int depth)
{
  // At 8 bits the value keeps all but its lowest bit, so 201 arrives as 200, and 255 is the one
  // value that stays odd. At 16 bits, where full scale is 32768, the value is shifted down by 7
  // first: 16384 gives 128, and 32768 gives 256, which clamps to 255.
  if (depth == 8) return v == 255 ? 255 : static_cast<std::uint8_t>(v & 0xFE);
  const unsigned q = v >> 7;
  return q > 254 ? 255 : static_cast<std::uint8_t>(q & 0xFE);
}
std::uint8_t colourIn(std::uint16_t v, int depth)
{
  // At 8 bits a colour passes through unchanged. At 16 bits it is shifted down by 7 and clamped,
  // so 32768 becomes 256 and then 255.
  return depth == 8 ? static_cast<std::uint8_t>(v)
                    : static_cast<std::uint8_t>(std::min(255u, unsigned(v) >> 7));
}
std::uint16_t maskOut(std::uint8_t s, int depth)
{
  // The result is (s - 1) * scale + 0.45, clamped to [0, full] and truncated. At 8 bits, s = 128
  // gives 128.45 and so 128. Both s = 0 and s = 1 give 0. s = 255 gives about 256.5, which clamps
  // to 255 (to 32768 at 16 bits).
  const float scale = depth == 8 ? 1.007905f : 129.51779f;
  const float full = depth == 8 ? 255.0f : 32768.0f;
  return static_cast<std::uint16_t>(
      std::min(full, std::max(0.0f, (float(s) - 1.0f) * scale + 0.45f)));
}
std::uint16_t merged(std::uint8_t k, std::uint8_t a, std::uint16_t host, int depth)
{
  // Mask values under 5 or over 250 leave the host colour alone. Elsewhere the weight ramps in
  // 1/32 steps near both ends. For example, k = 16 gives w = 0.5, so at 8 bits an application
  // colour of 200 over a host value of 100 gives 150. At 16 bits the application byte is scaled by
  // 128 first.
  if (k < 5 || k > 250) return host;
  const float w = k < 32 ? k * 0.03125f : k > 223 ? (255 - k) * 0.03125f : 1.0f;
  const float scale = depth == 8 ? 1.0f : 128.0f;
  return static_cast<std::uint16_t>(float(a) * scale * w + float(host) * (1.0f - w));
}

Layer patternLayer(int depth, bool layerMask)
{
  // The layer is 61 by 37 pixels and its values are fixed by pixel position. Full scale is 32768
  // at 16 bits, so x = 1, y = 0, c = 0 gives 13 at 8 bits and 13 * 32768 / 255 = 1670 at 16 bits.
  Layer layer = zo::host::makeLayer(61, 37, depth);
  const int full = depth == 16 ? 32768 : 255;
  for (int y = 0; y < layer.height; ++y) {
    for (int x = 0; x < layer.width; ++x) {
      for (int c = 0; c < 3; ++c)
        layer.at(c, x, y) =
            static_cast<std::uint16_t>((x * 13 + y * 7 + c * 90) % 256 * full / 255);
      // Plane 3 gets a pattern of its own, so a swap with a colour plane shows up in the checks.
      layer.at(3, x, y) = static_cast<std::uint16_t>((x * 5 + y * 17) % 256 * full / 255);
    }
  }
  if (layerMask) {
    // Plane 4 is written only after addLayerMask, and gets a third pattern.
    zo::host::addLayerMask(layer, 0);
    for (int y = 0; y < layer.height; ++y) {
      for (int x = 0; x < layer.width; ++x)
        layer.at(4, x, y) = static_cast<std::uint16_t>((x * 3 + y * 11) % 256 * full / 255);
    }
  }
  return layer;
}

// The fake application's dump holds the record, then the mask bytes, then the image bytes. Both
// byte blocks are sized from the record's height and row bytes.
struct Dump {
  IPCParams2 record{};
  std::vector<unsigned char> mask;
  std::vector<unsigned char> image;
};

bool readDump(const std::string& path, Dump& dump)
{
  std::ifstream file(path, std::ios::binary);
  // A missing or short file gives false. The sizes below come from the record just read, so a bad
  // record makes the plane reads fail rather than pass.
  if (!file.read(reinterpret_cast<char*>(&dump.record), sizeof dump.record)) return false;
  dump.mask.resize(std::size_t(dump.record.height) * dump.record.maskRowBytes);
  dump.image.resize(std::size_t(dump.record.height) * dump.record.argbRowBytes);
  return file.read(reinterpret_cast<char*>(dump.mask.data()), dump.mask.size()) &&
         file.read(reinterpret_cast<char*>(dump.image.data()), dump.image.size());
}

std::string readFile(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  // A missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class FilterRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override
  {
    zo::plugintest::usePluginTestEnvironment();
    // Deleting the dump first means a run that never reaches the application leaves no old dump
    // behind for readDump to find.
    dumpPath = std::string(std::getenv("XDG_CONFIG_HOME")) + "/fakeapp.dump";
    std::remove(dumpPath.c_str());
    setenv("ZO_FAKEAPP_DUMP", dumpPath.c_str(), 1);
    host.loadPlugin(ZO_FAKE_PLUGIN);
  }
  void TearDown() override
  {
    // Unsetting these keeps one test's mode and dump path from carrying into the next.
    unsetenv("ZO_FAKEAPP_DUMP");
    unsetenv("ZO_FAKEAPP_MODE");
  }

  // Runs the filter from the menu with the fake application in `mode`; stderr is kept in `err`.
  int run(const char* mode)
  {
    setenv("ZO_FAKEAPP_MODE", mode, 1);
    // Stderr is captured around the run so that alert texts can be compared exactly.
    testing::internal::CaptureStderr();
    const int result = host.runFilter();
    err = testing::internal::GetCapturedStderr();
    return result;
  }

  IPCFilterParams params() const
  {
    IPCFilterParams p{};
    const std::vector<char> bytes = host.handleBytes(host.parametersHandle());
    // If the handle holds fewer bytes than the struct, the result stays all zero.
    if (bytes.size() >= sizeof p) std::memcpy(&p, bytes.data(), sizeof p);
    return p;
  }

  TestHost host;
  std::string dumpPath;
  std::string err;
};

struct Mode {
  const char* name;
  // This is the expected result of runFilter. The two flags say whether the mask plane and the
  // colour planes should come back changed.
  int result;
  bool maskBack;
  bool coloursBack;
};

// Only the two ok modes succeed. Every other mode must end with -128 and leave the layer
// untouched.
const Mode kModes[] = {
    {"ok", 0, true, false},
    {"ok-colors", 0, true, true},
    {"cancel", -128, false, false},
    {"error", -128, false, false},
    {"error-unterminated", -128, false, false},
    {"status7", -128, false, false},
    {"exit", -128, false, false},
    {"kill", -128, false, false},
};

TEST_F(FilterRoundTrip, EveryModeAtBothDepthsWithAndWithoutLayerMask)
{
  // The fields go top, left, bottom, right. So this rect is 49 wide (52 - 3) and 29 high (34 - 5),
  // and it lies inside the 61 by 37 layer.
  const HostRect32 rect{5, 3, 34, 52};  // 49 x 29: mask rows padded to 52 bytes
  const int w = rect.right - rect.left;
  const int h = rect.bottom - rect.top;
  for (const Mode& mode : kModes) {
    for (int depth : {8, 16}) {
      for (bool layerMask : {false, true}) {
        const std::string label = std::string(mode.name) + ", " + std::to_string(depth) + " bits" +
                                  (layerMask ? ", layer mask" : "");
        SCOPED_TRACE(label);
        // The alias is needed because h already names the height.
        TestHost& h0 = host;
        h0.setLayer(patternLayer(depth, layerMask));
        h0.setFilterRect(rect);
        const Layer before = h0.layer();
        // The dump is removed before each combination, so readDump can only see this run's record.
        std::remove(dumpPath.c_str());
        const int result = run(mode.name);

        EXPECT_EQ(result, mode.result);
        EXPECT_EQ(err.find("Cannot Proceed"), std::string::npos) << err;
        EXPECT_EQ(zo::plugintest::channelFiles(), 0);
        EXPECT_FALSE(zo::plugintest::hasChildLeft());

        // What the application received.
        Dump dump;
        ASSERT_TRUE(readDump(dumpPath, dump));
        EXPECT_EQ(dump.record.width, w);
        EXPECT_EQ(dump.record.height, h);
        EXPECT_EQ(dump.record.maskRowBytes, 52);
        EXPECT_EQ(dump.record.argbRowBytes, 4 * w);
        EXPECT_EQ(dump.record.hasLayerMask, layerMask ? 1 : 0);
        // The dump shows the record as the application received it: still pending, with no colours
        // applied, no dialog and an empty message.
        EXPECT_EQ(dump.record.status, kIpcStatusPending);
        EXPECT_EQ(dump.record.colorsApplied, 0);
        EXPECT_EQ(dump.record.showDialog, 0);
        EXPECT_EQ(dump.record.message[0], '\0');
        const int maskPlane = before.maskPlane();
        int wrongIn = 0;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const int lx = rect.left + x;
            const int ly = rect.top + y;
            wrongIn +=
                dump.mask[std::size_t(y) * 52 + x] != maskIn(before.at(maskPlane, lx, ly), depth);
            // Image rows are 4 * w bytes with no padding. Each pixel is stored B, G, R, A, so
            // plane 0 lands in byte 2 and the alpha byte must be 255.
            const unsigned char* pixel = &dump.image[std::size_t(y) * 4 * w + 4 * x];
            wrongIn += pixel[3] != 255;
            for (int c = 0; c < 3; ++c)
              wrongIn += pixel[2 - c] != colourIn(before.at(c, lx, ly), depth);
          }
        }
        EXPECT_EQ(wrongIn, 0);

        // What came back into the layer.
        const Layer& after = h0.layer();
        int wrongOut = 0;
        // Every plane of every layer pixel is checked. Outside the rect, and in every failing
        // mode, the expected value is the value from before the run.
        for (int y = 0; y < after.height; ++y) {
          for (int x = 0; x < after.width; ++x) {
            const bool inside =
                x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
            for (int p = 0; p < after.planeCount(); ++p) {
              std::uint16_t expected = before.at(p, x, y);
              if (inside) {
                const int fx = x - rect.left;
                const int fy = y - rect.top;
                // Both the fake mask value and the fake colour are indexed by position within the
                // rect, not within the layer.
                const std::uint8_t k = zo::fake::fakeMaskValue(fx, fy);
                if (p == maskPlane && mode.maskBack) expected = maskOut(k, depth);
                if (p < 3 && mode.coloursBack) {
                  expected = merged(k, zo::fake::fakeColour(fx, fy, p), before.at(p, x, y), depth);
                }
              }
              wrongOut += after.at(p, x, y) != expected;
            }
          }
        }
        EXPECT_EQ(wrongOut, 0);

        const IPCFilterParams p = params();
        // A successful run keeps what the fake application returned. Other modes must leave 1 and
        // 2.0, the values expected after the parameters selector.
        EXPECT_EQ(p.intParam, mode.result == 0 ? zo::fake::kFakeIntParam : 1);
        EXPECT_EQ(p.realParam, mode.result == 0 ? zo::fake::kFakeRealParam : 2.0);
        // Each run starts from the defaults again.
        ASSERT_EQ(h0.call(kFilterSelectorParameters), 0);
      }
    }
  }
}

TEST_F(FilterRoundTrip, TwoRunsInOneHostKeepTheHandles)
{
  // The default filter rect is used here. The test checks that a second run reuses the handles
  // made by the first.
  host.setLayer(patternLayer(8, false));
  ASSERT_EQ(run("ok"), 0);
  const HostHandle params = host.parametersHandle();
  const HostHandle data = host.dataHandle();
  ASSERT_EQ(run("ok-colors"), 0);
  EXPECT_EQ(host.parametersHandle(), params);
  EXPECT_EQ(host.dataHandle(), data);
  // Exactly two handles are live, the parameters and data handles, so the second run allocated
  // none of its own.
  EXPECT_EQ(host.liveHandles(), 2);
  EXPECT_EQ(this->params().intParam, zo::fake::kFakeIntParam);
}

TEST_F(FilterRoundTrip, PlaySettingBecomesTheShowDialogFlag)
{
  host.setLayer(patternLayer(8, false));
  // A play setting that asks for display must reach the application as showDialog 1.
  host.setDescriptor(kHostPlayDisplay, {0x416D6E74, 0x64697350});
  ASSERT_EQ(run("ok"), 0);
  Dump dump;
  ASSERT_TRUE(readDump(dumpPath, dump));
  EXPECT_EQ(dump.record.showDialog, 1);
  EXPECT_EQ(host.descriptorParameters()->descriptor, nullptr);  // disposed, nothing recorded
  // The descriptor's keys are fetched once per run.
  EXPECT_EQ(host.descriptorKeysFetched(), 1);
  EXPECT_EQ(host.liveHandles(), 2);

  // A play setting that does not display, with no keys, must give showDialog 0.
  host.setDescriptor(kHostPlayDontDisplay, {});
  ASSERT_EQ(run("ok"), 0);
  ASSERT_TRUE(readDump(dumpPath, dump));
  EXPECT_EQ(dump.record.showDialog, 0);
}

// Layers the filter refuses: the alert (or none), -128, nothing changed, no channel made when
// the refusal comes before the channels.
TEST_F(FilterRoundTrip, RefusedLayersLeaveEverythingAsItWas)
{
  // prepare spoils the layer or the rect. alert is the exact stderr text expected. beforeChannels
  // says whether the refusal comes before any channel is made.
  struct Case {
    const char* name;
    void (*prepare)(Layer&, HostRect32&);
    const char* alert;  // null: no alert
    bool beforeChannels;
  };
  const Case cases[] = {
      {"background", [](Layer& l, HostRect32&) { l.background = true; },
       "Cannot Proceed: Background layers cannot be used. Please create a duplicate layer.\n",
       true},
      {"locked", [](Layer& l, HostRect32&) { l.transparencyLocked = true; },
       "Cannot Proceed: Transparency is locked, please unclock the transparency.\n", true},
      {"grey", [](Layer& l, HostRect32&) { zo::host::makeGrey(l); },
       "Cannot Proceed: Error: cannot get mask layer.\n", false},
      {"lab", [](Layer& l, HostRect32&) { l.imageMode = kHostModeLab; }, nullptr, false},
      {"32-bit", [](Layer& l, HostRect32&) { l.imageMode = kHostModeRGB96; }, nullptr, false},
      {"empty selection",
       [](Layer&, HostRect32& r) {
         // Top and bottom are both 4, so the height is 0.
         r = HostRect32{4, 4, 4, 20};
       },
       "Cannot Proceed: Error: the selection is empty.\n", true},
      {"inverted selection",
       [](Layer&, HostRect32& r) {
         // Bottom lies above top and right lies left of left, so both extents are negative.
         r = HostRect32{10, 10, 4, 4};
       },
       "Cannot Proceed: Error: the selection is empty.\n", true},
      {"too large",
       [](Layer&, HostRect32& r) {
         // This is 30000 wide by 20000 high. At 4 bytes a pixel the image would take 2.4e9 bytes,
         // past the 2^31 limit.
         r = HostRect32{0, 0, 20000, 30000};
       },
       "Cannot Proceed: Error: the layer is too large.\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer = patternLayer(8, false);
    // The rect covers the whole layer: 37 rows by 61 columns.
    HostRect32 rect{0, 0, layer.height, layer.width};
    c.prepare(layer, rect);
    host.setLayer(layer);
    host.setFilterRect(rect);
    // Parameters are reset first, so the intParam check below sees the defaults.
    ASSERT_EQ(host.call(kFilterSelectorParameters), 0);
    // The marker in the user folder is expected to survive only when the run stops before its
    // channels. Its presence tells how far the run got.
    const std::string marker = zo::ipc::userFolderPath() + "/marker";
    mkdir(zo::ipc::userFolderPath().c_str(), 0700);
    std::ofstream(marker) << "x";
    const int result = run("ok");
    EXPECT_EQ(result, -128);
    EXPECT_EQ(err, c.alert ? c.alert : "");
    // The whole plane data is compared, not just the rect.
    EXPECT_EQ(host.layer().planes, layer.planes);
    EXPECT_EQ(params().intParam, 1);
    EXPECT_EQ(zo::plugintest::channelFiles(), 0);
    EXPECT_FALSE(zo::plugintest::hasChildLeft());
    EXPECT_EQ(access(marker.c_str(), F_OK) == 0, c.beforeChannels);
    std::remove(marker.c_str());
  }
}

TEST_F(FilterRoundTrip, MissingApplicationGivesTheLaunchAlert)
{
  // mkdtemp fills in the XXXXXX in place, so the buffer must be writable.
  char folderTemplate[] = "/tmp/zo_plugin_test_launchXXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::string folder = folderTemplate;
  const std::string copy = folder + "/PellixFilter.so";
  // The copy of the module sits in a fresh folder. Each case then decides what the quarnpellix4
  // beside it is.
  std::ofstream(copy, std::ios::binary) << readFile(ZO_BUILT_PLUGIN);
  const std::string app = folder + "/quarnpellix4";
  struct Case {
    const char* name;
    void (*make)(const std::string&);
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}},
      {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }},
      {"not executable",
       [](const std::string& p) {
         // The script would run if it could, but mode 0600 has no execute bit.
         std::ofstream(p) << "#!/bin/sh\nexit 0\n";
         chmod(p.c_str(), 0600);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(app);
    // A fresh host loads the copy for each case, so no state from an earlier case carries over.
    TestHost other;
    other.loadPlugin(copy);
    other.setLayer(patternLayer(8, true));
    const Layer before = other.layer();
    testing::internal::CaptureStderr();
    EXPECT_EQ(other.runFilter(), -128);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot Proceed: Error: launch plug-in failure.\n");
    EXPECT_EQ(other.layer().planes, before.planes);
    EXPECT_EQ(zo::plugintest::channelFiles(), 0);
    EXPECT_FALSE(zo::plugintest::hasChildLeft());
    // Only one of these two calls applies to what the case made. Together they clear the path for
    // the next case.
    rmdir(app.c_str());
    std::remove(app.c_str());
  }
  std::remove(copy.c_str());
  rmdir(folder.c_str());
}

TEST_F(FilterRoundTrip, StaleChannelFilesOfACrashedRunDoNotStopTheRun)
{
  const std::string folder = zo::plugintest::channelFolder();
  mkdir(zo::ipc::userFolderPath().c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  for (const char* name :
       {"__quarnPellix_param", "__quarnPellix_paramInfo", "__quarnPellix_mask",
        "__quarnPellix_maskInfo", "__quarnPellix_argb", "__quarnPellix_argbInfo"}) {
    // The stale files bear the channel names of a run that ended without cleanup. The run must
    // succeed and leave none of them behind.
    std::ofstream(folder + "/" + name) << "stale";
  }
  host.setLayer(patternLayer(16, false));
  EXPECT_EQ(run("ok"), 0);
  EXPECT_EQ(zo::plugintest::channelFiles(), 0);
}

TEST_F(FilterRoundTrip, ApplicationKilledFromOutsideEndsTheRun)
{
  host.setLayer(patternLayer(8, true));
  const Layer before = host.layer();
  int result = 0;
  {
    // The killer's scope covers the whole run. killed() confirms that it acted before run
    // returned.
    zo::plugintest::KillWhenLocked killer;
    result = run("hold");
    EXPECT_TRUE(killer.killed());
  }
  EXPECT_EQ(result, -128);
  // A kill from outside must raise no alert. It ends with -128 and an unchanged layer.
  EXPECT_EQ(err, "");
  EXPECT_EQ(host.layer().planes, before.planes);
  EXPECT_EQ(zo::plugintest::channelFiles(), 0);
  EXPECT_FALSE(zo::plugintest::hasChildLeft());
}

// The application's message is written by another process: the trace takes at most its field.
TEST_F(FilterRoundTrip, TraceReadsTheMessageWithinItsField)
{
  struct Case {
    const char* mode;
    std::string line;
  };
  // The error lines end right after the run of letters, so nothing past the message field may
  // reach the trace. The cancel line uses the capital D form of the name.
  const Case cases[] = {
      {"error", "ZA-doStart() - " + std::string(257, 'e') + "\n"},
      {"error-unterminated", "ZA-doStart() - " + std::string(258, 'u') + "\n"},
      {"kill", "ZA-doStart() - Error: plug-in has crashed.\n"},
      {"exit", "ZA-doStart() - Error: plug-in has crashed.\n"},
      {"status7", "ZA-doStart() - Error: unknown.\n"},
      {"cancel", "ZA-DoStart() - User Cancelled\n"},
  };
  host.setLayer(patternLayer(8, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The trace file is cleared for each case, and tracing is switched on only for the run.
    std::remove("/tmp/zotrace.txt");
    setenv("ZOTRACE", "1", 1);
    const int result = run(c.mode);
    unsetenv("ZOTRACE");
    EXPECT_EQ(result, -128);
    const std::string trace = readFile("/tmp/zotrace.txt");
    EXPECT_NE(trace.find("\n" + c.line), std::string::npos) << trace;
  }
  std::remove("/tmp/zotrace.txt");
}

std::string runCommand(const std::string& command, int& exitCode)
{
  std::string output;
  // If popen fails, the output is empty and exitCode keeps the caller's value. A child that does
  // not exit normally, for example one killed by a signal, gives -1.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

TEST_F(FilterRoundTrip, TestHostProgramReportsMaskChangesAndResult)
{
  struct Case {
    const char* mode;
    const char* args;
    bool changed;
    int result;
    bool coloursChanged;
  };
  // Each case runs the host program as a separate process, with the fake application's mode passed
  // through the environment. The lab and grey layers must be refused.
  const Case cases[] = {
      {"ok", "", true, 0, false},
      {"ok-colors", " --depth 16 --rect 10,20,30,40", true, 0, true},
      {"ok-colors", "", true, 0, true},
      {"cancel", "", false, -128, false},
      {"kill", " --depth 16", false, -128, false},
      {"ok", " --mode lab", false, -128, false},
      {"ok", " --mode grey", false, -128, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + c.args);
    setenv("ZO_FAKEAPP_MODE", c.mode, 1);
    int exitCode = -1;
    const std::string output =
        runCommand(std::string(ZO_TESTHOST) + " filter --plugin " + ZO_FAKE_PLUGIN +
                       " --layer synthetic" + c.args + " 2>/dev/null",
                   exitCode);
    long changed = -1;
    int result = 1;
    const std::size_t m = output.find("mask-changed: ");
    const std::size_t r = output.find("result: ");
    ASSERT_NE(m, std::string::npos) << output;
    ASSERT_NE(r, std::string::npos) << output;
    // The mask count must be printed before the result line.
    EXPECT_LT(m, r);
    std::sscanf(output.c_str() + m, "mask-changed: %ld", &changed);
    std::sscanf(output.c_str() + r, "result: %d", &result);
    EXPECT_EQ(changed > 0, c.changed) << output;
    // changed starts at -1. If the number is missing it stays negative and this check fails.
    EXPECT_GE(changed, 0);
    // Always printed, 0 when the layer's colours are as they were.
    const std::size_t k = output.find("colors-changed: ");
    ASSERT_NE(k, std::string::npos) << output;
    long coloursChanged = -1;
    std::sscanf(output.c_str() + k, "colors-changed: %ld", &coloursChanged);
    EXPECT_EQ(coloursChanged > 0, c.coloursChanged) << output;
    EXPECT_GE(coloursChanged, 0);
    EXPECT_EQ(result, c.result);
    // The program exits with 0 only when the filter's result is 0, and with 1 otherwise.
    EXPECT_EQ(exitCode, c.result == 0 ? 0 : 1);
  }
  // A run in a separate process must still leave no application child behind.
  EXPECT_FALSE(zo::plugintest::hasChildLeft());
}

TEST(FilterModule, ExportsOnlyTheEntries)
{
  int exitCode = -1;
  // nm lists the dynamic symbols the module defines, and awk keeps only the name column. Any
  // exported name beyond the two entries fails the comparison.
  const std::string output = runCommand(
      std::string("nm -D --defined-only ") + ZO_BUILT_PLUGIN + " | awk '{print $3}'", exitCode);
  std::set<std::string> symbols;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) symbols.insert(line);
  }
  EXPECT_EQ(symbols, (std::set<std::string>{"PluginDescribe", "PluginMain"}));
}

}  // namespace
