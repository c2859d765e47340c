// The reference hasher's digest of a file: `b3sum`, run as a program.
#pragma once

#include <cstdio>
#include <string>

namespace pelmo::test {

inline std::string b3sum(const std::string& path) {
  std::string command = "b3sum --no-names '" + path + "'";
  FILE* p = ::popen(command.c_str(), "r");
  char buf[128] = {};
  std::string out;
  if (p) {
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace pelmo::test
