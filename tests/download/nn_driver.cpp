// Test driver: downloads the URLs given on the command line into a folder with NN_Down_nn and
// exits with its result (-199 as 199). Lets a test kill a download mid-file.
//   nn_driver <folder> <url>...
#include <string>

#include "download/NnExports.h"
#include "download/NnSettings.h"

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    NnSettings& s = NnTuning();
    s.retryDelayMs = 50;
    s.threadStartGapMs = 5;
    s.connectDelayMs = 5;
    std::string list;
    for (int i = 2; i < argc; ++i) list += std::string(argv[i]) + "\r\n";
    int result = NN_Down_nn(list.c_str(), argv[1], 0, 7, 500);
    return result < 0 ? -result : result;
}
