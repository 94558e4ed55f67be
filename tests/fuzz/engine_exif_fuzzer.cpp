// Fuzz target: the engine's Exif and GPS directory reader, alone and as a
// JPEG's APP1 segment, and the TIFF page counter (the entry the engine's
// files tests also run on a fixed budget). Seeds: exiftool's directories on
// ImageMagick's JPEG and TIFF files.
#include <string>

#include "engine/files/FuzzTargets.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return filestest::FuzzExifAndTiffCount(data, size);
}

namespace fuzz {

bool FuzzSeeds(const std::string& folder) {
  const std::string in = Quoted(folder);
  const std::string tags =
      " -Model=M -Artist=someone -ExposureTime=1/250 -ISO=100 -UserComment=text -GPSLatitude=48.1 "
      "-GPSLatitudeRef=N -GPSLongitude=11.5 -GPSLongitudeRef=E -GPSMapDatum=WGS-84 ";
  return SeedTool("cd " + in + " && /usr/bin/convert -size 8x8 xc:gray JPEG:exif.jpg && exiftool -q -overwrite_original" +
                  tags + "exif.jpg") &&
         SeedTool("cd " + in + " && /usr/bin/convert -size 8x8 xc:gray xc:white -adjoin TIFF:exif.tif && "
                  "exiftool -q -overwrite_original" + tags + "exif.tif") &&
         SeedTool("cd " + in + " && exiftool -q -b -Exif exif.jpg > exif-block.bin");
}

}  // namespace fuzz
