#pragma once
// The scrambled container of the configuration documents: a little-endian 32-bit chunked
// SuperFastHash of the plain body, then the body combined with ScrambleKey. Also NetBar.dat.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

inline constexpr unsigned char ScrambleKey[5] = {0x5A, 0xC3, 0x17, 0x9E, 0x64};
inline constexpr char NetBarKey[] = "vorn-NetBar.channel#22";  // 22 bytes, no zero byte
static_assert(sizeof(NetBarKey) == 23);

void ScrambleBytes(const unsigned char* in, unsigned char* out, int len);
bool ReadScrambledFile(const std::string& path, char** out);
bool WriteScrambledFile(const std::string& plainPath, const std::string& outPath);
size_t LoadDatResource(unsigned id, void* dst, size_t capacity, const char* type);
void XorScramble(void* data, int len, const char* key);
std::string ReadNetBarData();

uint32_t SuperFastHash(const void* data, int len, uint32_t hash);
uint32_t HashBufferChunked(const void* data, int len);
uint32_t HashFileChunked(FILE* f);
uint32_t HashFile(const char* path);
// HashFile that tells an unreadable file from a checksum of 0.
std::optional<uint32_t> TryHashFile(const char* path);
