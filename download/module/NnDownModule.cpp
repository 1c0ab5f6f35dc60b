// The loadable module NnDown.so: the raw downloader's exports (NN_Down_nn, NN_Down_n1, NN_Stop),
// pulled from the vorn_download library by the link options in download/CMakeLists.txt.
