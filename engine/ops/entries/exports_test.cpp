// The shared library exports exactly the engine's C interface, under plain names, with the
// soname a loader expects. The list below is the interface: an entry added to the library is
// added here too.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::set<std::string> kInterface = {
    "zoSetQuickMode",
    "zoKeepCutToAlpha",
    "zoKeepCutToAlpha_imp",
    "zoComputeAlphaInQuickMode",
    "zoShowImageAlpha",
    "zoShowKeepBlend",
    "zoDesaturation",
    "zoScaleAlpha",
    "zoDrawLine8u",
    "zoFloodFillAlpha",
    "zoMaskBBox",
    "copyErrMsg",
    "clearErrMsg",
    "getErrMsg",
    "g_zoLastErrMsg_p",
    "gaussianBlurTable",
    "zoHairSelect",
    "zoColorRangeSelect",
    "zoRecoverForegroundCell",
    "zoRecoverDuringComputeOnly",
    // Smart paint and the older request path; the last two keep their C++ (decorated) names:
    // zoInit_Mask(ZOPSStructMsk2*, int, int, unsigned char, ... five groups) and
    // zoMaskAlpha(ZOPSStructMsk*, int, float, int, int, int, int, int).
    "zoSmartPaintAlphaSmooth",
    "_Z11zoInit_MaskP14ZOPSStructMsk2iihiihiihiihiih",
    "_Z11zoMaskAlphaP13ZOPSStructMskifiiiii",
};

// The background entries and the colour-twist tables (plain names), and the image utilities
// with C++ linkage, spelled as the demangler spells them, with the image storage functions that
// their callers need to make engine images.
const std::set<std::string> kUtilityInterface = {
    "zoLoadBackground",
    "zoShowImageComposition",
    "__rgb2ycbcr_wist",
    "__rgb2ycbcr_wistNB",
    "__ycbcr2rgb_wist",
    "__ycbcr2rgb_wistNB",
    "computeGaussFilter(float*, int, float)",
    "computeGaussFilter(short*, int, float, int)",
    "creatGaussian2D_8u(float, int)",
    "creatGaussianMorph_32s(float, int, int)",
    "guassFilter(GIMG<float>&, float, float)",
    "FilterGauss5f_inPlace(GIMG<float>**, int, float*)",
    "FilterGauss5f_inPlace(IMG3<float>**, int, float*)",
    "ippSepFilter(float const*, int, float*, int, ZoSize, float const*, int, float const*, int, "
    "int, float)",
    "ippSepFilter(short const*, int, short*, int, ZoSize, short const*, int, short const*, int, "
    "int, short, short)",
    "medianFilter(GIMG<short>*, int)",
    "medianFilter(GIMG<float>**, int, float, float, int*)",
    "ExtremeSharpen(GIMG<float>&, int)",
    "RGB2Gray(GIMG<float>&, GIMG<float>&, GIMG<float>&, GIMG<float>&)",
    "RGB2Gray(GIMG<float>**, GIMG<float>*)",
    "RGB2YCbCr(GIMG<float>**, bool)",
    "YCbCr2RGB(GIMG<float>**, bool)",
    "RGB2HLS(GIMG<float>**)",
    "HLS2RGB(GIMG<float>**)",
    "zoIppi16sTo16u(short*, int, ZoSize&)",
    "zoIppi16uTo16s(short*, int, ZoSize&)",
    "zoRGBToYUV(unsigned char*, int, int, int, GIMG<short>**)",
    "zoRGBToYUV(short*, int, int, int, GIMG<short>**)",
    "zoYUVToRGB(GIMG<short>**, unsigned char*, int, int, int)",
    "zoYUVToRGB(GIMG<short>**, short*, int, int, int)",
    "zoP3RGB2YUV(GIMG<short>**)",
    "zoP3YUV2RGB(GIMG<short>**)",
    "zoSigmaRGBToYUV(float*, float*)",
    "zoSigmaRGBToYUV_inv(float*, float*)",
    "zoRGBPSToP3(int, void*, int, int, int, GIMG<short>**)",
    "zoRGBP3ToPS(GIMG<short>**, int, void*, int, int, int)",
    "zoPSGet1Ch(int, void*, int, int, int, GIMG<short>&, int)",
    "zoPSSet1Ch(int, void*, int, int, int, GIMG<short>&, int)",
    "drawHLine(unsigned char*, int, int, int, int, int, int, unsigned char)",
    "drawCircle(unsigned char*, int, int, int, int, int, int, unsigned char)",
    "drawLineW(unsigned char*, int, int, int, int, int, int, int, int, unsigned char)",
    "zo::detail::allocateImageStorage(long, long)",
    "zo::detail::releaseImageStorage(void*, bool)",
};

// The names with C++ names demangled (plain names stay as they are).
std::set<std::string> demangled(const std::set<std::string>& names)
{
  std::set<std::string> out;
  for (const std::string& n : names) {
    int status = 0;
    char* d = abi::__cxa_demangle(n.c_str(), nullptr, nullptr, &status);
    out.insert(status == 0 && d != nullptr ? std::string(d) : n);
    std::free(d);
  }
  return out;
}

// Every name of the exported interface, C++ names demangled whichever way a list spells them.
std::set<std::string> expectedExports()
{
  std::set<std::string> all = kInterface;
  all.insert(kUtilityInterface.begin(), kUtilityInterface.end());
  return demangled(all);
}

struct DynamicInfo {
  std::set<std::string> defined;  // defined global and weak symbols of .dynsym
  std::string soname;
};

// Reads the defined dynamic symbols and the soname straight from the ELF file.
DynamicInfo readDynamicInfo(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  DynamicInfo info;
  if (file.size() < sizeof(Elf64_Ehdr)) return info;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  if (eh->e_ident[EI_CLASS] != ELFCLASS64) return info;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    const Elf64_Shdr& sh = sections[i];
    const char* strings = file.data() + sections[sh.sh_link].sh_offset;
    if (sh.sh_type == SHT_DYNSYM) {
      const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + sh.sh_offset);
      for (size_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
        const Elf64_Sym& s = syms[k];
        const int bind = ELF64_ST_BIND(s.st_info);
        if (s.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
        // The version node of the version script appears as an absolute symbol.
        if (s.st_shndx == SHN_ABS && s.st_value == 0) continue;
        info.defined.insert(strings + s.st_name);
      }
    } else if (sh.sh_type == SHT_DYNAMIC) {
      const auto* dyn = reinterpret_cast<const Elf64_Dyn*>(file.data() + sh.sh_offset);
      for (size_t k = 0; k < sh.sh_size / sizeof(Elf64_Dyn); ++k)
        if (dyn[k].d_tag == DT_SONAME) info.soname = strings + dyn[k].d_un.d_val;
    }
  }
  return info;
}

TEST(Exports, SharedLibraryExportsExactlyTheInterface)
{
  const DynamicInfo info = readDynamicInfo(ZO_ENGINE_SHARED_LIBRARY);
  ASSERT_FALSE(info.defined.empty()) << "no dynamic symbols read from " ZO_ENGINE_SHARED_LIBRARY;
  std::vector<std::string> missing, extra;
  const std::set<std::string> expected = expectedExports();
  const std::set<std::string> defined = demangled(info.defined);
  std::set_difference(expected.begin(), expected.end(), defined.begin(), defined.end(),
                      std::back_inserter(missing));
  std::set_difference(defined.begin(), defined.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "exported beyond the interface: "
                             << ::testing::PrintToString(extra);
  EXPECT_EQ(info.soname, "libzoipellix40.so.1");
}

TEST(Exports, LoaderFindsEveryEntryByPlainName)
{
  // Loaded through the unversioned name, as the application loads it by its base name.
  void* lib = dlopen(ZO_ENGINE_LINKER_NAME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const std::string& name : kInterface) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
  using QuickMode = void (*)(int);
  auto setQuickMode = reinterpret_cast<QuickMode>(dlsym(lib, "zoSetQuickMode"));
  ASSERT_NE(setQuickMode, nullptr);
  setQuickMode(0);
  const auto* table = static_cast<const float*>(dlsym(lib, "gaussianBlurTable"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[6 * 13 + 6], 1.0f);
  // The last-error ring's storage is the text that getErrMsg hands out.
  using GetErrMsg = const char* (*)();
  auto getText = reinterpret_cast<GetErrMsg>(dlsym(lib, "getErrMsg"));
  auto copyText = reinterpret_cast<void (*)(const char*)>(dlsym(lib, "copyErrMsg"));
  auto clearText = reinterpret_cast<void (*)()>(dlsym(lib, "clearErrMsg"));
  const auto* ring = static_cast<const char*>(dlsym(lib, "g_zoLastErrMsg_p"));
  ASSERT_NE(getText, nullptr);
  ASSERT_NE(copyText, nullptr);
  ASSERT_NE(clearText, nullptr);
  ASSERT_NE(ring, nullptr);
  clearText();
  copyText("exported ring");
  EXPECT_EQ(getText(), ring);
  EXPECT_STREQ(ring, "exported ring");
  clearText();
  dlclose(lib);
}

TEST(Exports, ColourTwistTablesAndBackgroundEntriesByPlainName)
{
  void* lib = dlopen(ZO_ENGINE_LINKER_NAME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"zoLoadBackground", "zoShowImageComposition"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  const auto* wist = static_cast<const float*>(dlsym(lib, "__ycbcr2rgb_wist"));
  ASSERT_NE(wist, nullptr);
  EXPECT_EQ(wist[0 * 4 + 2], 1.88f);
  EXPECT_EQ(wist[2 * 4 + 3], -1.4003187f);
  dlclose(lib);
}

}  // namespace
