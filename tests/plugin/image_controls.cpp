// The image and local-file pages' test controls.
#include "image_controls.h"

#include "plugin/CodePages.h"
#include "plugin/ImageAPI.h"
#include "plugin/LocalFileAPI.h"
#include "plugin/TessivaneAPI.h"
#include "ramp_page.h"

void RegisterImageControls(TessivaneAPI* root) {
  root->registerMethod("testMakeImage", [root](const FB::VariantList& a) {
    int width = a.at(0).convert_cast<int>(), height = a.at(1).convert_cast<int>();
    int depth = a.size() > 2 ? a[2].convert_cast<int>() : 24;
    return FB::variant(MakeImageFromDib(root, plugintest::MakeRampPage(width, height, depth)));
  });
  root->registerMethod("testMakeFileImage", [root](const FB::VariantList& a) {
    return FB::variant(MakeImageFromFile(root, Utf8ToWide(a.at(0).convert_cast<std::string>()), nullptr));
  });
  root->registerMethod("testPersistentFolder", [](const FB::VariantList&) {
    std::string folder;
    GetPersistentFolder(folder);
    return FB::variant(folder);
  });
}
