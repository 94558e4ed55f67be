// JpegAPI: the root's "Jpeg" object. This is its frame: a scripting object
// owned by the root.
#pragma once

#include "FB/JSAPIAuto.h"

class TessivaneAPI;

class JpegAPI : public FB::JSAPIAuto {
 public:
  explicit JpegAPI(TessivaneAPI* root);
  ~JpegAPI() override;

 private:
  TessivaneAPI* m_pRoot;
};
