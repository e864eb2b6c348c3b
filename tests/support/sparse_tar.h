// A tar of one GNU sparse entry: a few bytes of data standing for a file of any logical size,
// as a small hostile package would carry it (the reader fills the holes with zeros).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace zptest {

inline void WriteSparseTar(const std::string& path, const std::string& name, const std::string& data,
                           std::uint64_t logicalSize) {
  char h[512] = {};
  std::snprintf(h, 100, "%s", name.c_str());
  std::snprintf(h + 100, 8, "%07o", 0644u);
  std::snprintf(h + 108, 8, "%07o", 0u);
  std::snprintf(h + 116, 8, "%07o", 0u);
  std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(data.size()));
  std::snprintf(h + 136, 12, "%011o", 0u);
  h[156] = 'S';
  std::memcpy(h + 257, "ustar  ", 8);  // the GNU magic
  // One data region at the start; the rest of the file is a hole.
  std::snprintf(h + 386, 12, "%011o", 0u);
  std::snprintf(h + 398, 12, "%011llo", static_cast<unsigned long long>(data.size()));
  std::snprintf(h + 483, 12, "%011llo", static_cast<unsigned long long>(logicalSize));
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  std::string out(h, sizeof h);
  out += data;
  out.append((512 - data.size() % 512) % 512, '\0');
  out.append(1024, '\0');
  std::ofstream(path, std::ios::binary) << out;
}

}  // namespace zptest
