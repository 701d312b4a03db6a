// The shared library exports exactly the engine's C interface, under plain names, with the
// soname a loader expects. The list below is the interface: an entry added to the library is
// added here too.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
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
  std::set_difference(kInterface.begin(), kInterface.end(), info.defined.begin(),
                      info.defined.end(), std::back_inserter(missing));
  std::set_difference(info.defined.begin(), info.defined.end(), kInterface.begin(),
                      kInterface.end(), std::back_inserter(extra));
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
  dlclose(lib);
}

}  // namespace
