// Fuzz target: the engine's settings files, the bag file (".ini") and the XML
// file (".xml") with document ids, and an inline property line, read into a
// store from the input written to a scratch file. Seeds: files of both
// formats with every value type.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/core/frame/Settings.h"
#include "fuzz_support.h"
#include "support/PageRoad.h"

namespace {
// The store settings files fill for page processing.
constexpr int32_t kStore = 0;

// The scratch file of this process; each input removes it when read (a
// fuzzer ends without running exit handlers).
const std::string& ScratchFile() {
  static const std::string path = "/tmp/engine-settings-fuzz-" + std::to_string(getpid());
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (InitEngine(), true);
  (void)started;
  const std::string& path = ScratchFile();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  static const char ids[2][SETTINGS_DOC_ID_SIZE] = {"invoice", "42"};
  Settings_LoadBag(kStore, path.c_str());
  Settings_LoadXml(kStore, path.c_str(), ids, 2);
  std::remove(path.c_str());
  std::string line(reinterpret_cast<const char*>(data), size);
  Settings_LoadProperty(kStore, line.c_str());
  return 0;
}

namespace fuzz {

bool FuzzSeeds(const std::string& folder) {
  const std::string bag = std::string("[Root\x7F") + "defaults.bag\x7F" + "Attribute.Value\x7F";
  return SeedFile(folder, "bag.ini",
                  bag + "CSharpen.Slider_Pos.Int\x7F" + "Attribute.Value]\r\nSize=4\r\nType=DWORD\r\nValue=3\r\n" +
                      bag + "CBinarize.Ratio.Double\x7F" + "Attribute.Value]\nSize=8\nType=DOUBLE\nValue=0.25\n" +
                      bag + "Name.Text\x7F" + "Attribute.Value]\nSize=6\nType=STRING\nValue=hello\n" +
                      bag + "Flags\x7F" + "Attribute.Value]\nSize=2\nType=BYTE\nValue=1 2\n") &&
         SeedFile(folder, "settings.xml",
                  "<QOLDAR>\n<PropertyName=\"CSharpen.Slider_Pos.Int\" Value=\"2\">\n</QOLDAR>\n"
                  "<QOLDAR_invoice>\n<PropertyName=\"CBarcode.Enable\" Value=\"1\">\n"
                  "<PropertyName=\"Name.Text\" Value=\"a b\">\n</QOLDAR_invoice>\n") &&
         SeedFile(folder, "property.txt", "<PropertyName=\"CDespeckle.speckle_width.Int\" Value=\"3\">");
}

}  // namespace fuzz
