#pragma once
// The mirror engine's resume log: the target's name plus ".dat", one record per connection.
#include <memory>
#include <string>
#include <vector>

#include "download/DownBase.h"

// Writes a fresh log for the connections; each record learns its place (logPos) and the log
// (logFile). False when the log cannot be written.
bool createlog(const std::string& targetPath, std::vector<std::unique_ptr<NnConnRecord>>& conns);
// Reads the log into fresh records. False when it is missing or not valid: at most maxCount
// records, each at the place its logPos names, texts within their limits, block sizes up to
// kNnBlockSize, done counts within their ranges and ranges inside the file that cover exactly [0, size).
bool loadlog(const std::string& targetPath, std::vector<std::unique_ptr<NnConnRecord>>& conns, int maxCount,
             std::uint64_t size);
// Rewrites the record's state and done count in the log (when the range claims its progress).
void NnRewriteLogRecord(NnConnRecord* conn);
// The log's file name for a target.
std::string ResumeLogPath(const std::string& targetPath);
