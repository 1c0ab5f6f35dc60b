#pragma once
// Where a stand-in writes its record: the folder that VORN_PEER_RECORDS names, so that a laid-out
// installation keeps its own folder clean, or else the stand-in's own folder.
#include <cstdlib>
#include <string>

inline std::string RecordFolder(const std::string& ownFolder) {
    const char* chosen = std::getenv("VORN_PEER_RECORDS");
    return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : ownFolder;
}
