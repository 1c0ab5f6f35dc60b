#pragma once
// One statistics fact: a patch version with its size and speed, or a flag (a button pressed, the
// window shown, a failure stage). Callers fill one or two fields and hand a copy to CStatReporter.
#include <cstdint>
#include <string>

struct StatRecord {
    StatRecord();  // every number and flag 0, pm empty, cid the NetBar channel id ("0" without one)

    std::int32_t id = 0;   // patch version; 0 for a flag-only record
    double size = 0;       // megabytes downloaded
    double speed = 0;      // kilobytes per second
    std::uint8_t isD = 0;  // patches downloaded
    std::uint8_t isE = 0;  // patches applied
    std::uint8_t isCU = 0; // stop pressed on the patch panel
    std::uint8_t isTA = 0; // retry pressed on the patch panel
    std::uint8_t isCS = 0; // a quick-login tile pressed
    std::uint8_t isMS = 0; // the Start button pressed
    std::uint8_t isCP = 0; // left through the Exit button
    std::uint8_t lp = 0;   // the main window came up
    std::string pm;
    std::string cid;
    std::int32_t cv = 0;   // the client's local version
    std::int32_t pe = 0;   // failure stage: 1 version check, 2 patch download, 4 patch application
};
