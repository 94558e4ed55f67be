// Test controls of the image and local-file pages, added to the test
// module's root object:
//   testMakeImage(width, height, depth)  a ramp page as an image object that
//                                        is not in the image list
//   testMakeFileImage(path)              a file-backed image of the file
//   testPersistentFolder()               the folder of the local files
#pragma once

class TessivaneAPI;

void RegisterImageControls(TessivaneAPI* root);
