// Test controls of the image and local-file pages, added to the test
// module's root object:
//   testMakeImage(width, height, depth)  a ramp page as an image object that
//                                        is not in the image list
//   testMakeFileImage(path)              a file-backed image of the file
//   testPersistentFolder()               the folder of the local files
//   testDeliverFromThread(image, format, n)  a worker thread does what the
//                                        scan object's deliverables do, n
//                                        times: a new encrypted local file
//                                        (the last one removed first) and a
//                                        thumbnail; then "onacquiredone"
#pragma once

class TessivaneAPI;

void RegisterImageControls(TessivaneAPI* root);
