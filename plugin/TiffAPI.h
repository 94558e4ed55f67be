// TiffAPI: the root's "Tiff" object. This is its frame: a scripting object
// owned by the root.
#pragma once

#include "FB/JSAPIAuto.h"

class TessivaneAPI;

class TiffAPI : public FB::JSAPIAuto {
 public:
  explicit TiffAPI(TessivaneAPI* root);
  ~TiffAPI() override;

 private:
  TessivaneAPI* m_pRoot;
};
