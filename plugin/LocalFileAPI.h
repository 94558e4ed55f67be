// LocalFileAPI: the root's "LocalFile" object. This is its frame: a scripting object
// owned by the root.
#pragma once

#include "FB/JSAPIAuto.h"

class TessivaneAPI;

class LocalFileAPI : public FB::JSAPIAuto {
 public:
  explicit LocalFileAPI(TessivaneAPI* root);
  ~LocalFileAPI() override;

 private:
  TessivaneAPI* m_pRoot;
};
