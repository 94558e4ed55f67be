// JpegAPI: the root's "Jpeg" object. Its one property, "Quality", reads and
// lastingly sets the scanning library's JPEG quality (1 to 100; the library
// refuses other values); it keeps no setting of its own.
#pragma once

#include "FB/JSAPIAuto.h"

class TessivaneAPI;

class JpegAPI : public FB::JSAPIAuto {
 public:
  explicit JpegAPI(TessivaneAPI* root);
  ~JpegAPI() override;

  int get_Quality();
  void set_Quality(int quality);

 private:
  TessivaneAPI* m_pRoot;  // owns this object
};
